// The provider's web addresses the desktop needs: the call-history page, the
// maker's site and the extra CA that the billing page's certificate may chain
// to. They are read from the provider settings by the engine's own reader.
#pragma once

#include <QString>
#include <QUrl>

namespace halvox::desktop {

struct ProviderAddresses {
  QString billingAddress;  // the page without its query
  QString makerAddress;
  QString caFile;          // empty: the system's store only
};

// HALVOX_PROVIDER_CONF alone when set, else $XDG_CONFIG_HOME/halvox/provider.conf,
// then /etc/halvox/provider.conf; the local provider when none exists or the
// file found cannot be read.
ProviderAddresses loadProviderAddresses();

// The call-history address of an account; user name and password travel in
// CP1250, percent-encoded.
QUrl billingUrl(const QString& billingAddress, const QString& user, const QString& password);

}  // namespace halvox::desktop
