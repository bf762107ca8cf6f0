// Helpers of the pass tests: a scratch drive D: for the functions, the local screen captured,
// archives made by the peers (Info-ZIP zip, jlha) from files written here, their member lists
// and tests as the peers give them, and the result lines written out from their description.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dos/console.h"
#include "dos/dos.h"
#include "support/env.h"
#include "support/oracle.h"
#include "support/tempdir.h"

namespace pt {

using qt::ShellQuote;
using qt::Sh;

// --- Expected lines, from their layout ------------------------------------------------------

inline std::string Dots(int n) { return std::string(static_cast<size_t>(n), '.'); }
inline std::string Left(const std::string& s, size_t w) { return s.size() >= w ? s.substr(0, w) : s + std::string(w - s.size(), ' '); }
inline std::string Right(const std::string& s, size_t w) { return s.size() >= w ? s.substr(0, w) : std::string(w - s.size(), ' ') + s; }

// The part after the last backslash.
inline std::string AfterBackslash(const std::string& s) {
  size_t p = s.rfind('\\');
  return p == std::string::npos ? s : s.substr(p + 1);
}

inline std::string Unwanted(const std::string& name) {
  return "[" + Left(AfterBackslash(name), 12) + "] " + Dots(45) + " [UNWANTED!]";
}
inline std::string Deleted(const std::string& name, int share) {
  return "[" + Left(name, 12) + "] " + Dots(34) + " [" + Right(std::to_string(share), 3) + "% ASCII, DELETED!]";
}
inline std::string Logged(const std::string& name, int share) {
  return "[" + Left(name, 12) + "] " + Dots(35) + " [" + Right(std::to_string(share), 3) + "% ASCII, LOGGED!]";
}
inline std::string UnwantedKept(const std::string& name) {
  return "[" + Left(AfterBackslash(name), 12) + "] " + Dots(32) + " [UNWANTED, NOT DELETED!]";
}
inline std::string NotDeleted(const std::string& name, int share) {
  return "[" + Left(name, 12) + "] " + Dots(30) + " [" + Right(std::to_string(share), 3) + "% ASCII, NOT DELETED!]";
}
inline std::string NameTaken(const std::string& name) {
  return "[" + Left(name, 12) + "] " + Dots(30) + " [NAME TAKEN, NOT WEIGHED!]";
}
inline std::string Added(const std::string& copyName) {
  return "[" + Left(AfterBackslash(copyName), 12) + "] " + Dots(48) + " [ADDED!]";
}
inline std::string NotAdded(const std::string& copyName) {
  return "[" + Left(AfterBackslash(copyName), 12) + "] " + Dots(44) + " [NOT ADDED!]";
}
// The line a run shows on the local screen only, after a line that says NOT DELETED or NOT
// ADDED: why, and where.
inline std::string Reason(const std::string& cause, const std::string& hostPath) {
  return "  reason: " + cause + ": " + hostPath;
}
inline std::string DosCause(const std::string& words, int code) {
  return words + " (DOS error " + std::to_string(code) + ")";
}
inline const std::string kAccessDenied = "access denied (DOS error 5)";
inline const std::string kDiskFull = "write failed (the disk is full) (DOS error 101)";
inline std::string EngineCause(int status) {
  return "the engine could not finish (engine status " + std::to_string(status) + ", see quilarc --help)";
}
// A member not deleted although no rewrite failed: its data shared with a member that stays,
// or the weighing cut short.
inline std::string SharesDataReason(const std::string& hostPath) {
  return "  reason: " + hostPath +
         ": the archive's directory gives its data to a member that stays as well, which would go with it";
}
inline std::string CutShortReason(const std::string& hostPath) {
  return "  reason: " + hostPath + ": the weighing stopped at its limit (WEIGH_LIMIT), and a pass cut short deletes nothing";
}
inline std::string AlreadyAdded(const std::string& memberName) {
  return "[" + Left(AfterBackslash(memberName), 12) + "] " + Dots(40) + " [ALREADY ADDED!]";
}
inline std::string LogLine(bool deleted, const std::string& upload, const std::string& member, int share) {
  return std::string(deleted ? "! " : "? ") + Left(upload, 12) + " " + Left(member, 12) + " " + std::to_string(share) +
         "% Ascii";
}

// The CRC-32 of the ZIP format, bit by bit (the engines' table-driven one is what is tested).
inline uint32_t Crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}
// A strip list's signature line of the bytes: "=SIZE:CRC", and " ; " and the comment if any.
inline std::string SigLine(const std::string& bytes, const std::string& comment = "") {
  char head[40];
  std::snprintf(head, sizeof head, "=%zu:%08X", bytes.size(), static_cast<unsigned>(Crc32(bytes)));
  return comment.empty() ? std::string(head) : std::string(head) + " ; " + comment;
}

