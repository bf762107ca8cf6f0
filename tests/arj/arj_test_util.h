// Shared by the ARJ engine tests: a fixture with a fresh directory as drive D: (the current
// directory), the arj peer run through the shell, a builder of hand-made archives (for the
// damage and edge cases no peer writes), and the engine read in a scope.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "arj/arj.h"
#include "dos/dos.h"
#include "support/oracle.h"
#include "support/tempdir.h"

namespace arjtest {

using qt::ShellQuote;
using qt::Sh;

class ArjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("DOSDRIVE_D");
    hadDrive_ = old != nullptr;
    if (old) oldDrive_ = old;
    setenv("DOSDRIVE_D", dir_.path().c_str(), 1);
    DosResetForTests();
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
    heapBase_ = DosHeapInUse();
  }
  void TearDown() override {
    DosFailWritesAfter(-1);
    DosFailNthAlloc(0);
    DosSetHeapBudget(0);
    if (hadDrive_)
      setenv("DOSDRIVE_D", oldDrive_.c_str(), 1);
    else
      unsetenv("DOSDRIVE_D");
    DosResetForTests();
  }
  std::string Host(const std::string& rel) const { return dir_ / rel; }
  static Text Dos(const std::string& rel) {
    std::string d = "D:\\" + rel;
    std::replace(d.begin(), d.end(), '/', '\\');
    return Text(d);
  }
  void Put(const std::string& rel, const std::string& bytes) const {
    const auto slash = rel.rfind('/');
    if (slash != std::string::npos) qt::MakeDirs(Host(rel.substr(0, slash)));
    qt::WriteFile(Host(rel), bytes);
  }
  std::string Get(const std::string& rel) const { return qt::ReadFile(Host(rel)); }
  bool Exists(const std::string& rel) const { return qt::PathExists(Host(rel)); }
  // Runs a command in the directory; its exit code.
  int ShellIn(const std::string& rel, const std::string& cmd) const {
    int rc = 0;
    qt::MakeDirs(Host(rel));
    Sh("cd " + ShellQuote(Host(rel)) + " && " + cmd + " >/dev/null 2>&1", &rc);
    return rc;
  }
  // Every regular file below a directory, by its path relative to it.
  std::map<std::string, std::string> Tree(const std::string& rel) const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    const std::string root = Host(rel);
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) files[std::filesystem::relative(it->path(), root).string()] = qt::ReadFile(it->path());
    return files;
  }

  // arj counts an archive of no members as an error ("0 file(s)", exit code 1) and erases one
  // itself; for such an archive (empty) its listing must show no member and no other fault.
  bool PeersTestClean(const std::string& archive, bool empty = false) {
    int a = 0, z = 0, u = 0;
    const std::string arjOut = Sh("arj t -y " + ShellQuote(Host(archive)) + " 2>&1", &a);
    if (empty && a == 1 && arjOut.find("     0 file(s)") != std::string::npos &&
        arjOut.find("Found     1 error(s)!") != std::string::npos)
      a = 0;
    Sh("7zz t " + ShellQuote(Host(archive)) + " >/dev/null 2>&1", &z);
    const std::string out = Sh("lsar -t " + ShellQuote(Host(archive)) + " 2>&1", &u);
    EXPECT_EQ(a, 0) << "arj t";
    EXPECT_EQ(z, 0) << "7zz t";
    EXPECT_EQ(u, 0) << "lsar -t: " << out;
    return a == 0 && z == 0 && u == 0 && out.find("0 failed") != std::string::npos;
  }

  qt::TempDir dir_;
  size_t heapBase_ = 0;

 private:
  bool hadDrive_ = false;
  std::string oldDrive_;
};

// The engine with an archive open and its directory read ("*.*" unless given) for a scope.
struct ReadArchive {
  explicit ReadArchive(const Text& path, const Text& spec = Text("*.*")) {
    InitSpecList(all);
    status = ArjOpen(arc, path);
    if (status != 0) return;
    AddMaskSpec(spec, all);
    status = ArjReadDirectory(arc, dir, all);
  }
  ~ReadArchive() {
    ArjFreeDirectory(dir);
    FreeSpecList(all);
    ArjClose(arc);
  }
  ReadArchive(const ReadArchive&) = delete;
  ReadArchive& operator=(const ReadArchive&) = delete;
  std::vector<const ArjEntry*> Entries() const {
    std::vector<const ArjEntry*> v;
    for (const ArjEntry* e = dir.first; e; e = e->next) v.push_back(e);
    return v;
  }

