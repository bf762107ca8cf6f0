// Shared by the LZH engine tests: a fixture with a fresh directory as drive D: (the current
// directory), archive builders, and the lhasa oracle. The temporary directory, the files and the
// shell come from tests/support.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "support/lh1enc.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lhx_encoder.h"
#include "support/expected.h"
#include "support/oracle.h"
#include "support/tempdir.h"

namespace lzhtest {

using qt::ShellQuote;
using qt::Sh;
using qt::Upper;

inline std::string CorpusDir() { return qt::CorpusPath("lzh"); }

// The engine the tests work their archives in, one archive at a time (the tests of two engines
// at once make their own).
inline LzhEngine& Engine() {
  static LzhEngine engine;
  return engine;
}

// --- The fixture --------------------------------------------------------------------------

// A fresh directory mapped as drive D: and made the current directory; the layer's hooks are
// switched off again after every test, and the engine's archive closed.
class LzhTest : public ::testing::Test {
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
    LzhClose(lzhtest::Engine());
    DosFailWritesAfter(-1);
    DosFailNthAlloc(0);
    DosSetHeapBudget(0);
    if (hadDrive_)
      setenv("DOSDRIVE_D", oldDrive_.c_str(), 1);
    else
      unsetenv("DOSDRIVE_D");
    DosResetForTests();
  }

  // Host path of a name relative to the directory ("a/b" style).
  std::string Host(const std::string& rel) const { return dir_ / rel; }
  // DOS path of the same name on drive D:.
  static Text Dos(const std::string& rel) {
    std::string d = "D:\\" + rel;
    std::replace(d.begin(), d.end(), '/', '\\');
    return Text(d);
  }
  void Put(const std::string& rel, const std::string& bytes) const { qt::WriteFile(Host(rel), bytes); }
  std::string Get(const std::string& rel) const { return qt::ReadFile(Host(rel)); }
  bool Exists(const std::string& rel) const { return qt::PathExists(Host(rel)); }
  void MkDir(const std::string& rel) const { qt::MakeDirs(Host(rel)); }
  void EnterDir(const std::string& rel) const {
    MkDir(rel);
    ASSERT_EQ(DosChangeDir(Dos(rel)), 0);
  }
  // Regular files directly in a directory, by name.
  std::vector<std::string> FilesIn(const std::string& rel) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Host(rel), ec))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Lists and extracts the archive at hostArchive (copied in as ARC.LZH; its members one at a
  // time into OUT) and expects lhasa's listing: the same members, methods and names (a
  // directory entry as lhasa shows it, with a final "/"; a link entry "name|target" as
  // "name -> target"), and from every peer of peers the same bytes for every member that holds
  // data. statuses gives the extraction status expected of a member by its stored name (0 for
  // the rest); directory entries extract with status 0 and write nothing. Names the engine
  // keeps cut to 79 characters are compared as the start of the peer's.
  void ExpectAsPeers(const std::string& hostArchive, const std::vector<std::string>& peers = {"lhasa"},
                     const std::map<std::string, uint16_t>& statuses = {});

  qt::TempDir dir_;
  size_t heapBase_ = 0;

 private:
  bool hadDrive_ = false;
  std::string oldDrive_;
};

// --- Reading through the engine -----------------------------------------------------------

struct Listed {
  std::string method;
  std::string name;
  uint32_t packed = 0, unpacked = 0;
  uint16_t crc = 0;
  uint8_t attr = 0, level = 0, headerSize = 0;
  uint32_t stamp = 0;
};

// The archive opened and its directory read with one specification ("*.*" unless given) for
// the length of a scope: status is the open's when it failed, else the listing's. The
// directory is freed and the archive closed at the end of the scope, also when an assertion
// leaves it early.
struct ReadArchive {
  explicit ReadArchive(const Text& path, const Text& spec = Text("*.*")) {
    InitSpecList(all);
    LzhInitDirectory(dir);
    status = LzhOpen(lzhtest::Engine(), path);
    if (status != 0) return;
    AddMaskSpec(spec, all);
    status = LzhReadDirectory(lzhtest::Engine(), dir, all);
  }
  ~ReadArchive() {
    LzhFreeDirectory(dir);
    FreeSpecList(all);
    LzhClose(lzhtest::Engine());
  }
  ReadArchive(const ReadArchive&) = delete;
  ReadArchive& operator=(const ReadArchive&) = delete;

