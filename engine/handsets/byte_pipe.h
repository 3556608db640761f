// A one-byte-per-key pipe between threads whose blocked reader can be woken
// for teardown.
#pragma once

#include <cstdint>

namespace halvox::handsets {

class BytePipe {
 public:
  BytePipe();
  ~BytePipe();
  BytePipe(const BytePipe&) = delete;
  BytePipe& operator=(const BytePipe&) = delete;

  bool ok() const { return read_fd_ >= 0; }
  // Never split and never blocks the writer for long: a full pipe drops the byte.
  bool write_byte(uint8_t value);
  // The next byte, or -1 once wake() was called (and for every later read).
  // With a timeout (milliseconds, -1 = none), -2 when nothing came in time.
  int read_byte(int timeout_ms = -1);
  // Releases every present and future reader.
  void wake();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  int wake_fd_ = -1;  // eventfd
};

}  // namespace halvox::handsets
