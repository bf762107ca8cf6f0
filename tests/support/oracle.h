// What the engine tests check the engines against, from sources other than the engines: the
// real archives of the corpus, the peer tools run through the shell (unzip, zipinfo, lhasa,
// jlha, python3, ...), and a bitwise CRC-32 of the tests' own. Header-only.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace qt {

#ifdef QUILLET_TEST_DATA
// A file or folder below tests/data/corpus ("zip/PKZ80A1.ZIP", "lzh").
inline std::string CorpusPath(const std::string& rel) { return std::string(QUILLET_TEST_DATA) + "/corpus/" + rel; }
#endif

// s as one word of a POSIX shell command line, taken literally.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs a shell command line (with the test's own environment and standard input) and returns
// its standard output; *rc gets its exit code, -1 when it could not run or a signal ended it.
inline std::string Sh(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (rc) *rc = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The ZIP format's CRC-32 (reflected, polynomial 0xEDB88320), bit by bit: independent of the
// engine's tables. Takes any container of bytes (std::string, std::vector<uint8_t>).
template <typename Bytes>
uint32_t Crc32(const Bytes& b) {
  uint32_t c = 0xFFFFFFFFu;
  for (auto ch : b) {
    c ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

}  // namespace qt
