// The per-user component registry: a tree of keys, each with named values,
// in the layout of the system registry's classes section ("CLSID\{…}",
// ProgIDs, "TypeLib\{…}", "Component Categories\{…}"). Key and value names
// match regardless of letter case, as in that registry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control/guid.h"

namespace halvox::com {

struct IgnoreCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct RegistryValue {
  enum class Kind { text, dword };
  Kind kind = Kind::text;
  std::string text;
  uint32_t dword = 0;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

class ComponentRegistry {
 public:
  // Key paths are names joined by "\"; "" names a key's default value.
  void create_key(std::string_view path);  // and every key above it
  bool key_exists(std::string_view path) const;
  // Removes the key with everything below it; false when there was none.
  bool delete_tree(std::string_view path);
  std::vector<std::string> subkeys(std::string_view path) const;  // direct children, names only

  void set_text(std::string_view path, std::string_view name, std::string_view text);
  void set_dword(std::string_view path, std::string_view name, uint32_t value);
  const RegistryValue* value(std::string_view path, std::string_view name) const;
  // The text value, or nothing when it is missing or not text.
  std::optional<std::string> text(std::string_view path, std::string_view name = "") const;
  size_t key_count() const { return keys_.size(); }

  // The file form, in the style of a registry export:
  //   [CLSID\{…}\InprocServer32]
  //   @="/usr/lib/halvox/libHalvoxLite.so"
  //   "ThreadingModel"="Apartment"
  //   "Flags"=dword:00020191
  std::string serialize() const;
  // Nothing (and *error set) when a line cannot be read.
  static std::optional<ComponentRegistry> parse(std::string_view content, std::string* error);

  friend bool operator==(const ComponentRegistry&, const ComponentRegistry&) = default;

 private:
  using Values = std::map<std::string, RegistryValue, IgnoreCaseLess>;
  std::map<std::string, Values, IgnoreCaseLess> keys_;
};

// Key paths of the entries a component library writes.
std::string clsid_key(const CLSID& clsid);  // "CLSID\{…}"
std::string typelib_key(const GUID& libid, uint16_t major, uint16_t minor);  // "TypeLib\{…}\1.0"
std::string interface_key(const IID& iid);  // "Interface\{…}"
std::string category_key(const GUID& catid);  // "Component Categories\{…}"

// What a host needs to load a class: the library that serves it.
struct RegisteredClass {
  std::string library_path;
  std::string threading_model;
};
std::optional<RegisteredClass> find_class(const ComponentRegistry& registry, const CLSID& clsid);
std::optional<CLSID> find_progid(const ComponentRegistry& registry, std::string_view progid);

}  // namespace halvox::com
