// Stored settings: first-start defaults, the save rules, the protected
// password with its older form, and the recent-number list.
#include <sys/stat.h>

#include <QTemporaryDir>
#include <QTest>

#include "desktop/recent_numbers.h"
#include "desktop/settings_store.h"

using namespace halvox::desktop;

namespace {

// The older form of an ASCII password, built independently of the reader.
QString invertedAscii(const QByteArray& password) {
  // Each byte is bit-inverted and kept as one character in 0..255, so 't' (0x74) is stored as
  // U+008B; the unsigned cast stops a negative char from widening before the inversion.
  QString stored;
  for (char c : password) stored.append(QChar(static_cast<unsigned char>(~c)));
  return stored;
}

}  // namespace

// All slots share one temporary directory for the object's lifetime, so init() must clear what the
// previous slot left there.
class SettingsStoreTest : public QObject {
  Q_OBJECT
 private:
  QTemporaryDir dir_;
  QString file() const { return dir_.filePath("Halvox.conf"); }
  QSettings settings() const { return QSettings(file(), QSettings::IniFormat); }
  // The store keeps its key under "keys" inside the temporary directory; passwordIsStoredProtected
  // checks keys/pass.key there, and init() deletes the whole directory.
  PasswordStore passwords() const { return PasswordStore(dir_.filePath("keys"), false); }

 private slots:
  // QTest runs this before every test slot, so each one starts with no settings file and no key.
  void init() {
    QFile::remove(file());
    QDir(dir_.filePath("keys")).removeRecursively();
  }

  // Loading from a missing file must both hand back the defaults and write every one of them, so
  // the file then holds exactly these 14 named keys plus Tel0 to Tel9, 24 in all.
  void firstStartWritesEveryDefault() {
    QSettings s(file(), QSettings::IniFormat);
    PasswordStore store = passwords();
    RecentNumbers recent;
    recent.load(s);
    StoredSettings loaded;
    loadSettings(s, store, loaded);
    QVERIFY(recent.isEmpty());
    QCOMPARE(loaded.user, QString());
    QCOMPARE(loaded.password, QString());
    QVERIFY(loaded.remember);
    QVERIFY(!loaded.minimize);
    QVERIFY(!loaded.runAtLogin);
    QCOMPARE(loaded.soundVol, 200);
    QCOMPARE(loaded.micVol, 200);
    QCOMPARE(loaded.codec, 0);
    QVERIFY(loaded.ch);
    QVERIFY(!loaded.filter1 && !loaded.filter2 && !loaded.filter3);
    QVERIFY(!loaded.windowTop && !loaded.windowLeft);

    QSettings reread(file(), QSettings::IniFormat);
    QStringList expected{"User", "Pass", "Rm", "Mini", "Run", "Sound", "Mic", "soundvol", "micvol",
                         "Codec", "Filter1", "Filter2", "Filter3", "ch"};
    for (int i = 0; i < 10; ++i) expected << "Tel" + QString::number(i);
    QStringList keys = reread.allKeys();
    // Both lists are sorted so that the comparison ignores the order in which the keys come back.
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(reread.value("Tel9").toString(), QString());
    QCOMPARE(reread.value("Rm").toInt(), 1);
    QCOMPARE(reread.value("soundvol").toInt(), 200);
    QCOMPARE(reread.value("ch").toInt(), 1);

    // A second load reads what the first one wrote, with ten empty numbers.
    RecentNumbers again;
    again.load(reread);
    QCOMPARE(again.entries(), QStringList(10, QString()));
  }

  // With remember off, "Pass" is saved empty. The device names come from the third argument, and
  // the volume keys are written only when its last element is true.
  void saveRules() {
    PasswordStore store = passwords();
    StoredSettings values;
    values.user = "demo";
    values.password = "sekret-1";
    values.remember = false;
    values.codec = -1;
    values.filter1 = true;
    values.soundVol = 250;
    {
      // The inner scope destroys this object, which writes the file, before a fresh QSettings
      // reads it back.
      QSettings s = settings();
      s.setValue("soundvol", 180);
      saveSettings(s, store, values, {"Card A", "Mic B", false});
    }
    QSettings s = settings();
    QCOMPARE(s.value("User").toString(), QString("demo"));
    QCOMPARE(s.value("Pass").toString(), QString());  // not remembered
    QCOMPARE(s.value("Sound").toString(), QString("Card A"));
    QCOMPARE(s.value("Mic").toString(), QString("Mic B"));
    QCOMPARE(s.value("Codec").toInt(), -1);
    QCOMPARE(s.value("Filter1").toInt(), 1);
    QCOMPARE(s.value("Rm").toInt(), 0);
    // The preset 180 survives and micvol is never created, because the last element of the device
    // argument is false.
    QCOMPARE(s.value("soundvol").toInt(), 180);  // knobs wait for the first poll
    QVERIFY(!s.contains("micvol"));

    // With the flag true, soundVol 250 replaces 180 and micVol is written with its default 200.
    saveSettings(s, store, values, {"Card A", "Mic B", true});
    QCOMPARE(settings().value("soundvol").toInt(), 250);
    QCOMPARE(settings().value("micvol").toInt(), 200);
  }

