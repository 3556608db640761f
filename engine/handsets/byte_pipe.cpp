// POSIX pipe plus an eventfd that a teardown raises.
#include "engine/handsets/byte_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace halvox::handsets {

BytePipe::BytePipe() {
  int fds[2];
  // On any failure all three descriptors stay -1, ok() is false, and every other method returns
  // early.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  // A reader that stops reading must not stall the key threads.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // The descriptors are kept only after the eventfd exists, so ok() also means a wake channel is
  // present.
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

BytePipe::~BytePipe() {
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool BytePipe::write_byte(uint8_t value) {
  if (write_fd_ < 0) return false;
  ssize_t n;
  do {
    n = write(write_fd_, &value, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

int BytePipe::read_byte(int timeout_ms) {
  if (read_fd_ < 0) return -1;
  pollfd fds[2] = {{read_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    // revents is cleared each round so a stale flag from an EINTR-interrupted pass is not read.
    fds[0].revents = fds[1].revents = 0;
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) return -2;
    // The eventfd is checked before the data and is never read back, so it stays readable: every
    // read after wake() returns -1 even with bytes still queued.
    if (fds[1].revents) return -1;
    if (fds[0].revents & POLLIN) {
      uint8_t value = 0;
      const ssize_t n = read(read_fd_, &value, 1);
      if (n == 1) return value;
      if (n < 0 && errno == EINTR) continue;
      return -1;
    }
    // Hang-up or error on the read end without POLLIN ends the read with -1.
    if (fds[0].revents) return -1;
  }
}

void BytePipe::wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  // Adds one to the eventfd counter; the result is ignored, and EFD_NONBLOCK keeps this call from
  // blocking.
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;
}

}  // namespace halvox::handsets
