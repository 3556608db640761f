// The about box, opened from the tray menu.
#pragma once

#include <QDialog>
#include <QLabel>

namespace halvox::desktop {

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  AboutBox(const QString& makerAddress, QWidget* owner);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString makerAddress_;
  QLabel* logo_ = nullptr;
  QLabel* address_ = nullptr;
  QList<QLabel*> authors_;
};

}  // namespace halvox::desktop
