// SHA-256 (FIPS 180-4): the digest of a duplicate index's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();
  void Update(const void* bytes, size_t n);
  // The 32-byte digest; the object is spent afterwards.
  void Final(uint8_t out[32]);
  // The digest in 64 lower-case hexadecimal digits.
  std::string HexFinal();

 private:
  void Block(const uint8_t* b);
  uint32_t h_[8];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;  // bytes fed
};

// The digest of a host file's bytes (hex), and its size; false when it can't be read.
bool Sha256OfFile(const std::string& hostPath, std::string* hex, uint64_t* size);
