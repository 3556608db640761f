// The registry tree and its text form.
#include "engine/control/component_registry.h"

#include <cstdio>
#include <set>

namespace halvox::com {

namespace {

// Only the ASCII letters A to Z are lowered; every other byte, including each byte of a UTF-8
// letter, passes through unchanged, so matching ignores case for ASCII only.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Used to match keys outside the maps, as delete_tree does; it agrees with IgnoreCaseLess, which
// treats these same pairs as equal.
bool same_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "a\b\c" lies under "a\b" and under "a", not under "a\bc".
bool is_below(std::string_view key, std::string_view path) {
  // The empty path stands for the root: every key lies below it, so subkeys("") lists the
  // top-level names.
  if (path.empty()) return true;
  // Checking for the backslash right after the prefix keeps siblings out: for key "a\bc" and path
  // "a\b" that character is 'c', so the answer is false.
  return key.size() > path.size() && key[path.size()] == '\\' && same_ignore_case(key.substr(0, path.size()), path);
}

// Escapes exactly what unquote reads back (backslash, quote, newline), so any text survives
// serialize and parse; a"b is written as "a\"b".
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Reads a quoted text from the front of `line`.
bool unquote(std::string_view& line, std::string& out) {
  // `line` is advanced past the closing quote only on success, so the caller can check what
  // follows; on failure it is left as it was.
  if (line.empty() || line.front() != '"') return false;
  out.clear();
  for (size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      line.remove_prefix(i + 1);
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the final character has nothing to escape.
    if (++i >= line.size()) return false;
    const char escaped = line[i];
    if (escaped == 'n') {
      out += '\n';
    } else if (escaped == '\\' || escaped == '"') {
      out += escaped;
    } else {
      // Any other escape, such as \q, makes the line unreadable.
      return false;
    }
  }
  // The text ended without a closing quote, for example at the end of the line.
  return false;
}

// A value line is @ (the default value, stored under the empty name) or a quoted name, then '=',
// then either dword: with eight hex digits or one quoted text with nothing after it.
bool parse_value(std::string_view line, std::string& name, RegistryValue& value) {
  if (line.starts_with("@")) {
    name.clear();
    line.remove_prefix(1);
  } else if (!unquote(line, name)) {
    return false;
  }
  if (line.empty() || line.front() != '=') return false;
  line.remove_prefix(1);
  if (line.starts_with("dword:")) {
    line.remove_prefix(6);
    // Exactly eight digits, the width serialize writes, so "dword:123" is refused.
    if (line.size() != 8) return false;
    uint32_t number = 0;
    for (char c : line) {
      const char l = lower(c);
      int digit = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
      if (digit < 0) return false;
      // Four bits per digit: eight digits fill 32 bits exactly, so nothing is lost; "00020191"
      // gives 0x20191.
      number = number << 4 | static_cast<uint32_t>(digit);
    }
    value = RegistryValue{RegistryValue::Kind::dword, {}, number};
    return true;
  }
  std::string text;
  // Anything after the closing quote, such as " trailing", makes the line unreadable.
  if (!unquote(line, text) || !line.empty()) return false;
  value = RegistryValue{RegistryValue::Kind::text, std::move(text), 0};
  return true;
}

// Names joined by single backslashes, none of them empty.
bool valid_path(std::string_view path) {
  // A leading, trailing or doubled backslash would mean an empty name: "\Key", "Key\" and
  // "Key\\Sub" are all refused.
  return !path.empty() && path.front() != '\\' && path.back() != '\\' &&
         path.find("\\\\") == std::string_view::npos;
}

}  // namespace

// Compares the lowered bytes as unsigned, so bytes above 127 sort after ASCII; when one name is a
// prefix of the other, the shorter sorts first. Because the comparator is transparent, the maps
// can be searched with a string_view.
bool IgnoreCaseLess::operator()(std::string_view a, std::string_view b) const {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const char x = lower(a[i]);
    const char y = lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

void ComponentRegistry::create_key(std::string_view path) {
  for (size_t end = path.find('\\'); end != std::string_view::npos; end = path.find('\\', end + 1)) {
    keys_.try_emplace(std::string(path.substr(0, end)));
  }
  keys_.try_emplace(std::string(path));
}

bool ComponentRegistry::key_exists(std::string_view path) const { return keys_.find(path) != keys_.end(); }

bool ComponentRegistry::delete_tree(std::string_view path) {
  if (!key_exists(path)) return false;
  // Every key is checked; erase hands back the next iterator, so the walk goes on after a removal.
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (same_ignore_case(it->first, path) || is_below(it->first, path)) {
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

// Takes the first name after `path` from every key below it. The set, ordered ignoring case,
// merges the names that come from deeper keys: "CLSID\{A}" and "CLSID\{A}\X" both give "{A}".
std::vector<std::string> ComponentRegistry::subkeys(std::string_view path) const {
  std::set<std::string, IgnoreCaseLess> names;
  for (const auto& [key, values] : keys_) {
    if (!is_below(key, path)) continue;
    // For the root there is no separator to skip; otherwise the path and its backslash are
    // skipped.
    std::string_view rest = std::string_view(key).substr(path.empty() ? 0 : path.size() + 1);
    names.emplace(rest.substr(0, rest.find('\\')));
  }
  return {names.begin(), names.end()};
}

void ComponentRegistry::set_text(std::string_view path, std::string_view name, std::string_view text) {
  create_key(path);
  // create_key has just made the key, so find cannot miss. A value with the same name in any
  // letter case is replaced, whichever kind it had.
  keys_.find(path)->second[std::string(name)] = RegistryValue{RegistryValue::Kind::text, std::string(text), 0};
}

void ComponentRegistry::set_dword(std::string_view path, std::string_view name, uint32_t value) {
  create_key(path);
  keys_.find(path)->second[std::string(name)] = RegistryValue{RegistryValue::Kind::dword, {}, value};
}

// Returns null both for a missing key and for a missing name.
const RegistryValue* ComponentRegistry::value(std::string_view path, std::string_view name) const {
  const auto key = keys_.find(path);
  if (key == keys_.end()) return nullptr;
  const auto found = key->second.find(name);
  return found == key->second.end() ? nullptr : &found->second;
}

std::optional<std::string> ComponentRegistry::text(std::string_view path, std::string_view name) const {
  const RegistryValue* found = value(path, name);
  // A dword stored under the name counts as missing here.
  if (found == nullptr || found->kind != RegistryValue::Kind::text) return std::nullopt;
  return found->text;
}

// Keys are written in case-insensitive order. A key without values still gets its header, so empty
// keys survive a round trip.
std::string ComponentRegistry::serialize() const {
  std::string out = "; Halvox component registry: the classes, type libraries and categories\n"
                    "; registered for this user, written as component libraries register themselves.\n";
  for (const auto& [key, values] : keys_) {
    out += "\n[" + key + "]\n";
    for (const auto& [name, value] : values) {
      out += name.empty() ? "@" : quote(name);
      if (value.kind == RegistryValue::Kind::dword) {
        char number[16];
        // Eight lower-case hex digits, the form parse_value requires: 0x20191 is written as
        // "00020191".
        std::snprintf(number, sizeof number, "%08x", value.dword);
        out += "=dword:" + std::string(number) + "\n";
      } else {
        out += "=" + quote(value.text) + "\n";
      }
    }
  }
  return out;
}

std::optional<ComponentRegistry> ComponentRegistry::parse(std::string_view content, std::string* error) {
  ComponentRegistry registry;
  std::string current;
  // Comment and blank lines are counted too, so the error names the line as it stands in the file.
  int line_number = 0;
  auto refuse = [&]() -> std::optional<ComponentRegistry> {
    if (error != nullptr) *error = "unreadable line " + std::to_string(line_number);
    return std::nullopt;
  };
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // A last line with no newline is read as well; npos empties `content`, which ends the loop.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    ++line_number;
    // Accepts files with CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // "[]" is too short, and "[Key" has no closing bracket.
      if (line.size() < 3 || line.back() != ']') return refuse();
      current = std::string(line.substr(1, line.size() - 2));
      if (!valid_path(current)) return refuse();
      // A header creates its key and every key above it, even when no values follow.
      registry.create_key(current);
      continue;
    }
    std::string name;
    RegistryValue value;
    // A value before the first key belongs nowhere.
    if (current.empty() || !parse_value(line, name, value)) return refuse();
    // The key was created at its header, so find cannot miss; a name repeated in the same key
    // keeps its last value.
    registry.keys_.find(current)->second[name] = std::move(value);
  }
  return registry;
}

std::string clsid_key(const CLSID& clsid) { return "CLSID\\" + to_string(clsid); }

std::string typelib_key(const GUID& libid, uint16_t major, uint16_t minor) {
  return "TypeLib\\" + to_string(libid) + "\\" + std::to_string(major) + "." + std::to_string(minor);
}

std::string interface_key(const IID& iid) { return "Interface\\" + to_string(iid); }

std::string category_key(const GUID& catid) { return "Component Categories\\" + to_string(catid); }

std::optional<RegisteredClass> find_class(const ComponentRegistry& registry, const CLSID& clsid) {
  // The library path is the default value of the class's InprocServer32 key.
  const std::string server = clsid_key(clsid) + "\\InprocServer32";
  std::optional<std::string> path = registry.text(server);
  // An empty path counts as not registered.
  if (!path || path->empty()) return std::nullopt;
  // A missing ThreadingModel becomes the empty text.
  return RegisteredClass{*path, registry.text(server, "ThreadingModel").value_or("")};
}

std::optional<CLSID> find_progid(const ComponentRegistry& registry, std::string_view progid) {
  // A backslash would reach a deeper key: "Vendor.Thing.1\CLSID" would read
  // "Vendor.Thing.1\CLSID\CLSID".
  if (progid.empty() || progid.find('\\') != std::string_view::npos) return std::nullopt;
  const std::optional<std::string> clsid = registry.text(std::string(progid) + "\\CLSID");
  if (!clsid) return std::nullopt;
  return parse_guid(*clsid);
}

}  // namespace halvox::com