  FileSpecList all;
  LzhDirectory dir;
  uint16_t status = 0;
};

// Opens, lists with "*.*", frees and closes; the entries read and the listing's status.
inline std::vector<Listed> ListArchive(const Text& path, uint16_t* status) {
  std::vector<Listed> out;
  ReadArchive a(path);
  *status = a.status;
  for (const LzhEntry* e = a.dir.first; e; e = e->next) {
    Listed l;
    l.method.assign(e->header.method, 5);
    l.name = e->header.name.str();
    l.packed = e->header.packedSize;
    l.unpacked = e->header.unpackedSize;
    l.crc = e->header.crc;
    l.attr = e->header.attr;
    l.level = e->header.level;
    l.headerSize = e->header.headerSize;
    l.stamp = static_cast<uint32_t>(e->header.dosDate) << 16 | e->header.dosTime;
    out.push_back(l);
  }
  return out;
}

// One member's extraction on its own.
struct Extracted {
  std::string name;    // as listed
  std::string method;
  uint16_t status = 0;
};

// Opens and lists the archive, then extracts the members one at a time (only that entry
// selected) into the current directory; after each, visit(entry result) runs, then the
// output file is erased. The listing's status goes to *listStatus.
template <typename Visit>
void ExtractEach(const Text& path, uint16_t* listStatus, Visit visit) {
  ReadArchive a(path);
  *listStatus = a.status;
  for (LzhEntry* e = a.dir.first; e; e = e->next) e->selected = 0;
  for (LzhEntry* e = a.dir.first; e; e = e->next) {
    e->selected = 1;
    const uint16_t status = LzhExtractMembers(lzhtest::Engine(), a.dir, 0);
    e->selected = 0;
    Extracted x;
    x.name = e->header.name.str();
    x.method.assign(e->header.method, 5);
    x.status = status;
    visit(x, *e);
    Text out = LzhOutputPath(e->header.name);
    DosSetAttr(out, 0x20);
    DosErase(out);
  }
}

// ExtractEach, with visit seeing only the first member's extraction.
template <typename Visit>
void ExtractFirst(const Text& path, uint16_t* listStatus, Visit visit) {
  bool first = true;
  ExtractEach(path, listStatus, [&](const Extracted& x, const LzhEntry& e) {
    if (first) visit(x, e);
    first = false;
  });
}

inline bool Decodable(const std::string& method) {
  return method == "-lh0-" || method == "-lh1-" || method == "-lh4-" || method == "-lh5-" || method == "-lh6-" ||
         method == "-lh7-";
}

// --- Building archives ----------------------------------------------------------------------

inline uint16_t Crc16(const std::string& s) { return lh1enc::Crc16(s); }

inline void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// Sets the checksum byte of the base header starting at offset at: the low 8 bits of the sum
// of the header-size byte count of bytes from offset 2.
inline void FixChecksum(std::string& arc, size_t at) {
  const size_t hs = static_cast<unsigned char>(arc[at]);
  unsigned sum = 0;
  for (size_t i = at + 2; i < at + 2 + hs; ++i) sum += static_cast<unsigned char>(arc[i]);
  arc[at + 1] = static_cast<char>(sum);
}

struct Member {
  std::string method = "-lh0-";
  std::string name;
  std::string packed;           // the data as stored
  uint32_t unpacked = 0;
  uint16_t crc = 0;
  uint8_t attr = 0x20;
  uint32_t stamp = 0x3C210000;  // 2010-01-01 00:00:00 (levels 0 and 1)
  int level = 0;
  char os = 'M';
  std::string extraBase;        // bytes after the CRC-16 (level 0) or the OS id (level 1)
  std::vector<std::pair<uint8_t, std::string>> ext;  // levels 1 to 3: extended headers in order
  // Levels 2 and 3: the name goes into a file-name header (after a common header with the
  // header CRC, when common is set), then ext; padding bytes end the header.
  uint32_t unixTime = 1262304000;  // 2010-01-01 00:00:00 UTC
  bool common = true;
  std::string commonInfo;       // bytes after the header CRC in the common header (OS/2 LHA)
  std::string padding;
};

