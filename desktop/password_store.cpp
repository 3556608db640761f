// Password protection (see password_store.h).
#include "desktop/password_store.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace halvox::desktop {
namespace {

// The password itself goes to the keyring; protect then stores only this prefix followed by
// kKeyringKey as a reference.
const QString kKeyringPrefix = QStringLiteral("keyring:");
// Prefix of the encrypted form; after it comes base64 of the nonce, the ciphertext and the tag.
const QString kSealedPrefix = QStringLiteral("aesgcm:");
const QString kKeyringService = QStringLiteral("Halvox");
const QString kKeyringKey = QStringLiteral("Pass");
constexpr int kKeyBytes = 32;
// A sealed value is laid out as 12 nonce bytes, then the ciphertext, then 16 tag bytes.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// This text is authenticated but not encrypted, so open must pass the same bytes or the tag check
// fails; sizeof minus one leaves out the terminating NUL.
constexpr char kAssociatedData[] = "Halvox/Pass";

// --- the older form: 8-bit characters of the Windows code page 1250 --------

QByteArray convert(const char* to, const char* from, const QByteArray& input) {
  // Converts the whole input in one iconv call; failing to open the converter or to convert gives
  // an empty array.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Room for four output bytes per input byte plus four, more than UTF-8 needs for any single-byte
  // character.
  QByteArray output(input.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  const size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return {};
  // outLeft is the unused tail: 3 input bytes give a 16-byte buffer, and if 4 bytes were written,
  // outLeft is 12 and 4 bytes remain.
  output.truncate(output.size() - static_cast<int>(outLeft));
  return output;
}

// --- the keyring ---------------------------------------------------------

// QtKeychain's jobs finish through the event loop; a keyring that does not
// answer within a few seconds counts as absent.
template <typename Job>
bool runJob(Job& job) {
  QEventLoop loop;
  bool finished = false;
  // Connected before start so a job that finishes at once still sets finished; the check before
  // exec then skips the loop.
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  // After 5 s the loop quits with finished still false, and the job counts as failed.
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  // The job lives on the caller's stack, so it must not delete itself once finished.
  job.setAutoDelete(false);
  job.start();
  if (!finished) loop.exec();
  return finished && job.error() == QKeychain::NoError;
}

bool keyringWrite(const QString& password) {
  QKeychain::WritePasswordJob job(kKeyringService);
  // The job may not use the library's unencrypted fallback storage when no keyring is available;
  // the write fails instead, and protect seals the password.
  job.setInsecureFallback(false);
  job.setKey(kKeyringKey);
  job.setTextData(password);
  return runJob(job);
}

std::optional<QString> keyringRead() {
  QKeychain::ReadPasswordJob job(kKeyringService);
  job.setInsecureFallback(false);
  job.setKey(kKeyringKey);
  // A timeout, a missing entry or any keyring error gives nullopt.
  if (!runJob(job)) return std::nullopt;
  return job.textData();
}

// --- the encrypted form --------------------------------------------------

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops because read may return fewer bytes than asked; end of file (0) or an error before size
// bytes fails, so a key file shorter than 32 bytes is rejected.
bool readExactly(int fd, QByteArray& data, int size) {
  data.resize(size);
  int got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data.data() + got, size - got);
    if (n <= 0) return false;
    got += static_cast<int>(n);
  }
  return true;
}

