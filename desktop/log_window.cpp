// The log window (see log_window.h).
#include "desktop/log_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace halvox::desktop {

TLogForm::TLogForm() : QWidget(nullptr, Qt::Window) {
  setObjectName(QStringLiteral("LogForm"));
  setWindowTitle(QStringLiteral("Log"));
  resize(270, 390);
  LogMemo = new QPlainTextEdit(this);
  LogMemo->setObjectName(QStringLiteral("LogMemo"));
  LogMemo->setReadOnly(true);
  // The field keeps its margins as the window grows: 8 around, 33 below.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 16, 33);
  layout->addWidget(LogMemo);
}

void TLogForm::appendLine(const QString& line) { LogMemo->appendPlainText(line); }

void TLogForm::closeEvent(QCloseEvent* event) {
  // Closing only hides it; it lives until the program ends.
  hide();
  event->ignore();
}

}  // namespace halvox::desktop
