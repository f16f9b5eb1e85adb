#pragma once
// SHA-256, to tell whether a configuration file is still the one that was shipped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace backend {

class Sha256 {
  public:
    Sha256();
    void update(const void* data, size_t size);
    /// The digest as 64 lowercase hex digits; the object is spent afterwards.
    std::string hex();

  private:
    void block(const unsigned char* p);
    uint32_t h_[8];
    unsigned char buf_[64];
    size_t used_ = 0;
    uint64_t length_ = 0;
};

std::string sha256_hex(std::string_view data);

}  // namespace backend
