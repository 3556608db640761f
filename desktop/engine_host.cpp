// Binding of the desktop's dispatch calls to the host-side loader.
#include "desktop/engine_host.h"

#include "engine/control/host_loader.h"
#include "engine/control/type_library.h"

namespace halvox::desktop {
namespace {

// Only two argument kinds: a string becomes a BSTR from its UTF-16 code units, and anything else
// becomes VT_I4 through toInt, e.g. a true bool becomes 1.
com::Variant toVariant(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    return com::Variant(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
  }
  return com::Variant(static_cast<int32_t>(value.toInt()));
}

// VT_BOOL true comes back as -1 and false as 0, so callers that test for non-zero read it
// correctly; VT_UI4 widens to qlonglong so values above INT_MAX stay positive.
QVariant fromVariant(const com::Variant& value) {
  switch (value.type()) {
    case com::VT_BOOL:
      return value.boolean() ? -1 : 0;
    case com::VT_I2:
      return int(value.i2());
    case com::VT_I4:
      return int(value.i4());
    case com::VT_UI4:
      return static_cast<qlonglong>(value.ui4());
    case com::VT_BSTR:
      return QString::fromUtf16(value.bstr().data(), static_cast<qsizetype>(value.bstr().size()));
    case com::VT_EMPTY:
      return QVariant();
  }
  // A variant type not listed here gives an empty QVariant, which toInt and toString read as 0 and
  // an empty string.
  return QVariant();
}

class HostedEngine : public DispatchTarget {
 public:
  explicit HostedEngine(std::unique_ptr<host::HostedControl> control) : control_(std::move(control)) {}

  // Arguments are converted in order, then the control's HostError is rethrown as DispatchFailed,
  // the one exception EngineLink catches.
  QVariant invoke(int dispid, const QVariantList& args) override {
    std::vector<com::Variant> converted;
    converted.reserve(args.size());
    for (const QVariant& arg : args) converted.push_back(toVariant(arg));
    try {
      return fromVariant(control_->invoke(dispid, converted));
    } catch (const host::HostError& error) {
      throw DispatchFailed(error.what());
    }
  }

 private:
  std::unique_ptr<host::HostedControl> control_;
};

}  // namespace

// Creates the control by CLSID_HalvoxLite; a failure to create it carries the host's message out
// as DispatchFailed.
std::unique_ptr<DispatchTarget> createHostedEngine() {
  try {
    return std::make_unique<HostedEngine>(host::HostedControl::create(com::CLSID_HalvoxLite));
  } catch (const host::HostError& error) {
    throw DispatchFailed(error.what());
  }
}

}  // namespace halvox::desktop
