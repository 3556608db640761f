// Diagnostic outputs: standard streams, the debug log and trace points.
#include "engine/base/diag.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace halvox::diag {
namespace {

constexpr const char* kDefaultLogPath = "debug.txt";

// The default writer flushes each text at once, so messages appear in the order they are emitted.
void write_to_stdio(Stream stream, std::string_view text) {
  std::FILE* file = stream == Stream::err ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

// Process-wide state of the diagnostic outputs.
struct DiagState {
  // Guards both writer and log_path. emit holds this non-recursive mutex while calling the writer,
  // so a writer must not call set_writer, reset or debug_log_path, or it will deadlock.
  std::mutex lock;
  Writer writer = write_to_stdio;
  std::string log_path = kDefaultLogPath;
};

DiagState& state() {
  static DiagState instance;
  return instance;
}

// A va_list can be consumed only once, so a copy is used to measure the length first. The second
// vsnprintf writes its terminating zero onto the string's own terminator. A zero or negative count
// (empty output or an error) gives an empty string.
std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return {};
  std::string text(static_cast<size_t>(needed), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// An empty writer set through set_writer silences every stream.
void emit(Stream stream, std::string_view text) {
  DiagState& s = state();
  std::lock_guard guard(s.lock);
  if (s.writer) s.writer(stream, text);
}

}  // namespace

void warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = "WARNING: " + vformat(format, args);
  va_end(args);
  emit(Stream::err, text);
}

void error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  emit(Stream::err, text);
}

void note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  emit(Stream::out, text);
}

// The path is read under the lock, but the file is written without it. Opening in append mode for
// each entry keeps lines from other writers, and %.*s is used because a string_view need not end
// in a zero.
void debug_log(std::string_view text) {
  std::string path = debug_log_path();
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (!file) return;
  std::fprintf(file, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fclose(file);
}

// Returning the previous writer lets a caller restore it after capturing.
Writer set_writer(Writer writer) {
  DiagState& s = state();
  std::lock_guard guard(s.lock);
  Writer previous = std::move(s.writer);
  s.writer = std::move(writer);
  return previous;
}

void set_debug_log_path(std::string path) {
  DiagState& s = state();
  std::lock_guard guard(s.lock);
  s.log_path = std::move(path);
}

std::string debug_log_path() {
  DiagState& s = state();
  std::lock_guard guard(s.lock);
  return s.log_path;
}

void reset() {
  DiagState& s = state();
  std::lock_guard guard(s.lock);
  s.writer = write_to_stdio;
  s.log_path = kDefaultLogPath;
}

}  // namespace halvox::diag
