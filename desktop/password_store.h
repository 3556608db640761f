// Keeps the account password protected for the current user: in the desktop
// keyring where one runs, otherwise encrypted with a per-user key kept in a
// file only the user can read. The older bit-inverted form is still read.
#pragma once

#include <optional>

#include <QString>

namespace halvox::desktop {

class PasswordStore {
 public:
  // `keyDirectory` holds the key file of the encrypted form.
  PasswordStore(QString keyDirectory, bool useKeyring);

  // The stored form of a password; empty for an empty password.
  QString protect(const QString& password);

  // The password of a stored form; nullopt when it cannot be read back
  // (another user's key, a keyring that is gone, a damaged value).
  std::optional<QString> unprotect(const QString& stored);

  // The older stored form: every 8-bit character of the password inverted.
  static QString readInvertedForm(const QString& stored);

 private:
  QString keyDirectory_;
  bool useKeyring_;
};

}  // namespace halvox::desktop