inline Member Stored(const std::string& name, const std::string& data, int level = 0) {
  Member m;
  m.name = name;
  m.packed = data;
  m.unpacked = static_cast<uint32_t>(data.size());
  m.crc = Crc16(data);
  m.level = level;
  return m;
}

// A level-2 or level-3 header and the data: the whole header's size in bytes 0-1 (level 2) or
// 24-27 (level 3, whose bytes 0-1 hold 4), a Unix time, the names in extended headers with
// 2-byte (level 2) or 4-byte (level 3) sizes, and the header CRC over every header byte with
// its own field as 0.
inline std::string BuildLevel23(const Member& m) {
  const bool l3 = m.level == 3;
  const size_t w = l3 ? 4 : 2;
  auto putSize = [&](std::string& s, size_t v) {
    if (l3)
      Put32(s, static_cast<uint32_t>(v));
    else
      Put16(s, static_cast<uint32_t>(v));
  };
  std::vector<std::pair<uint8_t, std::string>> ext;
  if (m.common) ext.push_back({0x00, std::string(2, '\0') + m.commonInfo});
  ext.push_back({0x01, m.name});
  ext.insert(ext.end(), m.ext.begin(), m.ext.end());
  std::string h;
  Put16(h, l3 ? 4 : 0);  // level 2: the header size, set below
  h += m.method;
  Put32(h, static_cast<uint32_t>(m.packed.size()));
  Put32(h, m.unpacked);
  Put32(h, m.unixTime);
  h.push_back(static_cast<char>(m.attr));
  h.push_back(static_cast<char>(m.level));
  Put16(h, m.crc);
  h.push_back(m.os);
  if (l3) Put32(h, 0);  // the header size, set below
  putSize(h, ext.empty() ? 0 : 1 + ext[0].second.size() + w);
  size_t crcAt = 0;
  for (size_t i = 0; i < ext.size(); ++i) {
    h.push_back(static_cast<char>(ext[i].first));
    if (ext[i].first == 0x00 && m.common && i == 0) crcAt = h.size();
    h += ext[i].second;
    putSize(h, i + 1 < ext.size() ? 1 + ext[i + 1].second.size() + w : 0);
  }
  h += m.padding;
  if (l3) {
    for (int i = 0; i < 4; ++i) h[24 + i] = static_cast<char>(h.size() >> (8 * i));
  } else {
    h[0] = static_cast<char>(h.size());
    h[1] = static_cast<char>(h.size() >> 8);
  }
  if (m.common) {
    const uint16_t crc = Crc16(h);
    h[crcAt] = static_cast<char>(crc);
    h[crcAt + 1] = static_cast<char>(crc >> 8);
  }
  return h + m.packed;
}

inline std::string Build(const Member& m) {
  if (m.level >= 2) return BuildLevel23(m);
  std::string h;
  const size_t n = m.name.size();
  const size_t hs = (m.level == 0 ? 22 : 25) + n + m.extraBase.size();
  h.push_back(static_cast<char>(hs));
  h.push_back(0);
  h += m.method;
  uint32_t extBytes = 0;
  for (const auto& e : m.ext) extBytes += static_cast<uint32_t>(3 + e.second.size());
  Put32(h, static_cast<uint32_t>(m.packed.size()) + (m.level ? extBytes : 0));
  Put32(h, m.unpacked);
  Put32(h, m.stamp);
  h.push_back(static_cast<char>(m.attr));
  h.push_back(static_cast<char>(m.level));
  h.push_back(static_cast<char>(n));
  h += m.name;
  Put16(h, m.crc);
  if (m.level == 0) {
    h += m.extraBase;
  } else {
    h.push_back(m.os);
    h += m.extraBase;
    Put16(h, m.ext.empty() ? 0 : static_cast<uint32_t>(3 + m.ext[0].second.size()));
  }
  FixChecksum(h, 0);
  for (size_t i = 0; i < m.ext.size() && m.level; ++i) {
    h.push_back(static_cast<char>(m.ext[i].first));
    h += m.ext[i].second;
    Put16(h, i + 1 < m.ext.size() ? static_cast<uint32_t>(3 + m.ext[i + 1].second.size()) : 0);
  }
  return h + m.packed;
}