  void passwordIsStoredProtected() {
    PasswordStore store = passwords();
    StoredSettings values;
    values.user = "demo";
    // Non-ASCII letters check that the round trip keeps characters beyond Latin-1 and that the raw
    // file does not contain their UTF-8 bytes.
    values.password = "hasło-żółw 7";
    {
      QSettings s = settings();
      saveSettings(s, store, values, {});
    }
    const QString stored = settings().value("Pass").toString();
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains("żółw"));
    QFile raw(file());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(!raw.readAll().contains(values.password.toUtf8()));

    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(dir_.filePath("keys/pass.key")).constData(), &info), 0);
    // Masking with 0777 keeps only the permission bits; 0600 means that only the owner can read or
    // write the key.
    QCOMPARE(int(info.st_mode & 0777), 0600);

    QSettings s = settings();
    StoredSettings loaded;
    loadSettings(s, store, loaded);
    QVERIFY(loaded.password == values.password);
    QVERIFY(!loaded.passwordUnreadable);

    // Another key cannot open it: no password, not a garbled one.
    PasswordStore stranger(dir_.filePath("other-keys"), false);
    QVERIFY(!stranger.unprotect(stored));
    QFile key(dir_.filePath("keys/pass.key"));
    QVERIFY(key.open(QIODevice::ReadWrite));
    QByteArray bytes = key.readAll();
    // Flipping the lowest bit of the first key byte must make unprotect fail outright instead of
    // yielding different text.
    bytes[0] = char(bytes[0] ^ 1);
    key.seek(0);
    key.write(bytes);
    key.close();
    QVERIFY(!store.unprotect(stored));
  }

  // A password stored in the inverted form loads as plain text, and the next save replaces it with
  // the protected form.
  void olderInvertedFormIsReadAndRewritten() {
    PasswordStore store = passwords();
    {
      QSettings s = settings();
      s.setValue("User", "demo");
      s.setValue("Pass", invertedAscii("tajne123"));
    }
    StoredSettings loaded;
    {
      QSettings s = settings();
      loadSettings(s, store, loaded);
    }
    QVERIFY(loaded.password == QLatin1String("tajne123"));
    // Its Polish letters came from code page 1250: "ł" is 0xB3, inverted 0x4C.
    QVERIFY(PasswordStore::readInvertedForm(invertedAscii("has") + QChar(0x4C) + invertedAscii("o")) ==
            QStringLiteral("hasło"));
    {
      QSettings s = settings();
      saveSettings(s, store, loaded, {});
    }
    const QString rewritten = settings().value("Pass").toString();
    // The rewritten value must differ from the old form and open with the same store.
    QVERIFY(rewritten != invertedAscii("tajne123"));
    QVERIFY(store.unprotect(rewritten) == QLatin1String("tajne123"));
  }

  // A non-numeric "soundvol" throws SettingsTypeError partway through loading. Keys before it
  // ("User") are already read, and defaults after it ("Codec") are never written.
  void wrongTypeStopsLoading() {
    {
      QSettings s = settings();
      s.setValue("User", "demo");
      s.setValue("soundvol", "loud");
    }
    PasswordStore store = passwords();
    QSettings s = settings();
    StoredSettings loaded;
    QVERIFY_THROWS_EXCEPTION(SettingsTypeError, loadSettings(s, store, loaded));
    QCOMPARE(loaded.user, QString("demo"));  // read before the bad value
    QVERIFY(!s.contains("Codec"));           // never reached
  }

  void windowPositionIsReadWhenStored() {
    {
      QSettings s = settings();
      saveWindowPosition(s, 40, 70);
    }
    PasswordStore store = passwords();
    QSettings s = settings();
    StoredSettings loaded;
    loadSettings(s, store, loaded);
    // value_or(-1) makes an unset position fail the comparison instead of matching.
    QCOMPARE(loaded.windowTop.value_or(-1), 40);
    QCOMPARE(loaded.windowLeft.value_or(-1), 70);
  }

  // putOnTop puts a new number first and moves an existing one to the front without duplicating
  // it. The list in memory has no limit, but save writes only ten slots.
  void recentNumbers() {
    RecentNumbers recent;
    for (const char* n : {"1", "2", "3"}) recent.putOnTop(n);
    QCOMPARE(recent.entries(), (QStringList{"3", "2", "1"}));
    recent.putOnTop("1");  // third moves to the top, length kept
    QCOMPARE(recent.entries(), (QStringList{"1", "3", "2"}));
    recent.putOnTop("1");
    QCOMPARE(recent.entries(), (QStringList{"1", "3", "2"}));
    for (int i = 10; i < 20; ++i) recent.putOnTop(QString::number(i));
    // Three numbers plus ten new ones make 13 entries, so nothing is dropped in memory.
    QCOMPARE(recent.entries().size(), 13);
    {
      QSettings s = settings();
      s.setValue("Tel9", "old");
      recent.save(s);
    }
    QSettings s = settings();
    // Tel0 takes the newest entry ("19") and Tel9 the tenth ("10"), which overwrites the preset
    // "old"; entries 11 to 13 are not saved.
    QCOMPARE(s.value("Tel0").toString(), QString("19"));
    QCOMPARE(s.value("Tel9").toString(), QString("10"));
    QVERIFY(!s.contains("Tel10"));

    recent.clearAll();
    // clearAll blanks every entry but keeps the count at 13.
    QCOMPARE(recent.entries(), QStringList(13, QString()));
    recent.save(s);
    RecentNumbers reloaded;
    reloaded.load(s);
    // Load reads only Tel0 to Tel9, so the reloaded list has ten blank entries.
    QCOMPARE(reloaded.entries(), QStringList(10, QString()));

    // A short list leaves the stored values past its end alone.
    RecentNumbers one;
    one.putOnTop("48221000200");
    s.setValue("Tel1", "kept");
    one.save(s);
    QCOMPARE(s.value("Tel0").toString(), QString("48221000200"));
    // Save writes only as many slots as the list has, so Tel1 keeps the value set just before.
    QCOMPARE(s.value("Tel1").toString(), QString("kept"));
  }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "settings_store_test.moc"
