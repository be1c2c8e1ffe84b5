#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// Where a Bytes keeps its block, as two plain functions.
struct BytesStorage {
  // Makes `data` (nullptr for no block yet), whose first `size` bytes are in use and which holds
  // `capacity` bytes, hold at least `want` bytes, growing or shrinking it. Returns the block,
  // moved or not, with `capacity` set to what it now holds; nullptr when that is refused, and
  // then the old block stays as it was.
  char* (*resize)(char* data, size_t size, size_t& capacity, size_t want);
  // Gives the block back (nullptr: none).
  void (*release)(char* data, size_t capacity);
};

// The C library's heap, grown with realloc, which on Linux moves a large block by remapping
// its pages rather than copying them, so growing never holds the contents twice.
inline char* heapResize(char* data, size_t /*size*/, size_t& capacity, size_t want) {
  void* block = std::realloc(data, want);
  if (block == nullptr) {
    return nullptr;
  }
  capacity = want;
  return static_cast<char*>(block);
}
inline void heapRelease(char* data, size_t /*capacity*/) {
  std::free(data);
}
inline constexpr BytesStorage kHeapStorage{heapResize, heapRelease};

// A block of bytes that grows in place. Git's output is held in one of these, and log lines
// refer to it without a copy. Its block lives on the heap unless it is made with a storage of
// its own (a platform whose realloc copies a growing block gives its reader one); a copy is
// always on the heap.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(const BytesStorage& storage) : storage_(&storage) {}
  Bytes(std::string_view text) { append(text); }  // NOLINT: implicit, like a string
  Bytes(const char* text) : Bytes(std::string_view(text)) {}
  Bytes(const std::string& text) : Bytes(std::string_view(text)) {}
  Bytes(const Bytes& other) : Bytes(other.view()) {}
  Bytes(Bytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        storage_(other.storage_) {}
  Bytes& operator=(Bytes other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(storage_, other.storage_);
    return *this;
  }
  ~Bytes() { storage_->release(data_, capacity_); }

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads like a string
  std::string str() const { return std::string(view()); }

  // Room for at least `count` more bytes after the contents, or nullptr when memory runs out
  // (the contents stay as they are). Fill it, then `commit` what was written.
  char* spare(size_t count) {
    if (capacity_ - size_ >= count) {
      return data_ + size_;
    }
    // Grow by a quarter: growing costs no copy, and an address-space limit is met late. When
    // even that is refused, try for just what was asked. A size past SIZE_MAX (near 4 GiB on a
    // 32-bit machine) would wrap around to a small one, so it is not asked for.
    for (size_t more : {std::max(count, capacity_ / 4), count}) {
      if (more > SIZE_MAX - size_) {
        continue;
      }
      if (char* grown = storage_->resize(data_, size_, capacity_, size_ + more)) {
        data_ = grown;
        return data_ + size_;
      }
    }
    return nullptr;
  }
  size_t spareSize() const { return capacity_ - size_; }
  void commit(size_t count) { size_ += count; }

  bool append(std::string_view text) {
    char* room = spare(text.size());
    if (room == nullptr) {
      return false;
    }
    if (!text.empty()) {
      std::memcpy(room, text.data(), text.size());
    }
    commit(text.size());
    return true;
  }

  // Keeps only the first `count` bytes and gives back the memory behind them.
  void keepFirst(size_t count) {
    if (count >= size_) {
      return;
    }
    size_ = count;
    if (char* shrunk = storage_->resize(data_, size_, capacity_, count > 0 ? count : 1)) {
      data_ = shrunk;
    }
  }

  friend bool operator==(const Bytes& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Bytes& b) { return out << b.view(); }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  const BytesStorage* storage_ = &kHeapStorage;
};
