// The private CA and the localhost certificate: what a TLS client checks,
// key file modes, reuse across starts and repair of damaged or stale files.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/provider/tls_ca.h"

namespace halvox::provider {
namespace {

namespace fs = std::filesystem;

// Deleter for X509Ptr, so a certificate is freed with X509_free whenever the pointer leaves scope,
// including after early returns.
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns null when the file cannot be opened or holds no PEM certificate that parses, which makes
// verifies_for report false for garbled files.
X509Ptr read_cert(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return nullptr;
  X509Ptr cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return cert;
}

KeyPtr read_key(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return nullptr;
  KeyPtr key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return key;
}

// ASSERT_NE inside a void helper ends only this helper, not the calling test.
void write_cert(const std::string& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  PEM_write_X509(file, cert);
  std::fclose(file);
}

// Verifies as a TLS client would: chain to the CA alone, server purpose, the name.
bool verifies_for(const TlsFiles& files, const char* host, const char* ip) {
  // The store holds the CA alone, so the server certificate must be signed directly by it; a null
  // host or ip skips that name check.
  X509Ptr ca = read_cert(files.ca_cert);
  X509Ptr server = read_cert(files.server_cert);
  if (!ca || !server) return false;
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca.get());
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, server.get(), nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
  // With the SSL server purpose, verification fails unless the leaf's key usage allows TLS server
  // use.
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (host) X509_VERIFY_PARAM_set1_host(param, host, 0);
  if (ip) X509_VERIFY_PARAM_set1_ip_asc(param, ip);
  // Only a return of 1 is success; 0 and negative error values both count as failure.
  const bool ok = X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return ok;
}

// Each test gets a fresh directory under /tmp, and dir_ is a child of it that does not exist yet,
// so ensure_tls_files must create it.
class TlsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvox-tls-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why pattern is a writable array read back
    // into root_.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ + "/state";
  }
  // Removing root_ also removes dir_ and anything the tests place beside it, such as the sibling
  // CA directory or the plain file.
  void TearDown() override { fs::remove_all(root_); }

  TlsFiles ensure() {
    TlsFiles files;
    std::string error;
    // EXPECT rather than ASSERT: a failure prints the error and still returns files, so the test
    // goes on.
    EXPECT_TRUE(ensure_tls_files(dir_, files, error)) << error;
    return files;
  }

  std::string root_;
  std::string dir_;
};

