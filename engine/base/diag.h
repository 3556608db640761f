// Diagnostic outputs shared by the protocol, codec and voice layers.
//
// Warnings and errors go to standard error, notes to standard output; none of
// them is ever shown to the user. The registration code appends fixed lines to
// the append-only "debug.txt". Trace points mark steps and produce nothing.
// Nothing written through here may carry a user name, password or number.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace halvox::diag {

enum class Stream { out, err };

// Receives every finished text; the default writes it to stdout or stderr.
using Writer = std::function<void(Stream, std::string_view)>;

// "WARNING: " followed by the text, on standard error.
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text as it is, on standard error (codec failures).
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text as it is, on standard output.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends text and a newline to the diagnostic log, opening and closing the
// file for each entry. A file that cannot be opened loses the entry.
void debug_log(std::string_view text);

// Marks a step of the voice layer; deliberately silent.
inline void trace(const char* /*label*/) {}

// Replaces the writer and returns the previous one (tests capture output).
Writer set_writer(Writer writer);
// The diagnostic log is "debug.txt" in the current directory unless set.
void set_debug_log_path(std::string path);
std::string debug_log_path();
// Restores the default writer and log path.
void reset();

}  // namespace halvox::diag
