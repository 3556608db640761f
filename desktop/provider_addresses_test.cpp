// The billing address and the provider configuration the desktop reads.
#include <QTemporaryDir>
#include <QTest>

#include "desktop/provider_addresses.h"

using namespace halvox::desktop;

class ProviderAddressesTest : public QObject {
  Q_OBJECT
 private slots:
  // The provider reads query values as CP1250: a login or password with
  // Polish letters must reach it in CP1250, not in UTF-8.
  void billingAddressEncodesTheAccount_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("query");
    // Each reserved character is escaped: & as %26, = as %3D, + as %2B, space as %20, # as %23,
    // and ó as its single CP1250 byte %F3.
    QTest::newRow("query characters") << "demo" << "p&ss=w+rd #1 ó"
                                      << "user=demo&pass=p%26ss%3Dw%2Brd%20%231%20%F3";
    // Each Polish letter becomes one percent-encoded byte, such as ż as %BF, rather than its two
    // UTF-8 bytes.
    QTest::newRow("Polish letters") << "zażółć" << "gęślą jaźń"
                                    << "user=za%BF%F3%B3%E6&pass=g%EA%9Cl%B9%20ja%9F%F1";
  }

  void billingAddressEncodesTheAccount() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, query);
    const QUrl url = billingUrl("https://127.0.0.1:8443/billing.ipl", user, password);
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.path(), QStringLiteral("/billing.ipl"));
    // FullyEncoded gives the query as it is sent, so the percent escapes are compared exactly as
    // written.
    const QString sent = url.query(QUrl::FullyEncoded);
    QCOMPARE(sent.count('&'), 1);  // the password's "&" cannot start another field
    QVERIFY(!sent.contains('#') && !sent.contains(' ') && !sent.contains('+'));
    QCOMPARE(sent, query);
    // The whole encoded URL must carry the query unchanged after the path.
    QCOMPARE(url.toEncoded(), QByteArray("https://127.0.0.1:8443/billing.ipl?") + query.toLatin1());
  }

  void configurationFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("provider.conf");
    // The same file is rewritten each time; loadProviderAddresses reads it afresh on every call.
    const auto writeSettings = [&path](const char* text) {
      QFile file(path);
      return file.open(QIODevice::WriteOnly) && file.write(text) == qint64(qstrlen(text));
    };
    // Host and HttpsPort build the billing address; neither the comment line nor the line without
    // "=" may stop the other values from being read.
    QVERIFY(writeSettings("# deployment\n[web]\nservicehost = voip.example.net\nHttpsPort = 9443\n"
                          "MakerAddress = https://maker.example/\nCaFile=/etc/ca.pem\nbogus line\n"));
    // With this variable set, only that file is read.
    qputenv("HALVOX_PROVIDER_CONF", path.toUtf8());
    ProviderAddresses addresses = loadProviderAddresses();
    QCOMPARE(addresses.billingAddress, QStringLiteral("https://voip.example.net:9443/billing.ipl"));
    QCOMPARE(addresses.makerAddress, QStringLiteral("https://maker.example/"));
    QCOMPARE(addresses.caFile, QStringLiteral("/etc/ca.pem"));

    // An explicit BillingAddress takes the place of the address built from the host.
    QVERIFY(writeSettings("servicehost = voip.example.net\nBillingAddress = https://billing.example/b.ipl\n"));
    addresses = loadProviderAddresses();
    QCOMPARE(addresses.billingAddress, QStringLiteral("https://billing.example/b.ipl"));

    // No file at all: the local provider on its HTTPS port, with its own CA.
    qputenv("HALVOX_PROVIDER_CONF", dir.filePath("missing.conf").toUtf8());
    // The local provider's CA path is derived from XDG_STATE_HOME, so the test points it into the
    // temporary directory.
    qputenv("XDG_STATE_HOME", dir.path().toUtf8());
    addresses = loadProviderAddresses();
    QCOMPARE(addresses.billingAddress, QStringLiteral("https://127.0.0.1:8443/billing.ipl"));
    QCOMPARE(addresses.caFile, dir.path() + "/halvox-provider/ca.pem");
  }
};

QTEST_GUILESS_MAIN(ProviderAddressesTest)
#include "provider_addresses_test.moc"
