// Provider web addresses for the desktop (see provider_addresses.h).
#include "desktop/provider_addresses.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrlQuery>

#include "engine/services/cp1250_text.h"

namespace halvox::desktop {
namespace {

// The local provider's defaults, as the engine's deployment settings have them.
constexpr int kLocalHttpsPort = 8443;

QString envValue(const char* name) { return qEnvironmentVariable(name); }

QString homeRelative(const char* variable, const char* fallback) {
  QString base = envValue(variable);
  if (base.isEmpty()) {
    const QString home = envValue("HOME");
    base = (home.isEmpty() ? QStringLiteral("/tmp") : home) + QLatin1String(fallback);
  }
  return base;
}

struct DeploymentValues {
  QString serviceHost = QStringLiteral("127.0.0.1");
  int httpsPort = 443;
  ProviderAddresses addresses;
};

void applyLines(const QString& text, DeploymentValues& values) {
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')) ||
        line.startsWith(QLatin1Char('['))) {
      continue;
    }
    const int equals = line.indexOf(QLatin1Char('='));
    if (equals < 0) continue;
    const QString key = line.left(equals).trimmed().toLower();
    const QString value = line.mid(equals + 1).trimmed();
    if (key == QLatin1String("servicehost") && !value.isEmpty()) values.serviceHost = value;
    if (key == QLatin1String("httpsport")) {
      bool ok = false;
      const int port = value.toInt(&ok);
      if (ok && port > 0 && port < 65536) values.httpsPort = port;
    }
    if (key == QLatin1String("billingaddress")) values.addresses.billingAddress = value;
    if (key == QLatin1String("makeraddress")) values.addresses.makerAddress = value;
    if (key == QLatin1String("cafile")) values.addresses.caFile = value;
  }
}

ProviderAddresses finish(DeploymentValues values) {
  if (values.addresses.billingAddress.isEmpty()) {
    QString host = values.serviceHost;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) host = '[' + host + ']';
    QString address = QStringLiteral("https://") + host;
    if (values.httpsPort != 443) address += QLatin1Char(':') + QString::number(values.httpsPort);
    values.addresses.billingAddress = address + QStringLiteral("/billing.ipl");
  }
  return values.addresses;
}

DeploymentValues deploymentDefaults() {
  DeploymentValues values;
  values.addresses.makerAddress = QStringLiteral("https://halvox.example/");
  return values;
}

}  // namespace

void applyProviderText(const QString& text, ProviderAddresses& addresses) {
  DeploymentValues values;
  values.addresses = addresses;
  applyLines(text, values);
  addresses = values.addresses;
}

ProviderAddresses loadProviderAddresses() {
  QStringList candidates;
  if (const QString chosen = envValue("HALVOX_PROVIDER_CONF"); !chosen.isEmpty()) {
    candidates << chosen;
  } else {
    candidates << homeRelative("XDG_CONFIG_HOME", "/.config") + QStringLiteral("/halvox/provider.conf")
               << QStringLiteral("/etc/halvox/provider.conf");
  }
  for (const QString& path : candidates) {
    if (!QFileInfo(path).isFile()) continue;
    QFile file(path);
    DeploymentValues values = deploymentDefaults();
    if (file.open(QIODevice::ReadOnly)) applyLines(QString::fromUtf8(file.readAll()), values);
    return finish(values);
  }
  DeploymentValues local = deploymentDefaults();
  local.httpsPort = kLocalHttpsPort;
  local.addresses.caFile = homeRelative("XDG_STATE_HOME", "/.local/state") + QStringLiteral("/halvox-provider/ca.pem");
  return finish(local);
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
