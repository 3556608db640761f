// halvox-regsvr: registers (or with -u unregisters) a component library for
// the current user by calling its own DllRegisterServer/DllUnregisterServer.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/control/com_base.h"
#include "engine/control/host_loader.h"
#include "engine/control/registry_store.h"

using namespace halvox::com;

int main(int argc, char** argv) {
  bool unregister = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (library == nullptr && argv[i][0] != '-') {
      library = argv[i];
    } else {
      library = nullptr;
      break;
    }
  }
  if (library == nullptr) {
    std::fprintf(stderr, "usage: halvox-regsvr [-u] path/to/libHalvoxLite.so\n");
    return 2;
  }
  // The library records the path it was loaded from; make it absolute.
  char resolved[PATH_MAX];
  if (realpath(library, resolved) == nullptr) {
    std::fprintf(stderr, "halvox-regsvr: %s: %s\n", library, std::strerror(errno));
    return 1;
  }
  void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "halvox-regsvr: cannot load %s: %s\n", resolved, dlerror());
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto function = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
  if (function == nullptr) {
    std::fprintf(stderr, "halvox-regsvr: %s has no %s\n", resolved, entry);
    return 1;
  }
  const HRESULT hr = function();
  const std::string where = registry_file(default_registry_dir());
  if (failed(hr)) {
    std::fprintf(stderr, "halvox-regsvr: %s failed: %s (registry %s)\n", entry, halvox::host::hresult_text(hr).c_str(),
                 where.c_str());
  } else {
    std::printf("%s %s in %s\n", unregister ? "unregistered" : "registered", resolved, where.c_str());
  }
  // Not unloaded: the process ends here, and libraries below the engine
  // leave memory behind when unloaded early.
  return failed(hr) ? 1 : 0;
}
