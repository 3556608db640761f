// The tray icon and its menu, the number menu, the billing window, the about
// box and the settings button.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>

#include "desktop/about_box.h"
#include "desktop/billing_window.h"
#include "desktop/frm_main.h"
#include "desktop/frm_ustawienia.h"

namespace halvox::desktop {

// The ten number actions start with empty text and are filled by pb1Click. Action k dials recent
// entry k-1, or an empty number when fewer entries exist. Billing stays disabled until the
// settings dialog's save finds a credit caption.
void TFrmMain::createMenus() {
  TrayPopup = new QMenu(this);
  TrayPopup->setObjectName(QStringLiteral("TrayPopup"));
  connect(TrayPopup->addAction(QStringLiteral("&O programie")), &QAction::triggered, this, &TFrmMain::showAbout);
  connect(TrayPopup->addAction(QStringLiteral("&Zamknij")), &QAction::triggered, this, &TFrmMain::askToClose);

  PopBiling = new QMenu(this);
  PopBiling->setObjectName(QStringLiteral("PopBiling"));
  for (int k = 1; k <= 10; ++k) {
    QAction* item = PopBiling->addAction(QString());
    item->setObjectName(QStringLiteral("n%1").arg(k));
    numberItems_[k - 1] = item;
    // k is captured by value, so each action keeps its own slot.
    connect(item, &QAction::triggered, this, [this, k] {
      const QStringList& entries = recentNumbers.entries();
      DialNumber = k - 1 < entries.size() ? entries.at(k - 1) : QString();
      Dial();
    });
  }
  PopBiling->addSeparator();
  nbiling = PopBiling->addAction(QStringLiteral("Billing"));
  nbiling->setObjectName(QStringLiteral("nbiling"));
  nbiling->setEnabled(false);
  connect(nbiling, &QAction::triggered, this, &TFrmMain::nbilingClick);
}

void TFrmMain::AddTrayIcon() {
  trayIcon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(renderAppIcon(64))), this);
  trayIcon_->setToolTip(QStringLiteral("Halvox"));
  trayIcon_->setContextMenu(TrayPopup);
  connect(trayIcon_, &QSystemTrayIcon::activated, this, &TFrmMain::TrayMessage);
  trayIcon_->show();
}

// The pointer is reset to null, so a second call returns at once.
void TFrmMain::RemoveTrayIcon() {
  if (!trayIcon_) return;
  trayIcon_->hide();
  delete trayIcon_;
  trayIcon_ = nullptr;
}

void TFrmMain::bringForward() {
  show();
  raise();
  activateWindow();
}

// Only single and double clicks count. While ringing, the window is always brought forward and
// never hidden; otherwise a click toggles its visibility. For example, a visible window that is
// ringing is raised and stays shown.
void TFrmMain::TrayMessage(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
  if (Ringing) bringForward();
  if (!isVisible()) {
    bringForward();
  } else if (!Ringing) {
    hide();
  }
}

// All ten items are cleared first, so entries from an earlier popup never linger; at most ten
// entries are filled, and empty ones stay hidden.
void TFrmMain::pb1Click() {
  for (QAction* item : numberItems_) {
    item->setText(QString());
    item->setVisible(false);
  }
  const QStringList& entries = recentNumbers.entries();
  for (int i = 0; i < std::min<int>(10, entries.size()); ++i) {
    numberItems_[i]->setText(entries.at(i));
    numberItems_[i]->setVisible(!entries.at(i).isEmpty());
  }
  PopBiling->popup(QCursor::pos());
}

// Each click opens a new window, and biling_ points at the latest. BillingReleased is true from
// its opening until it sends closed.
void TFrmMain::nbilingClick() {
  auto* window = new TFrmBiling(context_.addresses.caFile);
  biling_ = window;
  window->setWindowTitle(QStringLiteral("Historia połączeń"));
  window->open(billingUrl(context_.addresses.billingAddress, userName(), password()));
  connect(window, &TFrmBiling::closed, this, [this] { BillingReleased = false; });
  BillingReleased = true;
  window->show();
}

void TFrmMain::showAbout() {
  AboutBox about(context_.addresses.makerAddress, this);
  about.exec();
}

// The dialog is placed before it is shown, so it appears beside the window rather than where it
// last was.
void TFrmMain::toggleSettingsDialog() {
  if (!ustawienia_) return;
  placeSettingsDialog();
  if (ustawienia_->isVisible()) {
    ustawienia_->hide();
  } else {
    ustawienia_->show();
    ustawienia_->raise();
  }
}

}  // namespace halvox::desktop
