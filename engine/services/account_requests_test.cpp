// Request paths, query encoding and the reading of the service's replies.
#include "engine/services/account_requests.h"

#include <gtest/gtest.h>

#include <climits>

namespace halvox::services {
namespace {

// Each case runs the full path: UTF-8 to CP1250, then percent-encoding of every byte outside A-Z
// a-z 0-9 - . _ ~, so separators such as & = + and space are escaped while the unreserved set
// passes through.
TEST(ServicesQueryEncoding, PolishTextAndSeparatorsAreEncodedInCp1250) {
  struct Case {
    const char* utf8;
    const char* encoded;
  };
  const Case cases[] = {
      {"zażółć gęślą jaźń", "za%BF%F3%B3%E6%20g%EA%9Cl%B9%20ja%9F%F1"},
      {"ŁĄ€", "%A3%A5%80"},
      {"a&b=c+d e", "a%26b%3Dc%2Bd%20e"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"?/#%", "%3F%2F%23%25"},
      {"", ""},
      // Not in CP1250: one '?' per character.
      {"x日本y", "x%3F%3Fy"},
      // Broken UTF-8: one '?' per bad byte, the rest still converted.
      {"a\xFF" "b\xC3", "a%3Fb%3F"},
      {"\xE2\x82" "c", "%3F%3Fc"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_query_value(c.utf8), c.encoded) << c.encoded;
}

TEST(ServicesQueryEncoding, Cp1250RoundTripsEveryDefinedByte) {
  // Every byte but 0 is converted to UTF-8 and, where defined, back again; a byte that fails shows
  // its value in the message.
  for (int byte = 1; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::string utf8 = cp1250_to_utf8(one);
    // Five bytes have no character in CP1250.
    if (byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98) {
      EXPECT_EQ(utf8, "?") << byte;
    } else {
      EXPECT_EQ(utf8_to_cp1250(utf8), one) << byte;
    }
  }
  // A mixed text checks several converted bytes in one call, not just single ones.
  EXPECT_EQ(cp1250_to_utf8("\xA3\xF3\x64\xBF"), "Łódż");
}

TEST(ServicesRequestPaths, ValuesAreEncodedAndKeysKeptInOrder) {
  EXPECT_EQ(login_request_path("jan kowal", "p&ss=1+2"),
            "/user.ipl?user=jan%20kowal&pass=p%26ss%3D1%2B2&service=halvox");
  // Balance and login share one path, so any change to the login path changes the balance request
  // too.
  EXPECT_EQ(balance_request_path("a", "b"), login_request_path("a", "b"));
  EXPECT_EQ(sms_request_path("a", "b", "48600100200", "Cześć & do zobaczenia"),
            "/sms.ipl?user=a&pass=b&service=halvox&numer=48600100200&tresc=Cze%9C%E6%20%26%20do%20zobaczenia");
  EXPECT_EQ(caller_name_request_path("48221000100"), "/getuser.ipl?user=48221000100&cid=1&service=halvox");
  EXPECT_EQ(number_lookup_request_path("anna&x=1", "inna usługa"),
            "/getuser.ipl?user=anna%26x%3D1&service=inna%20us%B3uga");
}

TEST(ServicesRequestPaths, EachRequestIsSentTheWayItsReplyIsRead) {
  struct Case {
    const char* name;
    HttpRequest request;
    HttpTransport transport;
    HttpReadMode mode;
    bool mark_end;
    bool secret;
  };
  // One row per caller: the three credentialed requests are secret and try HTTPS then HTTP, the
  // two balance readers differ only in the end mark, and the caller-name request alone is HTTP
  // only and read byte by byte.
  const Case cases[] = {
      {"login", login_request("a", "b", true), HttpTransport::https_then_http, HttpReadMode::available_all, true,
       true},
      {"GetCredits", balance_request("a", "b", true, BalanceReader::get_credits), HttpTransport::https_then_http,
       HttpReadMode::available_once, false, true},
      {"credit worker", balance_request("a", "b", true, BalanceReader::credit_worker),
       HttpTransport::https_then_http, HttpReadMode::available_once, true, true},
      {"sms", sms_request("a", "b", "1", "t", true), HttpTransport::https_then_http, HttpReadMode::available_once,
       false, true},
      {"lookup", number_lookup_request("anna", "halvox", true), HttpTransport::https_then_http,
       HttpReadMode::available_once, false, false},
      {"caller name", caller_name_request("48221000100"), HttpTransport::http_only, HttpReadMode::byte_by_byte,
       false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.request.transport, c.transport) << c.name;
    EXPECT_EQ(c.request.read_mode, c.mode) << c.name;
    EXPECT_EQ(c.request.mark_end, c.mark_end) << c.name;
    EXPECT_EQ(c.request.carries_secret, c.secret) << c.name;
  }
  // The table passes true for use_https, so these two check that false reaches the request
  // unchanged.
  EXPECT_FALSE(login_request("a", "b", false).use_https);
  EXPECT_FALSE(number_lookup_request("a", "b", false).use_https);
}

TEST(ServicesLoginReply, LinesByPositionWithHeaderAndMissingLines) {
  struct Case {
    const char* name;
    std::string reply;  // as received, with the end mark already applied
    bool taken;
    const char* user;
    const char* secret;
    const char* credit;
    const char* refresh;
  };
  // Trace for the empty-line case: the header "h" goes, "u" is taken, then the rest starts with
  // its line feed, so take_line fails and leaves it unchanged; every later line fails the same
  // way, giving an empty secret, "-1" and "60".
  const Case cases[] = {
      {"four lines", "100100\nsec\n12.50\n120\n", true, "100100", "sec", "12.50", "120"},
      {"header", "STATUS: OK\n\n100100\nsec\n12.50\n120\n", true, "100100", "sec", "12.50", "120"},
      {"fifth line replaces the fourth", "u\ns\nb\n60\n90\n", true, "u", "s", "b", "90"},
      {"single line lost its last character to the mark", "abcd\n", true, "abcd", "", "-1", "60"},
      {"three lines", "u\ns\n7.50\n", true, "u", "s", "7.50", "60"},
      {"empty", "", false, "", "", "", ""},
      {"starts with its line feed", "\nBLAD\n", false, "", "", "", ""},
      {"starts with a blank line: no header, no lines", "\n\nu\ns\n", false, "", "", "", ""},
      {"no line feed at all", "abcde", false, "", "", "", ""},
      {"a blank line after the first line ends a header", "u\n\ns\nb\n", true, "s", "b", "-1", "60"},
      {"an empty line after the header stops the lines", "h\n\nu\n\nb\n60\n", true, "u", "", "-1", "60"},
      {"a trailing blank line makes everything a header", "u\ns\nb\n\n", false, "", "", "", ""},
      {"last line without a line feed is missing", "u\ns", true, "u", "", "-1", "60"},
      {"CP1250 becomes UTF-8", "u\xB3\ns\n\x80 5\n", true, "uł", "s", "€ 5", "60"},
      {"a NUL ends the text", std::string("u\0x\ns\n", 6), false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    const LoginReply reply = parse_login_reply(c.reply);
    EXPECT_EQ(reply.lines_taken, c.taken) << c.name;
    EXPECT_EQ(reply.voice_user, c.user) << c.name;
    EXPECT_EQ(reply.voice_secret, c.secret) << c.name;
    EXPECT_EQ(reply.credit_text, c.credit) << c.name;
    EXPECT_EQ(reply.refresh_text, c.refresh) << c.name;
  }
}

TEST(ServicesLoginReply, RefreshPeriodIsLeftAloneForSixtyOrNoNumber) {
  struct Case {
    const char* text;
    std::optional<int> seconds;
  };
  // Only the exact text "60" is left alone: "060" and "60 " are numbers like any other. " 30s"
  // skips the blank and strtoll stops at 's'; "-" has no digit after its sign; 99999999999 exceeds
  // int and is clamped to INT_MAX.
  const Case cases[] = {
      {"60", std::nullopt}, {"060", 60},        {"120", 120},           {" 30s", 30},
      {"abc", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},   {"-5", -5},
      {"99999999999", INT_MAX}, {"60 ", 60},
  };
  for (const Case& c : cases) EXPECT_EQ(refresh_seconds(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(ServicesLoginReply, RegStateExFromProgressAndOutcome) {
  EXPECT_EQ(login_transport_code(HttpProgress::https_open), 1);
  EXPECT_EQ(login_transport_code(HttpProgress::http_open), 2);
  EXPECT_EQ(login_transport_code(HttpProgress::send_failed), 0);
  // Transport code 1 (HTTPS) or 2 (HTTP) gains 4 when logged in and 8 when refused.
  EXPECT_EQ(login_outcome_code(1, true), 5);
  EXPECT_EQ(login_outcome_code(2, true), 6);
  EXPECT_EQ(login_outcome_code(1, false), 9);
  EXPECT_EQ(login_outcome_code(2, false), 10);
  EXPECT_EQ(login_outcome_code(0, false), 0);
  // A failed send stays 0 when refused, but a login counted as done still adds 4.
  EXPECT_EQ(login_outcome_code(0, true), 4);
}

// The two balance readers see the same reply differently: bare, "12.50" has no line feed and
// counts as missing; in these cases the end mark has turned the last character into a line feed,
// so "12.5\n" is taken.
TEST(ServicesBalanceReply, ThirdLineOnlyWhenItEndsInALineFeed) {
  struct Case {
    const char* name;
    const char* reply;
    std::optional<std::string> balance;
  };
  // In "u\ns\n\n" the blank line sits at index 3, past the start, so skip_header drops everything
  // and no line is left; a blank line right after "u" instead makes "u" the header, and "c"
  // becomes the third line.
  const Case cases[] = {
      {"plain", "100100\nsec\n12.50\n60\n", "12.50"},
      {"header", "STATUS: OK\n\n100200\nsec\n7.50\n60\n", "7.50"},
      {"third line unterminated (GetCredits)", "u\ns\n12.50", std::nullopt},
      {"same reply with the end mark (credit worker)", "u\ns\n12.5\n", "12.5"},
      {"starts with its line feed", "\nu\ns\n1\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"two lines", "u\ns\n", std::nullopt},
      {"trailing blank line makes everything a header", "u\ns\n\n", std::nullopt},
      {"blank line after the first line", "u\n\ns\nb\nc\n", "c"},
      {"empty secret line stops", "h\n\nu\n\n5\n", std::nullopt},
      {"CP1250", "u\ns\n\x80\n", "€"},
  };
  for (const Case& c : cases) EXPECT_EQ(balance_from_reply(c.reply), c.balance) << c.name;
}

TEST(ServicesSmsReply, AcceptedOnlyWithUppercaseOk) {
  EXPECT_TRUE(sms_accepted("OK"));
  EXPECT_TRUE(sms_accepted("status: OK\n"));
  EXPECT_FALSE(sms_accepted(""));
  EXPECT_FALSE(sms_accepted("ok"));
  EXPECT_FALSE(sms_accepted("B\xA3\xA5" "D: pusta wiadomo\x9C\xE6\n"));
  // The NUL cuts the reply to nothing before "OK" is searched for; the search is case-sensitive,
  // so "ok" fails.
  EXPECT_FALSE(sms_accepted(std::string("\0OK", 3)));
}

TEST(ServicesCallerName, NameAfterTheFirstBlankLineElseTheNumber) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> shown;
  };
  // A "\n\n" at index 0 does not end a header, so "\n\nAnna" is shown whole; only the first blank
  // line past the start splits, leaving "b\n\nc" from "a\n\nb\n\nc".
  const Case cases[] = {
      {"header and name", "cid\n\nJan Kowalski", "Jan Kowalski"},
      {"reply starting with the blank line is shown whole", "\n\nAnna", "\n\nAnna"},
      {"empty", "", std::nullopt},
      {"header only", "cid\n\n", std::nullopt},
      {"no header", "Anna Nowak", "Anna Nowak"},
      {"only the first blank line counts", "a\n\nb\n\nc", "b\n\nc"},
      {"CP1250", "cid\n\n\xA3ukasz", "Łukasz"},
      {"NUL ends it", std::string("\0cid\n\nX", 7), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(caller_name_from_reply(c.reply), c.shown) << c.name;
}

TEST(ServicesCallerName, AskedOnlyForTextsThatStartLikeANumber) {
  EXPECT_TRUE(caller_name_wanted("48221000100"));
  EXPECT_TRUE(caller_name_wanted(""));
  EXPECT_TRUE(caller_name_wanted(" 12"));
  EXPECT_TRUE(caller_name_wanted("\t"));
  EXPECT_FALSE(caller_name_wanted("anna"));
  // '+' is not among the characters a number may start with, so such texts get no name lookup.
  EXPECT_FALSE(caller_name_wanted("+48221000100"));
}

TEST(ServicesNumberLookup, NamesAreLookedUpAndLeadingDigitsDialled) {
  struct Target {
    const char* dialled;
    std::optional<std::pair<std::string, std::string>> lookup;
  };
  // The first '@' splits user from service, so "a@b@c" asks service "b@c" and "@svc" gives an
  // empty user; a leading blank, digit or star means the text is dialled as typed.
  const Target targets[] = {
      {"anna", std::pair{"anna", "halvox"}},
      {"anna@inna", std::pair{"anna", "inna"}},
      {"a@b@c", std::pair{"a", "b@c"}},
      {"@svc", std::pair{"", "svc"}},
      {"*1234567", std::nullopt},
      {"48221000100", std::nullopt},
      {" anna", std::nullopt},
      {"", std::nullopt},
  };
  for (const Target& t : targets) {
    const std::optional<NumberLookup> lookup = number_lookup_target(t.dialled);
    ASSERT_EQ(lookup.has_value(), t.lookup.has_value()) << t.dialled;
    if (lookup) {
      EXPECT_EQ(lookup->user, t.lookup->first) << t.dialled;
      EXPECT_EQ(lookup->service, t.lookup->second) << t.dialled;
    }
  }
  EXPECT_EQ(number_from_lookup_reply("22123 Jan"), "22123");
  EXPECT_EQ(number_from_lookup_reply("48221000100\n"), "48221000100");
  EXPECT_EQ(number_from_lookup_reply("Nie ma\n"), std::nullopt);
  // The lookup reply gets no header skipping: leading line feeds mean no leading digits, so the
  // text is dialled as typed.
  EXPECT_EQ(number_from_lookup_reply("\n\n123"), std::nullopt);
  EXPECT_EQ(number_from_lookup_reply(""), std::nullopt);
}

}  // namespace
}  // namespace halvox::services