// The per-user key; created on first use, readable by its owner only.
std::optional<QByteArray> userKey(const QString& directory, bool create) {
  QDir().mkpath(directory);
  const QByteArray path = QFile::encodeName(QDir(directory).filePath(QStringLiteral("pass.key")));
  // An existing key file is read; a new one is created only when none can be opened.
  FileCloser file{::open(path.constData(), O_RDONLY | O_CLOEXEC)};
  QByteArray key;
  if (file.fd >= 0) {
    struct stat info {};
    // A key file owned by anyone other than the effective user is refused.
    if (::fstat(file.fd, &info) != 0 || info.st_uid != ::geteuid()) return std::nullopt;
    // Group and other permission bits are cleared before the key is read.
    if ((info.st_mode & 077) != 0) ::fchmod(file.fd, 0600);
    if (!readExactly(file.fd, key, kKeyBytes)) return std::nullopt;
    return key;
  }
  // unprotect passes false, because a freshly created key could not open a value sealed with an
  // older one.
  if (!create) return std::nullopt;
  // O_EXCL makes creation fail rather than overwrite a file that appeared after the open above;
  // mode 0600 keeps it owner-only.
  FileCloser created{::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (created.fd < 0) return std::nullopt;
  key.resize(kKeyBytes);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) return std::nullopt;
  if (::write(created.fd, key.constData(), kKeyBytes) != kKeyBytes) return std::nullopt;
  return key;
}

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain) {
  QByteArray nonce(kNonceBytes, '\0');
  // A fresh random nonce on each call, so sealing the same password twice gives different output.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceBytes) != 1) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  // In GCM the ciphertext is as long as the plaintext, and the 16-byte tag is appended after it.
  QByteArray cipher(plain.size() + kTagBytes, '\0');
  int length = 0;
  auto* out = reinterpret_cast<unsigned char*>(cipher.data());
  // The associated data goes in with a null output buffer before the plaintext, and the tag is
  // fetched only after Final; any failing step gives nullopt.
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()),
                         reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kAssociatedData),
                        sizeof kAssociatedData - 1) != 1 ||
      EVP_EncryptUpdate(context.get(), out, &length,
                        reinterpret_cast<const unsigned char*>(plain.constData()), plain.size()) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + plain.size()) != 1) {
    return std::nullopt;
  }
  // An 8-byte password gives 12 + 8 + 16 = 36 bytes.
  return nonce + cipher;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed) {
  // Anything shorter than a nonce plus a tag cannot be a sealed value; 28 bytes is the size of an
  // empty plaintext.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const QByteArray nonce = sealed.left(kNonceBytes);
  const QByteArray cipher = sealed.mid(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
  QByteArray tag = sealed.right(kTagBytes);
  // One spare byte keeps the buffer non-empty, so out is a valid pointer even for an empty
  // ciphertext; the truncate below removes it.
  QByteArray plain(cipher.size() + 1, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int length = 0;
  CipherContext context(EVP_CIPHER_CTX_new());
  // The expected tag must be set before DecryptFinal, which is where it is checked.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()),
                         reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kAssociatedData),
                        sizeof kAssociatedData - 1) != 1 ||
      EVP_DecryptUpdate(context.get(), out, &length,
                        reinterpret_cast<const unsigned char*>(cipher.constData()), cipher.size()) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) {
    return std::nullopt;
  }
  int last = 0;
  // Fails on a wrong key, on a changed nonce, ciphertext or tag, or on different associated data,
  // so a damaged value gives nullopt and no partial text.
  if (EVP_DecryptFinal_ex(context.get(), out + length, &last) != 1) return std::nullopt;
  plain.truncate(length + last);
  return plain;
}

}  // namespace

PasswordStore::PasswordStore(QString keyDirectory, bool useKeyring)
    : keyDirectory_(std::move(keyDirectory)), useKeyring_(useKeyring) {}

QString PasswordStore::protect(const QString& password) {
  // An empty password is stored as an empty string, which unprotect maps back to empty.
  if (password.isEmpty()) return QString();
  // If the keyring is off or the write fails, the password falls through to sealing.
  if (useKeyring_ && keyringWrite(password)) return kKeyringPrefix + kKeyringKey;
  const std::optional<QByteArray> key = userKey(keyDirectory_, true);
  // If no key file can be read or created, the stored form is empty and reads back as no password.
  if (!key) return QString();
  const std::optional<QByteArray> sealed = seal(*key, password.toUtf8());
  if (!sealed) return QString();
  // 36 sealed bytes become 48 base64 characters after the aesgcm: prefix.
  return kSealedPrefix + QString::fromLatin1(sealed->toBase64());
}

std::optional<QString> PasswordStore::unprotect(const QString& stored) {
  // An empty value reads as an empty password, not as an unreadable one.
  if (stored.isEmpty()) return QString();
  if (stored.startsWith(kKeyringPrefix)) {
    // A keyring reference counts as unreadable while the keyring is switched off.
    if (!useKeyring_) return std::nullopt;
    return keyringRead();
  }
  if (stored.startsWith(kSealedPrefix)) {
    const std::optional<QByteArray> key = userKey(keyDirectory_, false);
    if (!key) return std::nullopt;
    const std::optional<QByteArray> plain =
        open(*key, QByteArray::fromBase64(stored.mid(kSealedPrefix.size()).toLatin1()));
    if (!plain) return std::nullopt;
    return QString::fromUtf8(*plain);
  }
  // Any value without either prefix is taken as the older inverted form; this branch never gives
  // nullopt.
  return readInvertedForm(stored);
}

QString PasswordStore::readInvertedForm(const QString& stored) {
  QByteArray bytes;
  bytes.reserve(stored.size());
  // Only the low byte of each character counts: a stored U+009E inverts to 0x61, the letter a.
  for (QChar c : stored) bytes.append(static_cast<char>(~c.unicode() & 0xFF));
  // The inverted bytes are read as CP1250; if iconv fails, the result is an empty string.
  return QString::fromUtf8(convert("UTF-8", "CP1250", bytes));
}

}  // namespace halvox::desktop
