// The billing address and the provider configuration the desktop reads.
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include "desktop/provider_addresses.h"

using namespace halvox::desktop;

class ProviderAddressesTest : public QObject {
  Q_OBJECT
 private slots:
  void billingAddressEncodesTheAccount() {
    const QUrl url = billingUrl("https://127.0.0.1:8443/billing.ipl", "demo", "p&ss=w+rd #1 ó");
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    const QString query = url.query(QUrl::FullyEncoded);
    QVERIFY(query.startsWith("user=demo&pass="));
    QCOMPARE(query.count('&'), 1);  // the password's "&" cannot start another field
    QVERIFY(!query.contains('#') && !query.contains(' ') && !query.contains('+'));
    const QUrlQuery fields(url);
    QCOMPARE(fields.queryItemValue("pass", QUrl::FullyDecoded), QStringLiteral("p&ss=w+rd #1 ó"));
    QCOMPARE(fields.queryItemValue("user", QUrl::FullyDecoded), QStringLiteral("demo"));
  }

  void configurationFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("provider.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# deployment\n[web]\nservicehost = voip.example.net\nHttpsPort = 9443\n"
               "MakerAddress = https://maker.example/\nCaFile=/etc/ca.pem\nbogus line\n");
    file.close();
    qputenv("HALVOX_PROVIDER_CONF", path.toUtf8());
    ProviderAddresses addresses = loadProviderAddresses();
    QCOMPARE(addresses.billingAddress, QStringLiteral("https://voip.example.net:9443/billing.ipl"));
    QCOMPARE(addresses.makerAddress, QStringLiteral("https://maker.example/"));
    QCOMPARE(addresses.caFile, QStringLiteral("/etc/ca.pem"));

    applyProviderText("BillingAddress = https://billing.example/b.ipl\n", addresses);
    QCOMPARE(addresses.billingAddress, QStringLiteral("https://billing.example/b.ipl"));

    // No file at all: the local provider on its HTTPS port, with its own CA.
    qputenv("HALVOX_PROVIDER_CONF", dir.filePath("missing.conf").toUtf8());
    qputenv("XDG_STATE_HOME", dir.path().toUtf8());
    addresses = loadProviderAddresses();
    QCOMPARE(addresses.billingAddress, QStringLiteral("https://127.0.0.1:8443/billing.ipl"));
    QCOMPARE(addresses.caFile, dir.path() + "/halvox-provider/ca.pem");
  }
};

QTEST_GUILESS_MAIN(ProviderAddressesTest)
#include "provider_addresses_test.moc"
