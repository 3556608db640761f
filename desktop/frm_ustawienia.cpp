// The settings dialog (see frm_ustawienia.h).
#include "desktop/frm_ustawienia.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QMessageBox>

#include "desktop/frm_main.h"
#include "desktop/state_reactions.h"
#include "desktop/tel_handoff.h"
#include "desktop/xdg_entries.h"

namespace halvox::desktop {
namespace {

// The index of each entry here is also its index in the Codec list, because the constructor adds
// the texts in this order; its two numbers reach SetCodec as preferred and allowed.
const SpeedClass kSpeedClasses[kSpeedClassCount] = {
    {"wolne połączenie (modem)", 512, 1538},
    {"połączenie o średniej szybkości (SDI, Neostrada)", 1024, 1538},
    {"połączenie o dużej szybkości (DSL, T1)", 4, 1542},
};

QGroupBox* group(QWidget* parent, const char* name, const QString& title, QRect place) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(QLatin1String(name));
  box->setGeometry(place);
  return box;
}

// The control fills the box's width less 8 px on each side, 18 px from its top; a 263 px box gives
// a 247 px control.
template <typename Control>
Control* inGroup(QGroupBox* box, const char* name) {
  auto* control = new Control(box);
  control->setObjectName(QLatin1String(name));
  control->setGeometry(8, 18, box->width() - 16, 22);
  return control;
}

}  // namespace

// There is no bounds check: index must lie from 0 to kSpeedClassCount - 1.
const SpeedClass& speedClass(int index) { return kSpeedClasses[index]; }

// Only the first nine items are searched, so a name at index 10 of a twelve-item list is not
// selected. An empty name or no match leaves the current index untouched.
void selectDevice(QComboBox* list, const QString& name) {
  if (name.isEmpty()) return;
  for (int i = 0; i < std::min(9, list->count()); ++i) {
    if (list->itemText(i) == name) {
      list->setCurrentIndex(i);
      return;
    }
  }
}

// Echo adds 4, denoise 1 and AGC 2; echo with AGC gives 6, and all three give 7.
int filterMask(bool echo, bool denoise, bool agc) { return (echo ? 4 : 0) + (denoise ? 1 : 0) + (agc ? 2 : 0); }

// Order matters: Codec is filled before LoadSettings so a stored index can select an item, and the
// dialog is attached first so main_ can reach it while loading. Clearing the remembered user and
// password makes any non-empty credentials count as changed in ApplySettings until the dialog is
// first shown.
TFrmUstawienia::TFrmUstawienia(TFrmMain& main, const QString& firstArgument)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      main_(main) {
  setObjectName(QStringLiteral("FrmUstawienia"));
  setWindowTitle(QStringLiteral("Ustawienia"));
  setFixedSize(275, 349);
  buildControls();

  HoverResetPending = true;
  PendingNumber = startupPendingNumber(firstArgument);
  // Starting with a tel: argument marks the start-minimise step as done.
  if (firstArgument.contains(QLatin1String("tel:"))) main_.StartMinimizeDone = true;
  main_.NeedSettings = false;
  for (const SpeedClass& speed : kSpeedClasses) Codec->addItem(QString::fromUtf8(speed.text));
  main_.attachSettingsDialog(this);
  main_.LoadSettings();
  chClick();
  RememberedUser.clear();
  RememberedPassword.clear();
  setDiacriticCaptions();
  SelectDevices();
}

