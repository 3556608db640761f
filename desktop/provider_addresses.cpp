// Provider web addresses for the desktop (see provider_addresses.h).
#include "desktop/provider_addresses.h"

#include "engine/services/cp1250_text.h"
#include "engine/services/provider_settings.h"

namespace halvox::desktop {

ProviderAddresses loadProviderAddresses() {
  const services::ProviderSettings settings = services::load_provider_settings();
  ProviderAddresses addresses;
  addresses.billingAddress = QString::fromStdString(services::billing_address(settings));
  addresses.makerAddress = QString::fromStdString(settings.MakerAddress);
  addresses.caFile = QString::fromStdString(settings.CaFile);
  return addresses;
}

QUrl billingUrl(const QString& billingAddress, const QString& user, const QString& password) {
  QUrl url(billingAddress);
  // The service reads query values as CP1250, as the engine sends them; all
  // outside the unreserved set is percent-encoded, so "&", "+", "=" and "#"
  // in a password cannot change the query.
  const auto encode = [](const QString& text) {
    return QString::fromStdString(services::encode_query_value(text.toStdString()));
  };
  url.setQuery(QStringLiteral("user=") + encode(user) + QStringLiteral("&pass=") + encode(password),
               QUrl::StrictMode);
  return url;
}

}  // namespace halvox::desktop
