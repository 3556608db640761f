#!/usr/bin/env python3
"""Writes the telephone skin: the body and the three images of every button.

The SVG files beside this script are its output and are what the program
embeds; run it again after changing the artwork here.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "DejaVu Sans"

# The colour cut away around the telephone: the body picture's top-left pixel.
BACKGROUND = "#1e2024"

# Keys in HoverFlags order: name, image base, x, y, width, height.
BUTTONS = [
    ("img1", "img1", 88, 235, 104, 32),
    ("Img2", "img2", 193, 235, 102, 32),
    ("p1", "p1", 88, 267, 76, 33),
    ("p2", "p2", 165, 267, 56, 33),
    ("p3", "p3", 221, 267, 74, 33),
    ("p4", "p4", 88, 299, 76, 33),
    ("p5", "p5", 165, 299, 56, 33),
    ("p6", "p6", 221, 299, 74, 33),
    ("p7", "p7", 88, 331, 76, 33),
    ("p8", "p8", 165, 331, 56, 33),
    ("p9", "p9", 221, 331, 74, 33),
    ("pg1", "pg1", 102, 365, 62, 42),
    ("p0", "p0", 165, 365, 56, 42),
    ("ph", "ph", 221, 365, 65, 42),
    ("px1", "px1", 296, 63, 35, 29),
    ("pm1", "pm1", 296, 91, 35, 28),
    ("pb1", "pb1", 296, 118, 35, 26),
    ("pu1", "pu1", 296, 144, 35, 29),
    ("ptyl1", "ptyl1", 296, 228, 35, 31),
    ("pt1", "pt1", 295, 172, 38, 30),
]

KEY_TEXT = {
    "p1": ("1", "\u2009"), "p2": ("2", "ABC"), "p3": ("3", "DEF"),
    "p4": ("4", "GHI"), "p5": ("5", "JKL"), "p6": ("6", "MNO"),
    "p7": ("7", "PQRS"), "p8": ("8", "TUV"), "p9": ("9", "WXYZ"),
    "pg1": ("*", ""), "p0": ("0", "+"), "ph": ("#", ""),
}

# Normal, highlighted, pressed.
STATES = (1, 2, 3)

HANDSET_GLYPH = (
    "M6.6 10.8c1.4 2.8 3.8 5.1 6.6 6.6l2.2-2.2c.3-.3.7-.4 1-.2 1.1.4 2.3.6 3.6.6"
    ".6 0 1 .4 1 1V20c0 .6-.4 1-1 1C10.6 21 3 13.4 3 4c0-.6.4-1 1-1h3.5c.6 0 1 .4 1 1"
    " 0 1.3.2 2.5.6 3.6.1.3 0 .7-.2 1L6.6 10.8z"
)


def svg(width, height, body, defs=""):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}">\n'
        f"<defs>{defs}</defs>\n{body}\n</svg>\n"
    )


def gradient(ident, top, bottom, x2="0", y2="1"):
    return (
        f'<linearGradient id="{ident}" x1="0" y1="0" x2="{x2}" y2="{y2}">'
        f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/>'
        "</linearGradient>"
    )


def write(name, text):
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as out:
        out.write(text)


# --- the body ---------------------------------------------------------------

def body():
    defs = "".join([
        gradient("shell", "#454b54", "#23272d"),
        gradient("shellEdge", "#5d646e", "#16181c"),
        gradient("handset", "#30353c", "#121417"),
        gradient("handsetShine", "#ffffff", "#ffffff00"),
        gradient("screen", "#0d1b2a", "#15293b"),
        gradient("bezel", "#0a0b0d", "#2b3038"),
        gradient("groove", "#0c0d10", "#3a3f47"),
        gradient("well", "#1a1d22", "#2a2e35"),
    ])
    parts = [f'<rect x="0" y="0" width="377" height="465" fill="{BACKGROUND}"/>']
    # Shell: slightly wider at the foot, like a phone standing on a desk.
    parts.append(
        '<path d="M84 44 H318 Q352 44 354 78 L362 420 Q364 456 328 456 H50 Q14 456 16 420 '
        'L24 78 Q26 44 60 44 Z" fill="url(#shellEdge)"/>')
    parts.append(
        '<path d="M86 47 H316 Q349 47 351 79 L359 419 Q360 453 327 453 H51 Q17 453 19 419 '
        'L27 79 Q29 47 62 47 Z" fill="url(#shell)"/>')
    # Cradle under the handset.
    parts.append('<rect x="40" y="36" width="298" height="22" rx="11" fill="#101215"/>')
    # Handset resting on top: earpiece left, mouthpiece right.
    parts.append(
        '<path d="M30 28 Q30 6 58 6 H112 Q132 6 136 18 L142 26 H236 L242 18 Q246 6 266 6 H320 '
        'Q348 6 348 28 V40 Q348 60 320 60 H268 Q248 60 244 48 L238 42 H140 L134 48 Q130 60 110 60 '
        'H58 Q30 60 30 40 Z" fill="url(#handset)" stroke="#0a0b0d" stroke-width="1"/>')
    parts.append(
        '<path d="M40 22 Q42 10 60 10 H110 Q126 10 130 20 L134 26 H244 L248 20 Q252 10 268 10 '
        'H318 Q336 10 338 22" fill="none" stroke="url(#handsetShine)" stroke-opacity="0.25" stroke-width="2"/>')
    for cx in (84, 294):
        for dx, dy in ((-10, -6), (0, -6), (10, -6), (-15, 3), (-5, 3), (5, 3), (15, 3), (-10, 12), (0, 12), (10, 12)):
            parts.append(f'<circle cx="{cx + dx}" cy="{31 + dy}" r="1.6" fill="#07080a"/>')
    # Brand strip left of the screen (also the maker link).
    parts.append('<rect x="64" y="67" width="27" height="167" rx="6" fill="url(#well)"/>')
    parts.append(
        f'<text x="0" y="0" transform="translate(82 150) rotate(-90)" text-anchor="middle" '
        f'font-family="{FONT}" font-weight="bold" font-size="15" letter-spacing="4" fill="#c9ced6">HALVOX</text>')
    parts.append('<circle cx="77.5" cy="222" r="3" fill="#38c172"/>')
    # Screen with its bezel.
    parts.append('<rect x="94" y="60" width="200" height="140" rx="10" fill="url(#bezel)"/>')
    parts.append('<rect x="99" y="65" width="190" height="130" rx="6" fill="url(#screen)"/>')
    parts.append('<path d="M99 71 Q99 65 105 65 H283 Q289 65 289 71 V96 Q200 84 99 104 Z" '
                 'fill="#ffffff" fill-opacity="0.05"/>')
    parts.append('<line x1="104" y1="163" x2="284" y2="163" stroke="#2d4a63" stroke-width="1"/>')
    # Side key column.
    parts.append('<rect x="293" y="60" width="43" height="145" rx="9" fill="url(#well)"/>')
    # Volume: speaker and microphone grooves with their symbols.
    for top, icon in ((204, "speaker"), (220, "mic")):
        cy = top + 6
        parts.append(f'<rect x="137" y="{cy - 2}" width="149" height="4" rx="2" fill="url(#groove)"/>')
        for tick in range(139, 287, 16):
            parts.append(f'<rect x="{tick}" y="{cy + 4}" width="1" height="2" fill="#5d646e"/>')
        if icon == "speaker":
            parts.append(f'<path d="M112 {cy - 3} h4 l5 -4 v14 l-5 -4 h-4 z" fill="#aab1bb"/>')
            parts.append(f'<path d="M124 {cy - 4} q4 4 0 8" stroke="#aab1bb" stroke-width="1.4" fill="none"/>')
            parts.append(f'<path d="M127 {cy - 6} q6 6 0 12" stroke="#aab1bb" stroke-width="1.4" fill="none"/>')
        else:
            parts.append(f'<rect x="116" y="{cy - 6}" width="6" height="9" rx="3" fill="#aab1bb"/>')
            parts.append(f'<path d="M113 {cy} q6 7 12 0 M119 {cy + 4} v3" stroke="#aab1bb" '
                         'stroke-width="1.4" fill="none"/>')
    # Key well around the keypad and call keys.
    parts.append('<rect x="83" y="230" width="217" height="182" rx="12" fill="url(#well)"/>')
    parts.append('<rect x="293" y="224" width="41" height="39" rx="8" fill="url(#well)"/>')
    # Speaker grille at the foot.
    for i in range(9):
        x = 146 + i * 10
        parts.append(f'<rect x="{x}" y="424" width="5" height="16" rx="2.5" fill="#15171b"/>')
    parts.append('<circle cx="300" cy="432" r="4" fill="#15171b"/>')
    parts.append('<circle cx="300" cy="432" r="2" fill="#38c172"/>')
    write("body.svg", svg(377, 465, "\n".join(parts), defs))


# --- buttons ----------------------------------------------------------------

def key_face(width, height, state, colours, inset=3, radius=8):
    """A rounded key inside a transparent picture of the button's size."""
    top, bottom, rim, glow = colours[state]
    shift = 1 if state == 3 else 0
    x, y = inset, inset + shift
    w, h = width - 2 * inset, height - 2 * inset - 1
    defs = gradient("face", top, bottom)
    parts = []
    if state != 3:
        parts.append(f'<rect x="{x}" y="{y + 1.5}" width="{w}" height="{h}" rx="{radius}" '
                     'fill="#000000" fill-opacity="0.45"/>')
    parts.append(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{radius}" fill="url(#face)" '
                 f'stroke="{rim}" stroke-width="1"/>')
    if glow:
        parts.append(f'<rect x="{x - 1}" y="{y - 1}" width="{w + 2}" height="{h + 2}" rx="{radius + 1}" '
                     f'fill="none" stroke="{glow}" stroke-width="1.5"/>')
    return defs, parts, shift


KEYPAD = {
    1: ("#f4f6f8", "#d3d8de", "#9aa2ad", None),
    2: ("#ffffff", "#e1e8f0", "#6cc3ff", "#6cc3ff"),
    3: ("#c4cad2", "#b3bac3", "#7d8692", None),
}
CALL = {
    1: ("#4cd67f", "#1f9d4c", "#17783a", None),
    2: ("#6ae596", "#27b159", "#17783a", "#b8f5cf"),
    3: ("#22994b", "#1c8a43", "#125f2e", None),
}
HANGUP = {
    1: ("#f06a66", "#c62f2b", "#8f1f1c", None),
    2: ("#ff8a86", "#d9403b", "#8f1f1c", "#ffd0ce"),
    3: ("#b8302c", "#a82a26", "#6f1614", None),
}
SIDE = {
    1: ("#3d434c", "#2a2e35", "#15171b", None),
    2: ("#4d5560", "#343a42", "#6cc3ff", "#6cc3ff"),
    3: ("#24282e", "#1e2126", "#0e0f12", None),
}


def keypad_button(base, width, height, state):
    defs, parts, shift = key_face(width, height, state, KEYPAD)
    digit, letters = KEY_TEXT[base]
    cx = width / 2
    if letters.strip():
        digit_y = height / 2 + 1.5 + shift
        parts.append(f'<text x="{cx}" y="{digit_y}" text-anchor="middle" font-family="{FONT}" '
                     f'font-weight="bold" font-size="15" fill="#1e2328">{digit}</text>')
        parts.append(f'<text x="{cx}" y="{digit_y + 8.5}" text-anchor="middle" font-family="{FONT}" '
                     f'font-size="7" letter-spacing="1" fill="#5b6470">{letters}</text>')
    else:
        size = 22 if digit in "*#" else 16
        baseline = height / 2 + (9 if digit == "*" else 6) + shift
        parts.append(f'<text x="{cx}" y="{baseline}" text-anchor="middle" font-family="{FONT}" '
                     f'font-weight="bold" font-size="{size}" fill="#1e2328">{digit}</text>')
    return svg(width, height, "\n".join(parts), defs)


def call_button(width, height, state, hang_up):
    defs, parts, shift = key_face(width, height, state, HANGUP if hang_up else CALL, radius=10)
    cx, cy = width / 2, height / 2 + shift - 0.5
    turn = f"rotate(135 12 12)" if hang_up else ""
    parts.append(f'<g transform="translate({cx - 12} {cy - 12})"><path d="{HANDSET_GLYPH}" '
                 f'fill="#ffffff" transform="{turn}"/></g>')
    return svg(width, height, "\n".join(parts), defs)


SIDE_ICONS = {
    # exit: power symbol
    "px1": '<path d="M-4.5 -5 A7 7 0 1 0 4.5 -5" fill="none" stroke="#e8ecf1" stroke-width="2" '
           'stroke-linecap="round"/><line x1="0" y1="-8" x2="0" y2="-1" stroke="#e8ecf1" '
           'stroke-width="2" stroke-linecap="round"/>',
    # minimise: bar
    "pm1": '<line x1="-6" y1="4" x2="6" y2="4" stroke="#e8ecf1" stroke-width="2.4" stroke-linecap="round"/>',
    # billing: a receipt
    "pb1": '<path d="M-5 -7 H5 V7 L3 5.5 L1 7 L-1 5.5 L-3 7 L-5 5.5 Z" fill="none" stroke="#e8ecf1" '
           'stroke-width="1.5" stroke-linejoin="round"/><path d="M-2.5 -3.5 H2.5 M-2.5 -0.5 H2.5 M-2.5 2.5 H1" '
           'stroke="#e8ecf1" stroke-width="1.2"/>',
    # settings: a gear
    "pu1": '<circle r="4.2" fill="none" stroke="#e8ecf1" stroke-width="2"/>'
           + "".join(f'<rect x="-1.3" y="-8" width="2.6" height="3.4" rx="0.6" fill="#e8ecf1" '
                     f'transform="rotate({a})"/>' for a in range(0, 360, 45)),
    # test call: a check mark in a ring
    "pt1": '<circle r="7.5" fill="none" stroke="#38c172" stroke-width="1.8"/><path d="M-3.5 0 L-1 2.8 '
           'L4 -2.8" fill="none" stroke="#e8ecf1" stroke-width="1.8" stroke-linecap="round" '
           'stroke-linejoin="round"/>',
    # delete the last digit
    "ptyl1": '<path d="M-8 0 L-3.5 -6 H7 V6 H-3.5 Z" fill="none" stroke="#e8ecf1" stroke-width="1.6" '
             'stroke-linejoin="round"/><path d="M-0.5 -2.5 L4 2.5 M4 -2.5 L-0.5 2.5" stroke="#e8ecf1" '
             'stroke-width="1.6" stroke-linecap="round"/>',
}


def side_button(base, width, height, state):
    defs, parts, shift = key_face(width, height, state, SIDE, inset=3, radius=6)
    parts.append(f'<g transform="translate({width / 2} {height / 2 + shift - 0.5})">{SIDE_ICONS[base]}</g>')
    return svg(width, height, "\n".join(parts), defs)


def knob():
    defs = gradient("knob", "#f3f5f7", "#9aa2ad")
    parts = [
        '<rect x="1" y="1.5" width="16" height="10" rx="5" fill="#000000" fill-opacity="0.45"/>',
        '<rect x="1" y="0.5" width="16" height="10" rx="5" fill="url(#knob)" stroke="#5d646e" stroke-width="1"/>',
        '<line x1="9" y1="3" x2="9" y2="8" stroke="#5d646e" stroke-width="1"/>',
    ]
    write("knob.svg", svg(18, 12, "\n".join(parts), defs))


def main():
    body()
    knob()
    for _, base, _x, _y, width, height in BUTTONS:
        for state in STATES:
            if base in KEY_TEXT:
                text = keypad_button(base, width, height, state)
            elif base in ("img1", "img2"):
                text = call_button(width, height, state, base == "img2")
            else:
                text = side_button(base, width, height, state)
            write(f"{base}{state}.svg", text)


if __name__ == "__main__":
    main()