inline std::string Archive(const std::vector<Member>& members, bool endMarker = true) {
  std::string a;
  for (const auto& m : members) a += Build(m);
  if (endMarker) a.push_back(0);
  return a;
}

// MSB-first bit writer for hand-made lh5 streams: the encoder's own.
using BitWriter = lhxenc::Bits;

// An lh5 block whose three codes each have a single symbol (the count-0 forms), so that
// every code decodes to cSymbol and every position code to pSymbol without using bits.
inline void SingleSymbolBlock(BitWriter& w, unsigned count, unsigned cSymbol, unsigned pSymbol) {
  w.Put(count, 16);
  w.Put(0, 5);  // t-code: count 0 ...
  w.Put(0, 5);  // ... single symbol 0
  w.Put(0, 9);  // c-code: count 0 ...
  w.Put(cSymbol, 9);
  w.Put(0, 4);  // p-code: count 0 ...
  w.Put(pSymbol, 4);
}

// --- The lhasa oracle ----------------------------------------------------------------------

// The names lhasa lists: the text after the method, CRC and 12-character stamp columns.
inline std::vector<std::pair<std::string, std::string>> LhasaList(const std::string& hostArchive) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string text = Sh("lhasa v " + ShellQuote(hostArchive) + " 2>/dev/null");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t m = line.find(" -l");
    if (m == std::string::npos || m + 6 >= line.size() || line[m + 6] != ' ') continue;
    const size_t nameAt = m + 1 + 5 + 1 + 4 + 1 + 12 + 1;
    if (nameAt > line.size()) continue;
    out.emplace_back(line.substr(m + 1, 5), line.substr(nameAt));
  }
  return out;
}

// A stored name as lhasa shows it: "/" for "\", control bytes as "?", "." and ".." resolved
// without climbing above the top; a leading "/" kept when listing, dropped when extracting.
inline std::string LhasaForm(const std::string& name, bool keepRoot) {
  std::string s = name;
  for (char& c : s) {
    if (c == '\\') c = '/';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t slash = s.find('/', start);
    if (slash == std::string::npos) slash = s.size();
    std::string p = s.substr(start, slash - start);
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") {
      parts.push_back(p);
    }
    start = slash + 1;
  }
  std::string r = keepRoot && !s.empty() && s[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) r += (i ? "/" : "") + parts[i];
  return Upper(r);
}

// Every regular file that a peer's command, run in hostDir, extracts there, keyed by its
// upper-cased path.
inline std::map<std::string, std::string> CommandExtract(const std::string& command, const std::string& hostDir) {
  qt::MakeDirs(hostDir);
  Sh("cd " + ShellQuote(hostDir) + " && " + command + " >/dev/null 2>&1");
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(hostDir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->is_symlink()) continue;
    std::string rel = std::filesystem::relative(it->path(), hostDir).string();
    files[Upper(rel)] = qt::ReadFile(it->path().string());
  }
  return files;
}

// What a peer (lhasa or jlha, both take "xfq") extracts from the archive into hostDir.
inline std::map<std::string, std::string> PeerExtract(const std::string& peer, const std::string& hostArchive,
                                                      const std::string& hostDir) {
  return CommandExtract(peer + " xfq " + ShellQuote(hostArchive), hostDir);
}

inline std::map<std::string, std::string> LhasaExtract(const std::string& hostArchive, const std::string& hostDir) {
  return PeerExtract("lhasa", hostArchive, hostDir);
}

// Every regular file a peer extracts from the archive into hostDir, keyed by its upper-cased
// path: lhasa and jlha (xfq), 7zz (x) and unar.
inline std::map<std::string, std::string> PeerFiles(const std::string& peer, const std::string& hostArchive,
                                                    const std::string& hostDir) {
  if (peer == "7zz") return CommandExtract("7zz x -y " + ShellQuote(hostArchive), hostDir);
  if (peer == "unar") return CommandExtract("unar -q -f -D -o . " + ShellQuote(hostArchive), hostDir);
  return PeerExtract(peer, hostArchive, hostDir);
}

