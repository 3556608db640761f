// The provider's private certificate authority and its localhost certificate,
// made with OpenSSL and kept in the state directory between runs.
#include "tools/provider/tls_ca.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace halvox::provider {
namespace {

constexpr long kCaValidityDays = 3650;
// What browsers still accept for a server certificate.
constexpr long kServerValidityDays = 397;
// Renewed this long before expiry, so a running demo never meets an expired one.
constexpr int kRenewBeforeDays = 30;
// A little backdating lets a client whose clock is slightly behind accept it.
constexpr long kBackdateSeconds = 3600;

// Binds an OpenSSL free function as a unique_ptr deleter, so every object below is released on
// each early return.
template <typename T, void (*Free)(T*)>
struct OsslFree {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, OsslFree<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, OsslFree<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, OsslFree<BIGNUM, BN_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OsslFree<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OsslFree<X509_STORE_CTX, X509_STORE_CTX_free>>;

// A certificate and its private key; read_pair returns either both or neither.
struct CertAndKey {
  X509Ptr cert;
  KeyPtr key;
};

// Takes the oldest queued OpenSSL error for the message and clears the rest, so a stale error
// never turns up in a later message. With an empty queue, only `what` is returned.
std::string openssl_error(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

// Missing or unreadable files read as nothing; the caller then makes new ones.
CertAndKey read_pair(const std::string& cert_path, const std::string& key_path) {
  CertAndKey pair;
  if (BioPtr bio{BIO_new_file(cert_path.c_str(), "r")}) {
    pair.cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }
  if (BioPtr bio{BIO_new_file(key_path.c_str(), "r")}) {
    pair.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  }
  // Failed reads leave errors queued, and they are cleared so they cannot surface in a later
  // openssl_error. A certificate and key that do not belong together also give an empty pair.
  ERR_clear_error();
  if (!pair.cert || !pair.key || X509_check_private_key(pair.cert.get(), pair.key.get()) != 1) {
    ERR_clear_error();
    return {};
  }
  return pair;
}

bool expires_soon(const X509* cert) {
  int days = 0;
  int seconds = 0;
  // The difference runs from now to notAfter. Twenty-nine days left, an already expired
  // certificate (negative days) or a failed comparison all mean renewal.
  if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)) != 1) return true;
  return days < kRenewBeforeDays;
}

bool ca_usable(const CertAndKey& ca) {
  if (!ca.cert) return false;
  X509* cert = ca.cert.get();
  // The CA must carry the CA flag and keyCertSign, verify as self-signed with its own key, have a
  // notBefore in the past and not be near expiry. A non-null certificate from read_pair always
  // comes with its key.
  const bool usable = X509_check_ca(cert) == 1 && (X509_get_key_usage(cert) & KU_KEY_CERT_SIGN) != 0 &&
                      X509_verify(cert, ca.key.get()) == 1 &&
                      X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && !expires_soon(cert);
  ERR_clear_error();
  return usable;
}

