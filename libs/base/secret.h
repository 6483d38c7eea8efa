#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <string.h>

namespace fernquill::base {

// Overwrites memory with zeros in a way the optimiser may not drop.
inline void wipe_memory(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

// An allocator whose blocks are zeroed before they are released, so that the
// old buffer of a growing secret does not linger in freed memory.
template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: allocator rebinding

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_memory(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// Text that holds a secret (a password, a passphrase, a token). Its bytes are
// overwritten with zeros whenever the value is discarded or replaced, also when
// it lives in the string's inline buffer. There is deliberately no stream
// output or implicit conversion: reading the text takes an explicit reveal().
class SecretString {
  using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : value_(text.data(), text.size()) {}
  explicit SecretString(const char* text) : SecretString(std::string_view(text)) {}
  // Takes over a plain string and wipes the source.
  explicit SecretString(std::string&& text) : value_(text.data(), text.size()) {
    wipe_memory(text.data(), text.capacity());
    text.clear();
  }

  SecretString(const SecretString& other) : value_(other.value_) {}
  SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { other.clear(); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) assign(other.reveal());
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      clear();
      value_ = std::move(other.value_);
      other.clear();
    }
    return *this;
  }
  ~SecretString() { clear(); }

  std::string_view reveal() const noexcept { return {value_.data(), value_.size()}; }
  // For C interfaces that take a NUL-terminated text.
  const char* c_str() const noexcept { return value_.c_str(); }
  std::size_t size() const noexcept { return value_.size(); }
  bool empty() const noexcept { return value_.empty(); }

  void clear() noexcept {
    wipe_memory(value_.data(), value_.capacity());
    value_.clear();
  }

  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return a.reveal() == b.reveal();
  }

 private:
  void assign(std::string_view text) {
    clear();
    value_.assign(text.data(), text.size());
  }

  Storage value_;
};

// A byte buffer for key material, wiped on release like SecretString.
class SecretBytes {
  using Storage = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : value_(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : value_(bytes.begin(), bytes.end()) {}

  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& other) noexcept : value_(std::move(other.value_)) { other.clear(); }
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      clear();
      value_ = other.value_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      value_ = std::move(other.value_);
      other.clear();
    }
    return *this;
  }
  ~SecretBytes() { clear(); }

  std::span<const std::uint8_t> reveal() const noexcept { return value_; }
  std::span<std::uint8_t> mutable_bytes() noexcept { return value_; }
  std::size_t size() const noexcept { return value_.size(); }
  bool empty() const noexcept { return value_.empty(); }

  void clear() noexcept {
    wipe_memory(value_.data(), value_.capacity());
    value_.clear();
  }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    return a.value_ == b.value_;
  }

 private:
  Storage value_;
};

}  // namespace fernquill::base
