// The billing window (see billing_window.h).
#include "desktop/billing_window.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHostAddress>
#include <QMouseEvent>
#include <QSslCertificate>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace halvox::desktop {
namespace {

// Deleters so each unique_ptr below frees its OpenSSL object on every early return of
// chainTrustedByCaFile.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContextFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// sk_X509_pop_free frees the stack together with every certificate pushed onto it, so those
// certificates are owned by the stack.
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// Parses one DER certificate and returns null when the bytes do not parse; d2i_X509 moves the
// local pointer, not the array's own data.
X509* fromDer(const QByteArray& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
  return d2i_X509(nullptr, &bytes, der.size());
}

}  // namespace

// Treats derChain[0] as the leaf and the other entries as untrusted intermediates, builds a path
// to a root loaded from caFile, and requires the leaf to match host.
bool chainTrustedByCaFile(const QList<QByteArray>& derChain, const QString& host, const QString& caFile) {
  // An empty chain or no CA file is never trusted, and a CA file that fails to load also gives
  // false.
  if (derChain.isEmpty() || caFile.isEmpty()) return false;
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store || X509_STORE_load_file(store.get(), QFile::encodeName(caFile).constData()) != 1) return false;
  std::unique_ptr<X509, X509Free> leaf(fromDer(derChain.first()));
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  if (!leaf || !untrusted) return false;
  // Intermediates that do not parse are left out rather than failing at once; verification then
  // fails only if the path needed them.
  for (int i = 1; i < derChain.size(); ++i) {
    if (X509* cert = fromDer(derChain.at(i))) sk_X509_push(untrusted.get(), cert);
  }
  std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1) return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  const QByteArray name = host.toUtf8();
  if (QHostAddress(host).isNull()) {
    X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
  }
  // X509_verify_cert returns 1 only when the whole path and the host check succeed; 0 and negative
  // results both count as untrusted.
  return X509_verify_cert(context.get()) == 1;
}

// A top-level window with a title bar, system menu, minimize and close buttons, and no owner
// widget.
TFrmBiling::TFrmBiling(QString caFile)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      caFile_(std::move(caFile)) {
  setObjectName(QStringLiteral("FrmBiling"));
  // Closing does not delete the window, so the same object and its page can be shown again;
  // closed() tells the owner that it was closed.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(666, 274);
  QPalette palette = this->palette();
  // The window background uses the palette's Light colour, filled automatically behind the view.
  palette.setColor(QPalette::Window, palette.color(QPalette::Light));
  setPalette(palette);
  setAutoFillBackground(true);
  WWW = new QWebEngineView(this);
  WWW->setObjectName(QStringLiteral("WWW"));
  WWW->setContextMenuPolicy(Qt::NoContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(WWW);
  // The provider's certificate may come from the deployment's own CA.
  connect(WWW->page(), &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& error) {
    QList<QByteArray> chain;
    for (const QSslCertificate& certificate : error.certificateChain()) chain << certificate.toDer();
    QWebEngineCertificateError decision = error;
    if (chainTrustedByCaFile(chain, error.url().host(), caFile_)) {
      decision.acceptCertificate();
    } else {
      decision.rejectCertificate();
    }
  });
}

// Starts loading the address in the view; update() only schedules a repaint of the widget.
void TFrmBiling::open(const QUrl& address) {
  WWW->load(address);
  WWW->update();
}

// The application-wide filter is installed only while the window is shown; hooked_ keeps installs
// and removals paired so a second show event does not install it twice.
void TFrmBiling::showEvent(QShowEvent* event) {
  if (!hooked_) {
    qApp->installEventFilter(this);
    hooked_ = true;
  }
  QWidget::showEvent(event);
}

void TFrmBiling::hideEvent(QHideEvent* event) {
  if (hooked_) {
    qApp->removeEventFilter(this);
    hooked_ = false;
  }
  QWidget::hideEvent(event);
}

// closed() is emitted before the default close handling runs.
void TFrmBiling::closeEvent(QCloseEvent* event) {
  emit closed();
  QWidget::closeEvent(event);
}

bool TFrmBiling::eventFilter(QObject* watched, QEvent* event) {
  // Right-button presses and releases inside the page never reach it, so the
  // browser's own menu cannot open; the rest of the program is untouched.
  const QEvent::Type type = event->type();
  // Presses and releases whose target is the view or a widget inside it are dropped when the
  // button is the right one; all other events pass on to QWidget's filter.
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
    auto* target = qobject_cast<QWidget*>(watched);
    if (target && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
        (target == WWW || WWW->isAncestorOf(target))) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace halvox::desktop
