// Where the per-user component registry lives and how it is read and
// rewritten: under a lock, through a temporary file and a rename, so that a
// reader never sees half a file and two writers never lose each other's keys.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "engine/control/component_registry.h"

namespace halvox::com {

// The directory named by $HALVOX_COMPONENT_REGISTRY when set (tests, the
// demo's per-run registry), else $XDG_DATA_HOME/halvox, else
// ~/.local/share/halvox.
std::string default_registry_dir();

// "<dir>/components.reg".
std::string registry_file(const std::string& dir);

// A missing file reads as an empty registry.
bool load_registry(const std::string& dir, ComponentRegistry* out, std::string* error);

// Reads, lets `change` edit, and writes back (mode 0644: the registry holds
// nothing secret and other programs of the user read it), creating the
// directory when needed. `change` returning false leaves the file alone.
bool update_registry(const std::string& dir, const std::function<bool(ComponentRegistry&)>& change,
                     std::string* error);

// Replaces `path` with `content` in one step.
bool write_file_atomically(const std::string& path, std::string_view content, mode_t mode, std::string* error);

}  // namespace halvox::com