// The chain, the validity period, the purpose and both names, checked the way
// a TLS client checks them.
bool server_usable(const CertAndKey& server, X509* ca) {
  // Verifies against a store that holds only the CA, with the server purpose, the host localhost
  // and the address 127.0.0.1. A certificate from an older CA, or with other names, fails and is
  // remade.
  if (!server.cert || expires_soon(server.cert.get())) return false;
  StorePtr store{X509_STORE_new()};
  StoreCtxPtr context{X509_STORE_CTX_new()};
  if (!store || !context || X509_STORE_add_cert(store.get(), ca) != 1 ||
      X509_STORE_CTX_init(context.get(), store.get(), server.cert.get(), nullptr) != 1) {
    ERR_clear_error();
    return false;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM_set1_host(param, "localhost", 0);
  X509_VERIFY_PARAM_set1_ip_asc(param, "127.0.0.1");
  const bool usable = X509_verify_cert(context.get()) == 1;
  ERR_clear_error();
  return usable;
}

using Extensions = std::vector<std::pair<int, const char*>>;

// Signs with `issuer`; a null issuer makes the certificate self-signed.
X509Ptr make_cert(const char* common_name, EVP_PKEY* key, const CertAndKey* issuer, long days,
                  const Extensions& extensions) {
  X509Ptr cert{X509_new()};
  BnPtr serial{BN_new()};
  // Version 2 is X.509 v3, because the field counts from zero, and v3 is needed for the
  // extensions. The serial is 127 random bits, so it is never negative. notBefore is one hour
  // back, and notAfter is `days` * 86400 seconds ahead, so 397 days is 34300800 seconds.
  if (!cert || !serial || X509_set_version(cert.get(), 2) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400L) || X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The issuer name is the issuer's subject, or the certificate's own subject when it signs
  // itself.
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Halvox"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer->cert.get()) : name) != 1) {
    return nullptr;
  }
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The issuer certificate is where authorityKeyIdentifier takes its key id from; for a
  // self-signed certificate it is the certificate itself. Extensions are added in list order, and
  // one bad extension fails the whole certificate.
  X509V3_set_ctx(&context, issuer ? issuer->cert.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value);
    if (!extension) return nullptr;
    const int added = X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
    if (added != 1) return nullptr;
  }
  // Signed with SHA-256 by the issuer's key, or by the certificate's own key when self-signed.
  // X509_sign returns the signature size, so only positive values mean success.
  if (X509_sign(cert.get(), issuer ? issuer->key.get() : key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// Written beside the target and renamed over it, so a reader (or a run that
// is stopped half-way) never sees half a file.
bool write_pem(const std::string& path, mode_t mode, const std::function<int(BIO*)>& write, std::string& error) {
  // mkstemp replaces the six X's and creates a unique file. fchmod then sets the final mode,
  // whatever the umask is.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return error = "cannot create " + temporary, false;
  ::fchmod(fd, mode);
  bool written = false;
  {
    // BIO_NOCLOSE leaves the descriptor to close() below. The BIO is flushed and freed at the end
    // of this block, before fsync.
    BioPtr bio{BIO_new_fd(fd, BIO_NOCLOSE)};
    written = bio && write(bio.get()) == 1 && BIO_flush(bio.get()) == 1;
  }
  // fsync runs before rename, so the new name never points at data that is not yet on disk.
  written = written && ::fsync(fd) == 0;
  ::close(fd);
  // On any failure, the temporary file is removed and the target is left as it was.
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    error = openssl_error("cannot write " + path);
    return false;
  }
  return true;
}

bool write_pair(const CertAndKey& pair, const std::string& cert_path, const std::string& key_path,
                std::string& error) {
  // The key goes first: a certificate without its key is replaced at the next start.
  return write_pem(
             key_path, 0600,
             [&](BIO* bio) {
               // The key is written without encryption, so only its file mode guards it. The
               // certificate beside it gets 0644.
               return PEM_write_bio_PrivateKey(bio, pair.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
             },
             error) &&
         write_pem(
             cert_path, 0644, [&](BIO* bio) { return PEM_write_bio_X509(bio, pair.cert.get()); }, error);
}

bool make_ca(CertAndKey& ca, std::string& error) {
  // A P-256 key. pathlen:0 lets this CA sign only end-entity certificates. Its subject key
  // identifier is what the server certificate's authority key identifier refers to.
  ca.key.reset(EVP_EC_gen("P-256"));
  if (!ca.key) return error = openssl_error("cannot make the CA key"), false;
  ca.cert = make_cert("halvox-provider local CA", ca.key.get(), nullptr, kCaValidityDays,
                      {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}});
  if (!ca.cert) return error = openssl_error("cannot make the CA certificate"), false;
  return true;
}

bool make_server(const CertAndKey& ca, CertAndKey& server, std::string& error) {
  server.key.reset(EVP_EC_gen("P-256"));
  if (!server.key) return error = openssl_error("cannot make the server key"), false;
  // keyid:always makes the authority key identifier mandatory, taken from the CA's subject key
  // identifier. The alternative names are the ones that server_usable checks.
  server.cert = make_cert("localhost", server.key.get(), &ca, kServerValidityDays,
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                           {NID_subject_key_identifier, "hash"},
                           {NID_authority_key_identifier, "keyid:always"}});
  if (!server.cert) return error = openssl_error("cannot make the server certificate"), false;
  return true;
}

}  // namespace

bool ensure_tls_files(const std::string& state_dir, TlsFiles& files, std::string& error) {
  if (state_dir.empty()) return error = "no state directory for the certificates", false;
  std::error_code failure;
  // create_directories returns true only when it made the directory, so an existing directory
  // keeps its mode. A failure of permissions also shows up in `failure`.
  if (std::filesystem::create_directories(state_dir, failure)) {
    // Holds the CA key: nobody else needs to look inside.
    std::filesystem::permissions(state_dir, std::filesystem::perms::owner_all, failure);
  }
  // is_directory also catches a plain file that already sits at the path.
  if (failure || !std::filesystem::is_directory(state_dir)) {
    return error = "cannot create the state directory " + state_dir, false;
  }
  // The CA key path stays here; only the CA certificate and the server's certificate and key paths
  // are handed back in `files`.
  const std::string ca_key = state_dir + "/ca.key";
  files.ca_cert = state_dir + "/ca.pem";
  files.server_cert = state_dir + "/server.pem";
  files.server_key = state_dir + "/server.key";

  CertAndKey ca = read_pair(files.ca_cert, ca_key);
  const bool new_ca = !ca_usable(ca);
  // A new CA is written before the server certificate is made, so a run stopped in between leaves
  // a usable CA for the next start.
  if (new_ca && (!make_ca(ca, error) || !write_pair(ca, files.ca_cert, ca_key, error))) return false;

  CertAndKey server = read_pair(files.server_cert, files.server_key);
  // A new CA always brings a new server certificate, because the old one was signed by the
  // replaced CA.
  if (new_ca || !server_usable(server, ca.cert.get())) {
    if (!make_server(ca, server, error) || !write_pair(server, files.server_cert, files.server_key, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace halvox::provider
