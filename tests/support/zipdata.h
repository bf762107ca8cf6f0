// What the ZIP engine tests (the reading side and the add) share: reproducible test data and
// the Info-ZIP oracles' calls. Header-only.
#pragma once

#include <cstdint>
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

}  // namespace qt
