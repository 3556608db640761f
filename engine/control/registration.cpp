// Registration entries of HalvoxLite: type library, classes, categories.
#include "engine/control/registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/base/diag.h"
#include "engine/control/registry_store.h"
#include "engine/control/type_library.h"

namespace halvox::com {

namespace {

// The description value of a category is named after its locale (1033,
// US English, in hexadecimal).
constexpr const char* kCategoryLocale = "409";

// Joins the numbers with a dot: major 1, minor 0 gives "1.0", the value the tests expect under the
// control's Version key.
std::string version_text(const TypeLibraryInfo& library) {
  return std::to_string(library.major) + "." + std::to_string(library.minor);
}

// The help directory is the registry directory itself, and the win32-style "0\linux" subkey
// records where the text listing lives.
void write_type_library(ComponentRegistry& registry, const TypeLibraryInfo& library, const std::string& text_file,
                        const std::string& registry_dir) {
  const std::string key = typelib_key(library.libid, library.major, library.minor);
  registry.set_text(key, "", library.help);
  registry.set_text(key + "\\0\\linux", "", text_file);
  registry.set_text(key + "\\FLAGS", "", "0");
  registry.set_text(key + "\\HELPDIR", "", registry_dir);
  // Both the dispatch and the event interface get a name and a back-pointer to the library id and
  // version, which is what lets a reader find the library from either interface key.
  for (const InterfaceInfo* iface : {&library.dispatch, &library.events}) {
    const std::string interface = interface_key(iface->iid);
    registry.set_text(interface, "", iface->name);
    registry.set_text(interface + "\\TypeLib", "", to_string(library.libid));
    registry.set_text(interface + "\\TypeLib", "Version", version_text(library));
  }
}

// Writes the class key and also the top-level ProgID key with a CLSID back-reference, so the class
// can be looked up in either direction; setting the same values again overwrites rather than
// duplicates them.
void write_class(ComponentRegistry& registry, const CLSID& clsid, std::string_view progid,
                 std::string_view type_name, const std::string& library_path) {
  const std::string key = clsid_key(clsid);
  registry.set_text(key, "", type_name);
  registry.set_text(key + "\\InprocServer32", "", library_path);
  registry.set_text(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  registry.set_text(key + "\\ProgID", "", progid);
  registry.set_text(progid, "", type_name);
  registry.set_text(std::string(progid) + "\\CLSID", "", to_string(clsid));
}

void write_control_class(ComponentRegistry& registry, const TypeLibraryInfo& library,
                         const std::string& library_path) {
  write_class(registry, CLSID_HalvoxLite, kControlProgId, kControlTypeName, library_path);
  const std::string key = clsid_key(CLSID_HalvoxLite);
  registry.create_key(key + "\\Control");
  // The value is the library path followed by ", 1", e.g. "/opt/halvox/lib/libHalvoxLite.so, 1".
  registry.set_text(key + "\\ToolboxBitmap32", "", library_path + ", 1");
  registry.set_text(key + "\\MiscStatus", "", "0");
  registry.set_text(key + "\\MiscStatus\\1", "", std::to_string(kControlMiscStatus));
  registry.set_text(key + "\\TypeLib", "", to_string(library.libid));
  registry.set_text(key + "\\Version", "", version_text(library));
}

// Each category gets its description under the locale-named value, and the control gets an empty
// subkey named after the category id under Implemented Categories.
void write_categories(ComponentRegistry& registry) {
  const struct {
    GUID catid;
    const char* description;
  } categories[] = {
      {CATID_SafeForScripting, "Controls that are safely scriptable"},
      {CATID_SafeForInitializing, "Controls safely initializable from persistent data"},
  };
  for (const auto& category : categories) {
    registry.set_text(category_key(category.catid), kCategoryLocale, category.description);
    registry.create_key(clsid_key(CLSID_HalvoxLite) + "\\Implemented Categories\\" + to_string(category.catid));
  }
}

// Logs the reason and passes the code through, so each failure branch returns in a single
// statement.
HRESULT report(HRESULT code, const std::string& error) {
  diag::warning("component registration: %s\n", error.c_str());
  return code;
}

}  // namespace

// The file name is fixed and does not follow the library's version numbers; e.g. "/tmp/r/halvox"
// gives "/tmp/r/halvox/HalvoxLiteLib-1.0.txt".
std::string type_library_file(const std::string& registry_dir) { return registry_dir + "/HalvoxLiteLib-1.0.txt"; }

// Three separate locked read-modify-write passes run in order; when a later pass fails, the keys
// written by earlier passes stay in the registry.
HRESULT register_halvox_lite(const std::string& registry_dir, const std::string& library_path) {
  const TypeLibraryInfo& library = halvox_lite_type_library();
  const std::string text_file = type_library_file(registry_dir);
  std::string error;
  // The listing goes first: a registry entry must not point at a missing file.
  auto register_library = [&](ComponentRegistry& registry) {
    // Writing the listing inside the update means it happens under the registry lock; returning
    // false makes update_registry skip the write-back, so no entry points at a listing that
    // failed.
    if (!write_file_atomically(text_file, type_library_text(library), 0644, &error)) return false;
    write_type_library(registry, library, text_file, registry_dir);
    return true;
  };
  // A false return from the change makes update_registry return true without writing, so a
  // non-empty error is the only sign that the listing could not be written.
  if (!update_registry(registry_dir, register_library, &error) || !error.empty()) {
    return report(SELFREG_E_TYPELIB, error);
  }
  auto register_classes = [&](ComponentRegistry& registry) {
    write_control_class(registry, library, library_path);
    write_class(registry, CLSID_HalvoxLitePropPage, kPropPageProgId, kPropPageTypeName, library_path);
    return true;
  };
  if (!update_registry(registry_dir, register_classes, &error)) return report(SELFREG_E_CLASS, error);
  auto register_categories = [&](ComponentRegistry& registry) {
    write_categories(registry);
    return true;
  };
  // A failure writing the categories is reported with the same code as a class failure.
  if (!update_registry(registry_dir, register_categories, &error)) return report(SELFREG_E_CLASS, error);
  return S_OK;
}

HRESULT unregister_halvox_lite(const std::string& registry_dir) {
  struct stat info;
  // A registry file that does not exist means nothing was registered, so this returns early
  // without creating the directory; other stat errors fall through and surface in update_registry.
  if (stat(registry_file(registry_dir).c_str(), &info) != 0 && errno == ENOENT) return S_OK;

  const TypeLibraryInfo& library = halvox_lite_type_library();
  std::string error;
  auto remove_library = [&](ComponentRegistry& registry) {
    const std::string key = typelib_key(library.libid, library.major, library.minor);
    registry.delete_tree(key);
    // The library's own key goes with its last version.
    const std::string parent = key.substr(0, key.rfind('\\'));
    if (registry.subkeys(parent).empty()) registry.delete_tree(parent);
    registry.delete_tree(interface_key(library.dispatch.iid));
    registry.delete_tree(interface_key(library.events.iid));
    return true;
  };
  if (!update_registry(registry_dir, remove_library, &error)) return report(SELFREG_E_TYPELIB, error);
  // Runs after the keys are gone, and tolerates ENOENT so that unregistering twice still succeeds.
  if (unlink(type_library_file(registry_dir).c_str()) != 0 && errno != ENOENT) {
    return report(SELFREG_E_TYPELIB, "cannot remove " + type_library_file(registry_dir) + ": " + std::strerror(errno));
  }
  auto remove_classes = [&](ComponentRegistry& registry) {
    // Removes each class key and its top-level ProgID key as whole trees; category keys are not
    // touched here.
    for (const auto& [clsid, progid] : {std::pair{CLSID_HalvoxLite, kControlProgId},
                                        std::pair{CLSID_HalvoxLitePropPage, kPropPageProgId}}) {
      registry.delete_tree(clsid_key(clsid));
      registry.delete_tree(progid);
    }
    return true;
  };
  if (!update_registry(registry_dir, remove_classes, &error)) return report(SELFREG_E_CLASS, error);
  return S_OK;
}

}  // namespace halvox::com
