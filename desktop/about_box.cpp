// The about box (see about_box.h).
#include "desktop/about_box.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "desktop/skin.h"

namespace halvox::desktop {
namespace {

// QUrl::fromUserInput also takes text without a scheme, so a bare host name is opened as an http
// address.
void openAddress(const QString& address) { QDesktopServices::openUrl(QUrl::fromUserInput(address)); }

}  // namespace

// Builds one centred column: logo, title with version, a line of text, two author lines, the maker
// address, a rights line and the OK button. The logo, the author labels and the address label send
// their events to this dialog's eventFilter.
AboutBox::AboutBox(const QString& makerAddress, QWidget* owner) : QDialog(owner), makerAddress_(makerAddress) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("O programie"));
  auto* layout = new QVBoxLayout(this);

  logo_ = new QLabel(this);
  logo_->setPixmap(QPixmap::fromImage(renderAppIcon(64)));
  logo_->setAlignment(Qt::AlignCenter);
  logo_->setCursor(Qt::PointingHandCursor);
  logo_->installEventFilter(this);
  layout->addWidget(logo_);

  // HALVOX_VERSION has to be defined as a string literal when the program is built.
  auto* title = new QLabel(QStringLiteral("<b>Halvox</b> %1").arg(QStringLiteral(HALVOX_VERSION)), this);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto* line = new QLabel(QStringLiteral("Telefon internetowy dla abonentów operatora."), this);
  line->setAlignment(Qt::AlignCenter);
  layout->addWidget(line);

  for (const QString& text : {QStringLiteral("Silnik głosowy: zespół Halvox"),
                              QStringLiteral("Okno telefonu: zespół Halvox")}) {
    auto* author = new QLabel(text, this);
    author->setAlignment(Qt::AlignCenter);
    author->installEventFilter(this);
    authors_ << author;
    layout->addWidget(author);
  }

  address_ = new QLabel(makerAddress, this);
  address_->setAlignment(Qt::AlignCenter);
  address_->setStyleSheet(QStringLiteral("color: #1b4f8f;"));
  address_->setCursor(Qt::PointingHandCursor);
  address_->installEventFilter(this);
  layout->addWidget(address_);

  auto* rights = new QLabel(QStringLiteral("Wszelkie prawa zastrzeżone."), this);
  rights->setAlignment(Qt::AlignCenter);
  layout->addWidget(rights);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignCenter);
}

// Only mouse presses are handled here; every other event type goes to QDialog's filter unchanged.
bool AboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress) return QDialog::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  // A press with any button on the logo opens the maker address given to the constructor and is
  // consumed.
  if (watched == logo_) {
    openAddress(makerAddress_);
    return true;
  }
  // The address label shows the maker address, so its own text is opened; it then turns red to
  // mark it as visited.
  if (watched == address_) {
    openAddress(address_->text());
    address_->setStyleSheet(QStringLiteral("color: red;"));
    return true;
  }
  // The mask holds Ctrl, Alt and Shift; the comparison below needs all three held at once, any one
  // missing fails it.
  constexpr Qt::KeyboardModifiers kAll = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
  // A press on an author label is always consumed; only a left click with Ctrl, Alt and Shift held
  // opens the maker address with "autorzy/" appended and turns that label red and underlined.
  for (QLabel* author : authors_) {
    if (watched != author) continue;
    if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & kAll) == kAll) {
      openAddress(makerAddress_ + QStringLiteral("autorzy/"));
      author->setStyleSheet(QStringLiteral("color: red; text-decoration: underline;"));
    }
    return true;
  }
  // Presses on objects other than these labels fall through to QDialog.
  return QDialog::eventFilter(watched, event);
}

}  // namespace halvox::desktop