// True when lhasa tests every member of the archive clean.
inline bool LhasaTests(const std::string& hostArchive) {
  int rc = 0;
  Sh("lhasa tq " + ShellQuote(hostArchive) + " >/dev/null 2>&1", &rc);
  return rc == 0;
}

}  // namespace lzhtest

namespace lzhtest {

inline void LzhTest::ExpectAsPeers(const std::string& hostArchive, const std::vector<std::string>& peers,
                                   const std::map<std::string, uint16_t>& statuses) {
  Put("ARC.LZH", qt::ReadFile(hostArchive));
  uint16_t status = 1;
  const std::vector<Listed> listed = ListArchive(Dos("ARC.LZH"), &status);
  ASSERT_EQ(status, 0) << hostArchive;
  const auto lhasa = LhasaList(hostArchive);
  ASSERT_EQ(listed.size(), lhasa.size()) << hostArchive;
  auto sameName = [](const std::string& ours, const std::string& theirs) {
    return ours.size() == static_cast<size_t>(kLzhMaxName) ? theirs.compare(0, ours.size(), ours) == 0
                                                            : ours == theirs;
  };
  for (size_t i = 0; i < listed.size(); ++i) {
    const Listed& l = listed[i];
    EXPECT_EQ(l.method, lhasa[i].first) << hostArchive << " member " << i;
    std::string ours = LhasaForm(l.name, true);
    if (l.method == "-lhd-") {
      const size_t bar = l.name.find('|');
      if (bar != std::string::npos) {
        std::string target = l.name.substr(bar + 1);
        std::replace(target.begin(), target.end(), '\\', '/');
        ours = LhasaForm(l.name.substr(0, bar), true) + " -> " + Upper(target);
      } else {
        ours += "/";
      }
    }
    EXPECT_TRUE(sameName(ours, Upper(lhasa[i].second))) << hostArchive << " member " << i << ": " << ours
                                                         << " listed by lhasa as " << lhasa[i].second;
  }
  std::vector<std::map<std::string, std::string>> byPeer;
  for (const std::string& peer : peers) byPeer.push_back(PeerFiles(peer, hostArchive, Host("PEER-" + peer)));
  EnterDir("OUT");
  ExtractEach(Dos("ARC.LZH"), &status, [&](const Extracted& x, const LzhEntry& e) {
    const std::string out = LzhOutputPath(e.header.name).str();
    const auto expected = statuses.find(x.name);
    EXPECT_EQ(x.status, expected == statuses.end() ? 0 : expected->second) << hostArchive << ": " << x.name;
    if (LzhIsDirectoryEntry(e)) {
      EXPECT_TRUE(FilesIn("OUT").empty()) << hostArchive << ": " << x.name;
      return;
    }
    if (x.status != 0) return;
    EXPECT_EQ(FilesIn("OUT"), std::vector<std::string>{out}) << hostArchive << ": " << x.name;
    const std::string got = Get("OUT/" + out);
    EXPECT_EQ(got.size(), e.header.unpackedSize) << hostArchive << ": " << x.name;
    const std::string key = LhasaForm(x.name, false);
    for (size_t p = 0; p < peers.size(); ++p) {
      auto it = byPeer[p].find(key);
      if (it == byPeer[p].end() && key.size() == static_cast<size_t>(kLzhMaxName))
        for (auto f = byPeer[p].begin(); f != byPeer[p].end(); ++f)
          if (sameName(key, f->first)) it = f;
      // Members a peer does not write (a path it cannot create, links in the way, control
      // bytes it spells otherwise): the size and the CRC-16 check stand for the bytes.
      if (it == byPeer[p].end()) continue;
      EXPECT_TRUE(got == it->second) << hostArchive << ": " << x.name << " differs from " << peers[p];
    }
  });
  EXPECT_EQ(DosChangeDir(Text("D:\\")), 0);
  std::filesystem::remove_all(Host("OUT"));
  for (const std::string& peer : peers) std::filesystem::remove_all(Host("PEER-" + peer));
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

}  // namespace lzhtest