  ArjEngine arc;
  ArjDirectory dir;
  FileSpecList all;
  uint16_t status = 0;
};

// --- Hand-made archives ---------------------------------------------------------------------

inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// One header: id, size, the basic header, its CRC-32, the extended headers (each with its
// CRC-32) and their end.
inline std::string Header(const std::string& basic, const std::vector<std::string>& extended = {}) {
  std::string h = "\x60\xEA";
  Put16(h, static_cast<uint32_t>(basic.size()));
  h += basic;
  Put32(h, qt::Crc32(basic));
  for (const std::string& x : extended) {
    Put16(h, static_cast<uint32_t>(x.size()));
    h += x;
    Put32(h, qt::Crc32(x));
  }
  Put16(h, 0);
  return h;
}

inline std::string MainHeader(const std::string& name = "TEST.ARJ", const std::string& comment = "",
                              uint8_t flags = 0x10) {
  std::string b;
  b += static_cast<char>(30);
  b += "\x0b\x01";
  b += '\0';  // MS-DOS
  b += static_cast<char>(flags);
  b += '\0';
  b += '\x02';  // the main header's file type
  b += '\0';
  Put32(b, 0x5A210000);  // created
  Put32(b, 0x5A210000);  // modified
  Put32(b, 0);
  Put32(b, 0);
  Put16(b, 0);
  Put16(b, 0);
  b += std::string(2, '\0');
  return b + name + '\0' + comment + '\0';
}

struct Member {
  std::string name;
  std::string data;      // the packed bytes
  uint32_t original = 0;
  uint32_t crc = 0;
  uint8_t method = 0;
  uint8_t flags = 0x10;
  uint8_t fileType = 0;
  uint8_t host = 0;
  uint32_t stamp = 0x5A21633C;  // 2025-01-01 12:25:56 as DOS
  uint16_t mode = 0x20;
  std::vector<std::string> extended;
};

// A stored member of these bytes.
inline Member Stored(const std::string& name, const std::string& data) {
  Member m;
  m.name = name;
  m.data = data;
  m.original = static_cast<uint32_t>(data.size());
  m.crc = qt::Crc32(data);
  return m;
}

inline std::string MemberHeader(const Member& m) {
  std::string b;
  b += static_cast<char>(30);
  b += "\x0b\x01";
  b += static_cast<char>(m.host);
  b += static_cast<char>(m.flags);
  b += static_cast<char>(m.method);
  b += static_cast<char>(m.fileType);
  b += '\0';
  Put32(b, m.stamp);
  Put32(b, static_cast<uint32_t>(m.data.size()));
  Put32(b, m.original);
  Put32(b, m.crc);
  Put16(b, 0);
  Put16(b, m.mode);
  b += std::string(2, '\0');
  return Header(b + m.name + '\0' + '\0', m.extended);
}

inline std::string Archive(const std::vector<Member>& members, const std::string& main = MainHeader()) {
  std::string a = Header(main);
  for (const Member& m : members) a += MemberHeader(m) + m.data;
  return a + std::string("\x60\xEA\0\0", 4);
}

// Bits most significant first, as ARJ's method 4 and the lh5 family read them.
struct BitWriter {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  void Put(int bits, uint32_t v) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = acc << 1 | ((v >> i) & 1);
      if (++n == 8) {
        out += static_cast<char>(acc);
        acc = 0;
        n = 0;
      }
    }
  }
  std::string Done() {
    while (n) Put(1, 0);
    return out;
  }
};

// Method 4's codes, written from their definition: a value v >= 0 in a unary prefix from
// start to stop bits wide.
inline void PutGamma(BitWriter& w, int start, int stop, uint32_t v) {
  int width = start;
  uint32_t pwr = 1u << start;
  while (width < stop && v >= pwr) {
    w.Put(1, 1);
    v -= pwr;
    pwr <<= 1;
    ++width;
  }
  if (width < stop) w.Put(1, 0);
  if (width) w.Put(width, v);
}
inline void FastLiteral(BitWriter& w, uint8_t c) {
  PutGamma(w, 0, 7, 0);
  w.Put(8, c);
}
// A match of len (3 to 256) bytes from back + 1 bytes behind.
inline void FastMatch(BitWriter& w, uint32_t len, uint32_t back) {
  PutGamma(w, 0, 7, len - 2);
  PutGamma(w, 9, 13, back);
}

}  // namespace arjtest
