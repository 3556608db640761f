// A byte ring for one reader and one writer on different threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace halvox::voice {

// The size is a power of two. Indices run over twice the size, so a full
// ring (write - read == size) is told apart from an empty one without a
// spare byte; each side publishes only its own index.
class RingBuffer {
 public:
  explicit RingBuffer(uint32_t size) : size_(size), index_mask_(2 * size - 1), data_(size) {}
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  uint32_t size() const { return size_; }
  uint32_t available() const {
    return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire)) & index_mask_;
  }
  uint32_t free_space() const { return size_ - available(); }

  // Writes what fits and returns how much that was.
  uint32_t write(const void* bytes, uint32_t length) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t room = size_ - ((w - read_.load(std::memory_order_acquire)) & index_mask_);
    if (length > room) length = room;
    copy_in(w & (size_ - 1), static_cast<const uint8_t*>(bytes), length);
    write_.store((w + length) & index_mask_, std::memory_order_release);
    return length;
  }

  // Reads up to `length` bytes and returns how many it read.
  uint32_t read(void* bytes, uint32_t length) {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    const uint32_t filled = (write_.load(std::memory_order_acquire) - r) & index_mask_;
    if (length > filled) length = filled;
    copy_out(r & (size_ - 1), static_cast<uint8_t*>(bytes), length);
    read_.store((r + length) & index_mask_, std::memory_order_release);
    return length;
  }

  // Only while neither side runs (streams stopped).
  void reset() {
    read_.store(0, std::memory_order_relaxed);
    write_.store(0, std::memory_order_release);
  }

 private:
  void copy_in(uint32_t at, const uint8_t* from, uint32_t length) {
    if (length == 0) return;
    const uint32_t first = length < size_ - at ? length : size_ - at;
    std::memcpy(data_.data() + at, from, first);
    std::memcpy(data_.data(), from + first, length - first);
  }
  void copy_out(uint32_t at, uint8_t* to, uint32_t length) const {
    if (length == 0) return;
    const uint32_t first = length < size_ - at ? length : size_ - at;
    std::memcpy(to, data_.data() + at, first);
    std::memcpy(to + first, data_.data(), length - first);
  }

  const uint32_t size_;
  const uint32_t index_mask_;
  std::vector<uint8_t> data_;
  std::atomic<uint32_t> read_{0};
  std::atomic<uint32_t> write_{0};
};

}  // namespace halvox::voice
