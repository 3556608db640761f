// The billing window "Historia połączeń": the account's call-history page in
// a web view without a context menu.
#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineView;

namespace halvox::desktop {

// Whether a server's certificate chain (DER, leaf first) chains to a CA in
// `caFile` and names `host`.
bool chainTrustedByCaFile(const QList<QByteArray>& derChain, const QString& host, const QString& caFile);

class TFrmBiling : public QWidget {
  Q_OBJECT
 public:
  explicit TFrmBiling(QString caFile);
  void open(const QUrl& address);

  QWebEngineView* WWW = nullptr;

 signals:
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString caFile_;
  bool hooked_ = false;
};

}  // namespace halvox::desktop
