#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <openssl/crypto.h>

namespace korvelin {

// Overwrites memory with zeros in a way the compiler does not drop.
inline void wipe(std::span<uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

inline void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Bytes that hold a secret (key material, a plaintext with a token). The
// buffer is wiped when it is dropped or replaced and cannot be copied by
// accident. Its size is fixed, so no reallocation leaves an unwiped copy.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit SecretBuffer(size_t size) : bytes_(size, 0) {}
  ~SecretBuffer() { wipe(bytes_); }

  SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      wipe(bytes_);
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  std::span<uint8_t> span() { return bytes_; }
  std::span<const uint8_t> span() const { return bytes_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  static void wipe(std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace korvelin
