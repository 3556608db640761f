// Running a command for its output and cutting text into fields.
#include "tests/support/text_tools.h"

#include <cstdio>
#include <memory>
#include <sstream>

namespace halvox::test {

// Reads the pipe in 4096-byte chunks until end of file; pclose runs when `pipe` goes, and the exit
// status is discarded.
std::string run_command(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline yields no field after a trailing separator ("a\tb\t" gives "a", "b"), so the empty one
  // is added back; empty text gives no fields.
  if (!text.empty() && text.back() == separator && separator != '\n') parts.emplace_back();
  return parts;
}

}  // namespace halvox::test
