// The test channel (--test-report FILE): four times a second the window's
// texts, visibility and the screen places of its controls go to a file, so
// that an end-to-end test can read what a person would see. No password is
// ever written.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "desktop/frm_main.h"
#include <QWebEngineView>

#include "desktop/billing_window.h"
#include "desktop/frm_ustawienia.h"

namespace halvox::desktop {
namespace {

// isVisible is false while any ancestor is hidden, so a label of a hidden main window reports
// false even if it was never hidden itself.
QJsonObject labelState(const QLabel* label) {
  return QJsonObject{{"text", label->text()}, {"visible", label->isVisible()}};
}

// mapToGlobal turns the widget's local centre into screen coordinates, so a test can click there;
// a 20×20 widget has local centre (9,9), since QRect::center rounds towards the top-left corner.
QJsonArray screenCentre(const QWidget* widget) {
  const QPoint centre = widget->mapToGlobal(widget->rect().center());
  return QJsonArray{centre.x(), centre.y()};
}

}  // namespace

// Builds one JSON object per call from the current widget texts, the cached engine states and a
// few window flags, then writes the whole object at once; every call replaces the previous report
// rather than appending to it.
void TFrmMain::writeTestReport() {
  QJsonObject report;
  report["Lstatus"] = labelState(Lstatus);
  report["LPhone"] = labelState(LPhone);
  report["Lpodpowiedz"] = labelState(Lpodpowiedz);
  report["Lczas"] = labelState(Lczas);
  report["lkonto"] = labelState(lkonto);
  report["Lprzychodzace"] = labelState(Lprzychodzace);
  report["LPrzychodzaceNr"] = labelState(LPrzychodzaceNr);
  report["DialNumber"] = DialNumber;
  report["regState"] = CachedRegState;
  report["callState"] = CachedCallState;
  report["regDetail"] = regDetail_;
  report["keypadBlocked"] = KeypadBlocked;
  report["balloon"] = lastBalloon_;
  report["mainVisible"] = isVisible();
  report["masked"] = !mask().isEmpty();
  // True only when the icon exists, is shown, and the platform offers a system tray at all.
  report["trayVisible"] = trayIcon_ && trayIcon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
  report["billingEnabled"] = nbiling->isEnabled();
  report["logOpen"] = !logForm_.isNull();
  report["geometry"] = QJsonArray{x(), y(), width(), height()};
  QJsonObject places;
  // Keys are the buttons' object names, so a reader finds each button by name rather than by
  // index.
  for (int i = 0; i < kButtonCount; ++i) places[buttons_[i]->objectName()] = screenCentre(buttons_[i]);
  report["buttons"] = places;
  // The billing and settings sections appear only once those windows exist.
  if (biling_) {
    report["billing"] = QJsonObject{{"visible", biling_->isVisible()},
                                    {"caption", biling_->windowTitle()},
                                    {"pageTitle", biling_->WWW->title()}};
  }
  if (ustawienia_) {
    QJsonObject dialog;
    dialog["visible"] = ustawienia_->isVisible();
    dialog["user"] = ustawienia_->EdUzytkownik->text();
    // With the password "demo" this field is 4.
    dialog["passwordLength"] = static_cast<int>(ustawienia_->EdHaslo->text().size());
    dialog["EdUzytkownik"] = screenCentre(ustawienia_->EdUzytkownik);
    dialog["EdHaslo"] = screenCentre(ustawienia_->EdHaslo);
    dialog["Button1"] = screenCentre(ustawienia_->Button1);
    // For a top-level widget x() and y() are the frame's corner, and the width and height are
    // taken from frameGeometry too, so the rectangle covers the whole framed dialog.
    dialog["geometry"] = QJsonArray{ustawienia_->x(), ustawienia_->y(), ustawienia_->frameGeometry().width(),
                                    ustawienia_->frameGeometry().height()};
    report["settings"] = dialog;
  }
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a reader never
  // sees half a report; if the file cannot be opened, this round writes nothing.
  QSaveFile file(context_.testReportPath);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(QJsonDocument(report).toJson());
  file.commit();
}

}  // namespace halvox::desktop
