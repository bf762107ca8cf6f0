// What the ZIP engine tests (the reading side and the add) share: reproducible test data and
// the Info-ZIP oracles' calls. Header-only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/oracle.h"

namespace qt {

// xorshift32: the same sequence on every machine.
inline uint32_t NextRandom(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Text-like data: words and CR LF line ends.
inline std::string TextData(size_t n, uint32_t seed) {
  static const char* words[] = {"the ", "board ", "upload ", "caller ", "sysop ", "archive ", "modem ",
                                "node ", "file ", "door ", "\r\n", "of ", "and ", "System/X ", "1996 "};
  std::string b;
  uint32_t s = seed | 1;
  while (b.size() < n) b += words[NextRandom(s) % 15];
  b.resize(n);
  return b;
}

// Binary-like data: bytes of all values, with some structure (an eighth of the bytes repeat the
// byte 300 back), so that deflate finds matches, but no text.
inline std::string BinaryData(size_t n, uint32_t seed) {
  std::string b(n, '\0');
  uint32_t s = seed | 1;
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = NextRandom(s);
    b[i] = static_cast<char>((r & 7) == 0 ? (i > 300 ? b[i - 300] : 0) : static_cast<char>(r >> 8));
  }
  return b;
}

// The lines of s, without their line ends; no empty line for a final line end.
inline std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p < s.size()) {
    size_t nl = s.find('\n', p);
    if (nl == std::string::npos) nl = s.size();
    v.push_back(s.substr(p, nl - p));
    p = nl + 1;
  }
  return v;
}

// unzip -p of one member, its name taken literally (wildcard characters escaped); *ok gets
// whether unzip succeeded.
inline std::string UnzipP(const std::string& archive, const std::string& member, bool* ok = nullptr) {
  std::string pat;
  for (char c : member) {
    if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') pat += '\\';
    pat += c;
  }
  int rc = 0;
  std::string b = Sh("unzip -p " + ShellQuote(archive) + " " + ShellQuote(pat) + " 2>/dev/null", &rc);
  if (ok) *ok = rc == 0;
  return b;
}

// unzip -t; *log gets its output.
inline bool UnzipTestOk(const std::string& archive, std::string* log = nullptr) {
  int rc = 0;
  std::string out = Sh("unzip -t " + ShellQuote(archive) + " 2>&1", &rc);
  if (log) *log = out;
  return rc == 0;
}

// A ZIP bomb of overlapping members, byte by byte: one stored member holding data, and
// `records` central records that all point at its local header, named M0000.BIN, M0001.BIN
// and so on. Every reader that takes the records one by one reads (and writes out) the same
// data once for each.
inline std::string OverlapBomb(const std::string& data, int records) {
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
  };
  const uint32_t crc = Crc32(data);
  const uint32_t size = static_cast<uint32_t>(data.size());
  auto name = [](int i) {
    char n[16];
    std::snprintf(n, sizeof n, "M%04d.BIN", i);
    return std::string(n);
  };
  std::string z = "PK\x03\x04";
  le(z, 10, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0x6000, 2), le(z, 0x2A21, 2);
  le(z, crc, 4), le(z, size, 4), le(z, size, 4), le(z, 9, 2), le(z, 0, 2);
  z += name(0) + data;
  const uint32_t central = static_cast<uint32_t>(z.size());
  for (int i = 0; i < records; ++i) {
    z += "PK\x01\x02";
    le(z, 10, 2), le(z, 10, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0x6000, 2), le(z, 0x2A21, 2);
    le(z, crc, 4), le(z, size, 4), le(z, size, 4), le(z, 9, 2), le(z, 0, 2), le(z, 0, 2);
    le(z, 0, 2), le(z, 0, 2), le(z, 0, 4), le(z, 0, 4);
    z += name(i);
  }
  const uint32_t centralSize = static_cast<uint32_t>(z.size()) - central;
  z += "PK\x05\x06";
  le(z, 0, 2), le(z, 0, 2), le(z, static_cast<uint32_t>(records), 2), le(z, static_cast<uint32_t>(records), 2);
  le(z, centralSize, 4), le(z, central, 4), le(z, 0, 2);
  return z;
}

}  // namespace qt