TEST_F(TlsFilesTest, FreshFilesMakeAChainATlsClientAccepts) {
  const TlsFiles files = ensure();
  EXPECT_EQ(files.ca_cert, dir_ + "/ca.pem");
  EXPECT_TRUE(verifies_for(files, "localhost", nullptr));
  EXPECT_TRUE(verifies_for(files, nullptr, "127.0.0.1"));
  // A wrong name and a wrong address must both fail, proving the name checks are in force.
  EXPECT_FALSE(verifies_for(files, "example.com", nullptr));
  EXPECT_FALSE(verifies_for(files, nullptr, "127.0.0.2"));

  X509Ptr ca = read_cert(files.ca_cert);
  ASSERT_TRUE(ca);
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_TRUE(X509_get_key_usage(ca.get()) & KU_KEY_CERT_SIGN);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(ca.get()), X509_get_issuer_name(ca.get())), 0);

  X509Ptr server = read_cert(files.server_cert);
  ASSERT_TRUE(server);
  EXPECT_EQ(X509_check_ca(server.get()), 0);
  EXPECT_TRUE(X509_get_extended_key_usage(server.get()) & XKU_SSL_SERVER);
  int days = 0;
  int seconds = 0;
  // A null start time measures from now, so 300 to 398 days bounds the lifetime of a freshly made
  // server certificate.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(server.get())), 1);
  EXPECT_GT(days, 300);
  EXPECT_LE(days, 398);
  KeyPtr key = read_key(files.server_key);
  ASSERT_TRUE(key);
  EXPECT_EQ(X509_check_private_key(server.get(), key.get()), 1);

  struct stat info{};
  for (const std::string& path : {dir_ + "/ca.key", files.server_key}) {
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
  ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
  // All group and other permission bits on the state directory must be clear.
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(TlsFilesTest, ValidFilesAreReusedByteForByte) {
  const TlsFiles first = ensure();
  const std::string ca = slurp(first.ca_cert);
  const std::string server = slurp(first.server_cert);
  const std::string key = slurp(first.server_key);
  const TlsFiles second = ensure();
  EXPECT_EQ(second.ca_cert, first.ca_cert);
  EXPECT_EQ(slurp(second.ca_cert), ca);
  EXPECT_EQ(slurp(second.server_cert), server);
  EXPECT_EQ(slurp(second.server_key), key);
}

// Each case builds a fresh set, damages it and runs ensure again; ca_kept says whether the CA
// bytes must survive.
TEST_F(TlsFilesTest, DamagedOrStaleFilesAreReplaced) {
  const struct {
    const char* name;
    bool ca_kept;
    void (*damage)(const std::string& dir);
  } cases[] = {
      {"server certificate garbled", true,
       [](const std::string& dir) { std::ofstream(dir + "/server.pem") << "-----BEGIN CERTIFICATE-----\nxx\n"; }},
      {"server key missing", true, [](const std::string& dir) { fs::remove(dir + "/server.key"); }},
      {"server certificate a day from expiry", true,
       [](const std::string& dir) {
         X509Ptr server = read_cert(dir + "/server.pem");
         KeyPtr ca_key = read_key(dir + "/ca.key");
         // Moves notAfter to one day from now and re-signs with the CA key, so the certificate
         // still verifies and only its near expiry can trigger renewal.
         X509_gmtime_adj(X509_getm_notAfter(server.get()), 86400);
         X509_sign(server.get(), ca_key.get(), EVP_sha256());
         write_cert(dir + "/server.pem", server.get());
       }},
      {"server certificate from another CA", true,
       [](const std::string& dir) {
         // An independent CA in a sibling directory; its valid server pair chains to the wrong CA
         // and so must be replaced.
         const std::string other = dir + "-other";
         TlsFiles files;
         std::string error;
         ASSERT_TRUE(ensure_tls_files(other, files, error));
         fs::copy_file(files.server_cert, dir + "/server.pem", fs::copy_options::overwrite_existing);
         fs::copy_file(files.server_key, dir + "/server.key", fs::copy_options::overwrite_existing);
       }},
      {"CA key missing", false, [](const std::string& dir) { fs::remove(dir + "/ca.key"); }},
      {"CA certificate garbled", false, [](const std::string& dir) { std::ofstream(dir + "/ca.pem") << "junk"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing dir_ each round keeps one case's damage out of the next.
    fs::remove_all(dir_);
    const TlsFiles before = ensure();
    const std::string ca = slurp(before.ca_cert);
    const std::string server = slurp(before.server_cert);
    c.damage(dir_);
    // Read after damage, so the check below shows the server certificate was rewritten rather than
    // left as damaged; when only the key is removed this equals the original.
    const std::string damaged = slurp(before.server_cert);
    const TlsFiles after = ensure();
    // Kept cases need identical CA bytes; the CA cases need new ones.
    EXPECT_EQ(slurp(after.ca_cert) == ca, c.ca_kept);
    EXPECT_NE(slurp(after.server_cert), server);
    EXPECT_NE(slurp(after.server_cert), damaged);
    EXPECT_TRUE(verifies_for(after, "localhost", "127.0.0.1"));
  }
}

TEST_F(TlsFilesTest, UnusableStateDirectoryIsAnError) {
  std::ofstream(root_ + "/file") << "x";
  // An empty path, a regular file and a path below a regular file; each must fail with a message.
  for (const std::string& dir : {std::string(), root_ + "/file", root_ + "/file/below"}) {
    TlsFiles files;
    std::string error;
    EXPECT_FALSE(ensure_tls_files(dir, files, error)) << dir;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace halvox::provider