// Panel1 covers the whole dialog, and its filtered mouse moves let eventFilter clear the main
// window's highlights.
void TFrmUstawienia::buildControls() {
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 0, 275, 349);
  Panel1->setMouseTracking(true);
  Panel1->installEventFilter(this);

  EdUzytkownik = inGroup<QLineEdit>(group(Panel1, "GroupBox1", QStringLiteral("Uzytkownik"), {6, 2, 263, 44}),
                                    "EdUzytkownik");
  EdHaslo = inGroup<QLineEdit>(group(Panel1, "GroupBox2", QString(), {6, 46, 263, 44}), "EdHaslo");
  EdHaslo->setEchoMode(QLineEdit::Password);
  chremeber = new QCheckBox(Panel1);
  chremeber->setObjectName(QStringLiteral("chremeber"));
  chremeber->setGeometry(14, 91, 250, 18);
  chremeber->setChecked(true);
  Codec = inGroup<QComboBox>(group(Panel1, "GrCodec", QString(), {6, 109, 263, 44}), "Codec");

  auto* filters = group(Panel1, "grFilters", QString(), {6, 153, 263, 40});
  filter1 = new QCheckBox(QStringLiteral("Echo"), filters);
  filter2 = new QCheckBox(QStringLiteral("Denoise"), filters);
  filter3 = new QCheckBox(QStringLiteral("AGC"), filters);
  filter1->setObjectName(QStringLiteral("filter1"));
  filter2->setObjectName(QStringLiteral("filter2"));
  filter3->setObjectName(QStringLiteral("filter3"));
  filter1->setGeometry(8, 18, 70, 18);
  filter2->setGeometry(86, 18, 90, 18);
  filter3->setGeometry(182, 18, 70, 18);

  SoundCard = inGroup<QComboBox>(group(Panel1, "grSound", QString(), {6, 193, 263, 44}), "SoundCard");
  Microphone = inGroup<QComboBox>(group(Panel1, "grMic", QString(), {6, 237, 263, 44}), "Microphone");
  chmin = new QCheckBox(QStringLiteral("Zminimalizuj przy uruchomieniu"), Panel1);
  chmin->setObjectName(QStringLiteral("chmin"));
  chmin->setGeometry(14, 283, 250, 18);
  chRun = new QCheckBox(QStringLiteral("Uruchom przy starcie"), Panel1);
  chRun->setObjectName(QStringLiteral("chRun"));
  chRun->setGeometry(14, 301, 250, 18);

  btclear = new QPushButton(Panel1);
  btclear->setObjectName(QStringLiteral("btclear"));
  btclear->setGeometry(6, 322, 95, 24);
  Button1 = new QPushButton(QStringLiteral("Zapisz"), Panel1);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(106, 322, 78, 24);
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("&Anuluj"), Panel1);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(189, 322, 80, 24);

  // Hidden fields kept from the form: nothing reads them.
  kraj = new QSpinBox(Panel1);
  miasto = new QSpinBox(Panel1);
  Ch = new QCheckBox(QStringLiteral("Ch"), Panel1);
  kraj->setObjectName(QStringLiteral("kraj"));
  miasto->setObjectName(QStringLiteral("miasto"));
  Ch->setObjectName(QStringLiteral("Ch"));
  kraj->setValue(48);
  miasto->setValue(22);
  for (QWidget* hidden : {static_cast<QWidget*>(kraj), static_cast<QWidget*>(miasto), static_cast<QWidget*>(Ch)}) {
    hidden->hide();
  }

  connect(Button1, &QPushButton::clicked, this, &TFrmUstawienia::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TFrmUstawienia::Button2Click);
  connect(btclear, &QPushButton::clicked, this, &TFrmUstawienia::btclearClick);
}

// The group names must match those given in buildControls, because findChild looks them up by
// name.
void TFrmUstawienia::setDiacriticCaptions() {
  findChild<QGroupBox*>(QStringLiteral("GroupBox2"))->setTitle(QStringLiteral("Hasło"));
  findChild<QGroupBox*>(QStringLiteral("grSound"))->setTitle(QStringLiteral("Karta dźwiękowa: "));
  findChild<QGroupBox*>(QStringLiteral("grMic"))->setTitle(QStringLiteral("Mikrofon: "));
  findChild<QGroupBox*>(QStringLiteral("GrCodec"))->setTitle(QStringLiteral("Szybkość połączenia: "));
  findChild<QGroupBox*>(QStringLiteral("grFilters"))->setTitle(QStringLiteral("Filtry połączeń: "));
  chremeber->setText(QStringLiteral("Zapamiętaj hasło"));
  btclear->setText(QStringLiteral("Usuń historię"));
}

void TFrmUstawienia::chClick() {
  kraj->setEnabled(Ch->isChecked());
  miasto->setEnabled(Ch->isChecked());
}

