// The registry file on disk.
#include "engine/control/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace halvox::com {

namespace {

// Reads errno through strerror, so it must be called before anything else can change errno.
std::string describe_errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Tries mkdir on every prefix that ends before a slash, starting the search at index 1 so the root
// slash is skipped: "/tmp/a/b" tries "/tmp", "/tmp/a", then "/tmp/a/b".
bool make_directories(const std::string& dir, std::string* error) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    // EEXIST is accepted for every prefix, even when that prefix is a regular file, so the final
    // stat is what catches a path that exists but is not a directory.
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      if (error) *error = describe_errno("cannot create", part);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat info;
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (error) *error = "not a directory: " + dir;
    return false;
  }
  return true;
}

// Closes the descriptor (and so drops the lock) however the update ends.
class LockFile {
 public:
  // The lock is taken on a separate file because the registry file itself is replaced by rename; a
  // lock on the old file would not exclude a writer that opens the new one. If open fails, fd_
  // stays negative and lock() returns false.
  explicit LockFile(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
  ~LockFile() {
    if (fd_ >= 0) close(fd_);
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  bool lock() {
    if (fd_ < 0) return false;
    // flock locks belong to the open file description, so two threads that each construct a
    // LockFile also exclude each other; EINTR only retries the wait.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::string default_registry_dir() {
  const char* chosen = std::getenv("HALVOX_COMPONENT_REGISTRY");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  const char* data = std::getenv("XDG_DATA_HOME");
  // Only an absolute path counts, as the XDG rules say.
  if (data != nullptr && data[0] == '/') return std::string(data) + "/halvox";
  const char* home = std::getenv("HOME");
  // When HOME is unset or empty the password database is used; if that also fails the base stays
  // empty and the result is "/.local/share/halvox".
  std::string base = home != nullptr && *home != '\0' ? home : "";
  if (base.empty()) {
    const passwd* entry = getpwuid(getuid());
    if (entry != nullptr && entry->pw_dir != nullptr) base = entry->pw_dir;
  }
  return base + "/.local/share/halvox";
}

std::string registry_file(const std::string& dir) { return dir + "/components.reg"; }

// Reads in 4096-byte chunks, retrying on EINTR, and parses only once the whole file is in memory;
// when parsing fails, *out is left unchanged.
bool load_registry(const std::string& dir, ComponentRegistry* out, std::string* error) {
  const std::string path = registry_file(dir);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *out = ComponentRegistry();
      return true;
    }
    if (error) *error = describe_errno("cannot read", path);
    return false;
  }
  std::string content;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = describe_errno("cannot read", path);
      close(fd);
      return false;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  std::string why;
  std::optional<ComponentRegistry> parsed = ComponentRegistry::parse(content, &why);
  if (!parsed) {
    if (error) *error = path + ": " + why;
    return false;
  }
  *out = std::move(*parsed);
  return true;
}

// The lock is held from the load through the write-back, so each change is applied to the latest
// file; a load failure returns before change runs, leaving an unreadable registry untouched.
bool update_registry(const std::string& dir, const std::function<bool(ComponentRegistry&)>& change,
                     std::string* error) {
  if (!make_directories(dir, error)) return false;
  LockFile lock(dir + "/components.lock");
  if (!lock.lock()) {
    if (error) *error = describe_errno("cannot lock", dir + "/components.lock");
    return false;
  }
  ComponentRegistry registry;
  if (!load_registry(dir, &registry, error)) return false;
  if (!change(registry)) return true;
  return write_file_atomically(registry_file(dir), registry.serialize(), 0644, error);
}

// The temporary is created beside the target so the rename stays on one filesystem and readers see
// either the old file or the new one. mkostemp creates it with mode 0600, which is why fchmod sets
// the requested mode.
bool write_file_atomically(const std::string& path, std::string_view content, mode_t mode, std::string* error) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = describe_errno("cannot create", temporary);
    return false;
  }
  bool ok = fchmod(fd, mode) == 0;
  size_t written = 0;
  while (ok && written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure, so the loop cannot spin without making progress.
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  // Flushed to disk before the rename, so the name never points at content that has not yet been
  // written out.
  ok = ok && fsync(fd) == 0;
  if (!ok && error) *error = describe_errno("cannot write", temporary);
  // A close error is recorded only when nothing failed before it, so the first error message is
  // the one kept.
  if (close(fd) != 0 && ok) {
    ok = false;
    if (error) *error = describe_errno("cannot write", temporary);
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    if (error) *error = describe_errno("cannot replace", path);
  }
  // On any failure the temporary is removed and the target keeps its previous content.
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace halvox::com
