// The log window (Ctrl+Alt+L): the main window's control calls, line by line.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

namespace halvox::desktop {

class TLogForm : public QWidget {
  Q_OBJECT
 public:
  TLogForm();
  void appendLine(const QString& line);
  QPlainTextEdit* LogMemo = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace halvox::desktop
