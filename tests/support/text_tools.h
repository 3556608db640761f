// Running a command for its output and cutting text into fields.
#pragma once

#include <string>
#include <vector>

namespace halvox::test {

// Standard output of a shell command (empty if it cannot run).
std::string run_command(const std::string& command);

// Fields between separators; an empty last field after a trailing separator
// is kept, except for line breaks, so "a\tb\t" has three fields and "x\ny\n"
// two lines.
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace halvox::test