// An index outside the table, such as -1 for an empty list, sends nothing.
void TFrmUstawienia::CodecChange() {
  const int index = Codec->currentIndex();
  if (index < 0 || index >= kSpeedClassCount) return;
  main_.ocx.SetCodec(kSpeedClasses[index].preferred, kSpeedClasses[index].allowed);
}

void TFrmUstawienia::FilterChange() {
  const int mask = filterMask(filter1->isChecked(), filter2->isChecked(), filter3->isChecked());
  main_.ocx.SetFilters(mask);
  // The number is appended with no separator, e.g. "SetFilters6".
  main_.Log(QStringLiteral("SetFilters") + QString::number(mask));
}

void TFrmUstawienia::SelectDevices() {
  main_.FillDeviceLists();
  selectDevice(SoundCard, OutputDevice);
  selectDevice(Microphone, InputDevice);
}

// The chosen device names are saved before SelectDevices refills the lists, so the choice is
// re-selected afterwards; no selection stores an empty name. The engine logs in again only when
// the user or password differs from what the dialog held when shown, and the credit caption is
// kept before its label is cleared.
void TFrmUstawienia::ApplySettings() {
  OutputDevice = SoundCard->currentIndex() >= 0 ? SoundCard->currentText() : QString();
  InputDevice = Microphone->currentIndex() >= 0 ? Microphone->currentText() : QString();
  CodecChange();
  FilterChange();
  SelectDevices();
  if (EdUzytkownik->text() != RememberedUser || EdHaslo->text() != RememberedPassword) {
    main_.SavedCreditCaption = main_.lkonto->text();
    main_.ocx.Unregister();
    main_.Log(QStringLiteral("Ungerister"));
    main_.ocx.RegProf(EdUzytkownik->text(), EdHaslo->text());
    main_.Log(QStringLiteral("RegProf"));
    main_.Ldane->clear();
    main_.lkonto->clear();
    main_.NeedSettings = false;
  }
  main_.ocx.SetAudioIn(Microphone->currentText());
  main_.ocx.SetAudioOut(SoundCard->currentText());
  main_.SaveSettings();
}

// An empty credit caption disables billing, and a non-empty one enables it.
void TFrmUstawienia::Button1Click() {
  ApplySettings();
  const QString caption = creditCaption(main_.ocx.AsyncGetCredits());
  main_.lkonto->setText(caption);
  if (main_.nbiling) main_.nbiling->setEnabled(!caption.isEmpty());
  applyStartAtLogin(QCoreApplication::applicationFilePath(), chRun->isChecked());
  hide();
}

// The edits are rolled back to their values at show time only when both fields are non-empty.
void TFrmUstawienia::Button2Click() {
  if (!EdUzytkownik->text().isEmpty() && !EdHaslo->text().isEmpty()) {
    EdUzytkownik->setText(RememberedUser);
    EdHaslo->setText(RememberedPassword);
  }
  hide();
}

// The history is cleared and saved only after a Yes.
void TFrmUstawienia::btclearClick() {
  const auto answer = QMessageBox::question(this, QStringLiteral("Usuń historię połączeń"),
                                            QStringLiteral("Czy na pewno chcesz usunąć historię połączeń ?"),
                                            QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  main_.recentNumbers.clearAll();
  main_.recentNumbers.save(main_.context_.settings);
}

// This snapshot is what Cancel restores and what ApplySettings compares against.
void TFrmUstawienia::showEvent(QShowEvent* event) {
  RememberedUser = EdUzytkownik->text();
  RememberedPassword = EdHaslo->text();
  QWidget::showEvent(event);
}

// Gaining focus clears the main window's highlights at once; losing it arms the reset for the next
// mouse move over Panel1.
void TFrmUstawienia::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    if (isActiveWindow()) {
      main_.ResetHoverImages();
    } else {
      HoverResetPending = true;
    }
  }
  QWidget::changeEvent(event);
}

// Only the first mouse move after the reset is armed clears the highlights; the flag then stays
// off until it is armed again.
bool TFrmUstawienia::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::MouseMove && HoverResetPending) {
    main_.ResetHoverImages();
    HoverResetPending = false;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace halvox::desktop