using qt::EnvVar;
using qt::RealPath;

// Drive D: is a fresh scratch tree and the current drive, at its root; the layer's state is read
// again for every test.
class DriveTest : public ::testing::Test {
 protected:
  DriveTest() : root_(RealPath(dir_.path())), drive_("DOSDRIVE_D", root_.c_str()) {
    DosResetForTests();
    EXPECT_EQ(DosChangeDir(Text("D:\\")), 0);
  }
  ~DriveTest() override {
    DosFailWritesAfter(-1);
    DosResetForTests();
  }
  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
  void Put(const std::string& rel, const std::string& bytes) const { qt::WriteFile(Host(rel), bytes); }
  std::string Get(const std::string& rel) const { return qt::ReadFile(Host(rel)); }
  bool Exists(const std::string& rel) const { return qt::PathExists(Host(rel)); }
  void MkDir(const std::string& rel) const { qt::MakeDirs(Host(rel)); }

  qt::TempDir dir_;
  std::string root_;
  EnvVar drive_;
};

// What fn writes to the local screen (standard output), as bytes.
inline std::string Screen(const std::function<void()>& fn) {
  std::fflush(stdout);
  char name[] = "/tmp/quillet-screen-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  int saved = dup(1);
  dup2(fd, 1);
  ConResetForTests();  // the screen is a file now: bytes go out unchanged
  fn();
  ConFlush();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  ConResetForTests();
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// Lines joined with CR LF, each ended by one.
inline std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// --- Archives made by the peers ---------------------------------------------------------------

using Files = std::vector<std::pair<std::string, std::string>>;  // stored name (with "/"), bytes

inline void WriteFiles(const std::string& dir, const Files& files) {
  for (const auto& [name, bytes] : files) qt::WriteFile(dir + "/" + name, bytes);
}

inline std::string NameList(const Files& files) {
  std::string list;
  for (const auto& f : files) list += " " + ShellQuote(f.first);
  return list;
}

// Info-ZIP zip, in a scratch source directory below dir, names taken literally (no wildcards),
// no extra fields; the archive's host path.
inline std::string MakeZip(const std::string& dir, const std::string& archive, const Files& files) {
  const std::string src = dir + "/zipsrc";
  Sh("rm -rf " + ShellQuote(src));
  WriteFiles(src, files);
  int rc = 0;
  Sh("cd " + ShellQuote(src) + " && zip -q -X -nw " + ShellQuote(dir + "/" + archive) + NameList(files) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << "zip failed";
  Sh("rm -rf " + ShellQuote(src));
  return dir + "/" + archive;
}

// jlha, level 1 headers (lh5, or lh0 for what does not shrink).
inline std::string MakeLzh(const std::string& dir, const std::string& archive, const Files& files) {
  const std::string src = dir + "/lzhsrc";
  Sh("rm -rf " + ShellQuote(src));
  WriteFiles(src, files);
  int rc = 0;
  Sh("cd " + ShellQuote(src) + " && jlha c1q " + ShellQuote(dir + "/" + archive) + NameList(files) + " >/dev/null 2>&1",
     &rc);
  EXPECT_EQ(rc, 0) << "jlha failed";
  Sh("rm -rf " + ShellQuote(src));
  return dir + "/" + archive;
}

// arj, method 1.
inline std::string MakeArj(const std::string& dir, const std::string& archive, const Files& files) {
  const std::string src = dir + "/arjsrc";
  Sh("rm -rf " + ShellQuote(src));
  WriteFiles(src, files);
  int rc = 0;
  Sh("cd " + ShellQuote(src) + " && arj a -y -m1 " + ShellQuote(dir + "/made-by-arj.arj") + NameList(files) +
         " >/dev/null 2>&1",
     &rc);
  EXPECT_EQ(rc, 0) << "arj failed";
  Sh("rm -rf " + ShellQuote(src));
  Sh("mv " + ShellQuote(dir + "/made-by-arj.arj") + " " + ShellQuote(dir + "/" + archive));
  return dir + "/" + archive;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// The member names as the peers list them (directories with "/").
inline std::vector<std::string> ZipNames(const std::string& archive) {
  return Lines(Sh("python3 -c 'import sys,zipfile; [print(n) for n in zipfile.ZipFile(sys.argv[1]).namelist()]' " +
                  ShellQuote(archive) + " 2>/dev/null"));
}
// LZH archives go to 7zz told the format (-tlzh). A peer that guesses the format from the
// first bytes (lsar, unar) takes an LZH archive whose first header is 31 bytes long and sums to
// 0xA1 for a gzip file (bytes 1F A1): the checksum covers the time stamp, so one file time in
// 256 makes such an archive of a 6-character name, and the listing fails on a sound archive.
// A listing that fails ends with a line saying so, which is no member's name. The end marker
// alone is an archive of no members, which 7zz does not open.
inline bool LzhEndMarkerOnly(const std::string& archive) { return qt::ReadFile(archive) == std::string(1, '\0'); }
inline std::vector<std::string> LzhNames(const std::string& archive) {
  if (LzhEndMarkerOnly(archive)) return {};
  int rc = 0;
  std::vector<std::string> names;
  for (const std::string& l : Lines(Sh("7zz l -tlzh -slt -ba " + ShellQuote(archive) + " 2>/dev/null", &rc)))
    if (l.rfind("Path = ", 0) == 0) names.push_back(l.substr(7));
  if (rc != 0) names.push_back("<7zz failed to list the archive: exit " + std::to_string(rc) + ">");
  return names;
}

inline std::vector<std::string> ArjNames(const std::string& archive) {
  std::vector<std::string> names = Lines(Sh("lsar " + ShellQuote(archive) + " 2>/dev/null"));
  if (!names.empty()) names.erase(names.begin());  // "<archive>: ARJ"
  return names;
}
// arj tests only a name ending in ".arj": a copy under such a name is tested.
inline bool ArjTestsClean(const std::string& archive) {
  const std::string copy = archive + ".check.arj";
  int rc = 0;
  Sh("cp " + ShellQuote(archive) + " " + ShellQuote(copy) + " && arj t -y " + ShellQuote(copy) + " >/dev/null 2>&1",
     &rc);
  Sh("rm -f " + ShellQuote(copy));
  return rc == 0;
}

inline bool ZipTestsClean(const std::string& archive) {
  int rc = 0;
  Sh("unzip -tqq " + ShellQuote(archive) + " >/dev/null 2>&1", &rc);
  return rc == 0;
}
inline bool LzhTestsClean(const std::string& archive) {
  int rc = 0;
  std::string out = Sh("lhasa -t " + ShellQuote(archive) + " 2>&1", &rc);
  return rc == 0 && out.find("rror") == std::string::npos;
}

// A member's bytes as a peer gives them (Python's zipfile: names are taken literally, where
// unzip would take "*" and "?" as patterns).
inline std::string ZipMember(const std::string& archive, const std::string& name) {
  return Sh("python3 -c 'import sys,zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' " +
            ShellQuote(archive) + " " + ShellQuote(name) + " 2>/dev/null");
}
// Every member of a ZIP archive with its bytes, as Python's zipfile reads them.
inline std::vector<std::pair<std::string, std::string>> ZipMembers(const std::string& archive) {
  const std::vector<std::string> lines = Lines(
      Sh("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
         "[print(n + chr(9) + z.read(n).hex()) for n in z.namelist()]' " +
         ShellQuote(archive) + " 2>/dev/null"));
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& l : lines) {
    const size_t tab = l.rfind('\t');
    if (tab == std::string::npos) continue;
    std::string bytes;
    for (size_t i = tab + 1; i + 1 < l.size(); i += 2) bytes += static_cast<char>(std::stoi(l.substr(i, 2), nullptr, 16));
    out.emplace_back(l.substr(0, tab), bytes);
  }
  return out;
}
// Every member of an LZH archive as 7zz extracts it (told the format, as for LzhNames; it
// checks each member's CRC-16), by name with "/".
inline std::vector<std::pair<std::string, std::string>> LzhMembers(const std::string& archive, const std::string& scratch) {
  Sh("rm -rf " + ShellQuote(scratch) + " && mkdir -p " + ShellQuote(scratch) + " && 7zz x -tlzh -y -o" +
     ShellQuote(scratch) + " " + ShellQuote(archive) + " >/dev/null 2>&1");
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& n : LzhNames(archive)) out.emplace_back(n, qt::ReadFile(scratch + "/" + n));
  Sh("rm -rf " + ShellQuote(scratch));
  return out;
}

inline std::vector<std::string> Names(const Files& files) {
  std::vector<std::string> n;
  for (const auto& f : files) n.push_back(f.first);
  return n;
}

// Byte surgery on the first member of a ZIP archive made by a peer, for damage no archiver
// makes on request. Its local header is at 0, its central header where the end record says the
// directory starts. Offsets of the format: local header method 8, CRC 14, sizes 18 and 22,
// name 30; central header method 10, CRC 16, sizes 20 and 24, name 46.
struct FirstZipMember {
  std::string& zip;
  size_t central = 0;
  explicit FirstZipMember(std::string& z) : zip(z) {
    const size_t end = z.rfind("PK\x05\x06");
    central = end == std::string::npos ? 0 : Get32(end + 16);
  }
  uint32_t Get32(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(zip[at + static_cast<size_t>(i)]);
    return v;
  }
  void Put(size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) zip[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  }
  void Method(uint16_t m) {
    Put(8, m, 2);
    Put(central + 10, m, 2);
  }
  void Crc(uint32_t c) {
    Put(14, c, 4);
    Put(central + 16, c, 4);
  }
  void UncompressedSize(uint32_t n) {
    Put(22, n, 4);
    Put(central + 24, n, 4);
  }
  void Sizes(uint32_t compressed, uint32_t uncompressed) {
    Put(18, compressed, 4);
    Put(central + 20, compressed, 4);
    UncompressedSize(uncompressed);
  }
  void NameByte(size_t i, char c) {
    zip[30 + i] = c;
    zip[central + 46 + i] = c;
  }
};

// Bytes of known printable share: letters, with CR LF after every 20 of them (not counted), and
// then NUL bytes up to the share's complement: printable p of every 100 counted bytes.
inline std::string ShareBytes(int percent, int hundreds = 1) {
  std::string s;
  for (int h = 0; h < hundreds; ++h) {
    for (int i = 0; i < percent; ++i) {
      s += static_cast<char>('A' + i % 26);
      if (i % 20 == 19) s += "\r\n";
    }
    s += std::string(static_cast<size_t>(100 - percent), '\0');
  }
  return s;
}

}  // namespace pt
