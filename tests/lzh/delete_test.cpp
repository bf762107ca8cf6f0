// Deleting members: the archive is rewritten next to itself and swapped in; on any failure
// it stays exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

// The member names listed by the engine.
std::vector<std::string> Names(const Text& path, uint16_t* status) {
  std::vector<std::string> names;
  for (const Listed& l : ListArchive(path, status)) names.push_back(l.name);
  return names;
}

class DeleteTest : public LzhTest {
 protected:
  // No temporary file of the rewrite is left next to the archive.
  void ExpectNoTemporaries(const std::string& stem = "ARC") {
    EXPECT_FALSE(Exists(stem + ".)1(")) << stem;
    EXPECT_FALSE(Exists(stem + ".)2(")) << stem;
  }
  void Delete(const std::string& archive, const std::string& name) {
    ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos(archive)), 0);
    status_ = LzhDeleteMembers(lzhtest::Engine(), Text(name));
    LzhClose(lzhtest::Engine());
  }
  uint16_t status_ = 0;
};

// Real archives of every header layout: each member deleted on its own leaves an archive that
// lhasa tests clean, with the other members in order and their bytes unchanged.
TEST_F(DeleteTest, EachMemberOfRealArchives) {
  const char* archives[] = {"LH5.LZH", "LH113.LZH", "LH0.LZH", "lh2_222/eas.lzh", "lh2_222/easubdir.lzh",
                            "lha213/subdir.lzh", "regression/multiple.lzh", "regression/dotdot.lzh",
                            "regression/symlink2.lzh"};
  for (const char* rel : archives) {
    SCOPED_TRACE(rel);
    const std::string original = qt::ReadFile(CorpusDir() + "/" + rel);
    Put("ORIG.LZH", original);
    uint16_t status = 1;
    const std::vector<Listed> members = ListArchive(Dos("ORIG.LZH"), &status);
    ASSERT_EQ(status, 0);
    std::filesystem::remove_all(Host("BEFORE"));
    auto before = LhasaExtract(Host("ORIG.LZH"), Host("BEFORE"));
    for (size_t k = 0; k < members.size(); ++k) {
      SCOPED_TRACE(members[k].name);
      Put("ARC.LZH", original);
      Delete("ARC.LZH", members[k].name);
      EXPECT_EQ(status_, 0);
      ExpectNoTemporaries();
      // Every member the name matches goes (a name without a directory matches in any
      // directory), the others stay in order.
      FileSpecList spec;
      InitSpecList(spec);
      AddMaskSpec(Text(members[k].name), spec);
      std::vector<std::string> expected;
      size_t removed = 0;
      for (const Listed& m : members) {
        if (MatchSpecList(Text(m.name), spec))
          removed += m.headerSize + 2u + m.packed;
        else
          expected.push_back(m.name);
      }
      FreeSpecList(spec);
      EXPECT_EQ(Names(Dos("ARC.LZH"), &status), expected);
      // Every member gone: an archive with no members, in which none matches.
      EXPECT_EQ(status, expected.empty() ? kStatusNoMatch : 0);
      EXPECT_EQ(Get("ARC.LZH").size(), original.size() - removed);
      EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
      if (!expected.empty()) {
        EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
        std::filesystem::remove_all(Host("AFTER"));
        auto after = LhasaExtract(Host("ARC.LZH"), Host("AFTER"));
        // (lhasa may write more members after the delete than before: a file in the way of
        // a directory can be the member deleted.)
        for (const auto& [path, bytes] : after) {
          if (before.count(path)) {
            EXPECT_TRUE(before[path] == bytes) << path;
          }
        }
      }
    }
  }
}

// A kept member is copied byte for byte, whatever its extended headers: jlha's common header
// before the directory header, Unix headers, a level-0 header with extra bytes, a name of 100
// characters.
TEST_F(DeleteTest, KeptMembersAreCopiedByteForByte) {
  Member unix = Stored("U.TXT", "unix", 1);
  unix.os = 'U';
  unix.ext = {{0x50, "\xA4\x81"}, {0x02, "SUB\xFF"}, {0x54, "abcd"}};
  Member jlha = Stored("J.TXT", "jlha", 1);
  jlha.ext = {{0x00, "\x11\x22"}, {0x02, "SUB\xFF" "DEEP\xFF"}};
  Member extra = Stored("X.TXT", "extra");
  extra.extraBase = "QRS";
  Member longName = Stored(std::string(100, 'L'), "long");
  Member plain = Stored("DROP.TXT", "drop me");
  const std::vector<Member> kept = {unix, jlha, extra, longName};
  std::string expected;
  for (const Member& m : kept) expected += Build(m);
  expected.push_back(0);
  Put("ARC.LZH", Archive({unix, plain, jlha, extra, plain, longName}));
  Delete("ARC.LZH", "DROP.TXT");
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(Get("ARC.LZH") == expected);
}

TEST_F(DeleteTest, EdgeCases) {
  const std::string three = Archive({Stored("A.TXT", "alpha"), Stored("B.TXT", "bravo"), Stored("C.TXT", "charlie")});
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> deletes;
    std::string result;  // the archive afterwards
  } cases[] = {
      {"no match keeps every member", three, {"X.TXT"}, three},
      {"two deletes in one open archive", three, {"A.TXT", "C.TXT"}, Archive({Stored("B.TXT", "bravo")})},
      {"every member, one by one, leaves one 0 byte", three, {"A.TXT", "B.TXT", "C.TXT"}, std::string(1, '\0')},
      {"a mask matching all", three, {"*.*"}, std::string(1, '\0')},
      {"a mask", Archive({Stored("A.TXT", "a"), Stored("B.DOC", "b"), Stored("C.TXT", "c")}), {"*.TXT"},
       Archive({Stored("B.DOC", "b")})},
      {"a name in a directory", Archive({Stored("A.TXT", "a"), Stored("SUB\\A.TXT", "s")}), {"SUB\\A.TXT"},
       Archive({Stored("A.TXT", "a")})},
      {"two members of one name", Archive({Stored("A.TXT", "1"), Stored("B.TXT", "b"), Stored("A.TXT", "2")}),
       {"A.TXT"}, Archive({Stored("B.TXT", "b")})},
      {"a self-extracting stub is dropped", std::string(1500, 'M') + three, {"X.TXT"}, three},
      {"no end marker: one is written", Archive({Stored("A.TXT", "a"), Stored("B.TXT", "b")}, false), {"B.TXT"},
       Archive({Stored("A.TXT", "a")})},
      {"bytes after the end marker are not members", three + "trailing junk", {"B.TXT"},
       Archive({Stored("A.TXT", "alpha"), Stored("C.TXT", "charlie")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", c.archive);
    ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("ARC.LZH")), 0);
    for (const std::string& d : c.deletes) {
      EXPECT_EQ(LzhDeleteMembers(lzhtest::Engine(), Text(d)), 0) << d;
    }
    LzhClose(lzhtest::Engine());
    EXPECT_TRUE(Get("ARC.LZH") == c.result);
    ExpectNoTemporaries();
    EXPECT_EQ(DosHeapInUse(), heapBase_);
  }
}

// After deleting every member the archive is one 0 byte: an archive with no members, which
// lists as one (no member matches), opens again, has nothing more to delete and tests clean.
TEST_F(DeleteTest, EmptyArchiveAfterDeletingAll) {
  Put("ARC.LZH", Archive({Stored("A.TXT", "a")}));
  LzhOpen(lzhtest::Engine(), Dos("ARC.LZH"));
  EXPECT_EQ(LzhDeleteMembers(lzhtest::Engine(), Text("A.TXT")), 0);
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  LzhDirectory dir;
  LzhInitDirectory(dir);
  EXPECT_EQ(LzhReadDirectory(lzhtest::Engine(), dir, all), kStatusNoMatch);
  FreeSpecList(all);
  LzhClose(lzhtest::Engine());
  ASSERT_TRUE(Get("ARC.LZH") == std::string(1, '\0'));
  Delete("ARC.LZH", "*.*");
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(Get("ARC.LZH") == std::string(1, '\0'));
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
}

// A real self-extracting archive: the stub goes, the members stay.
TEST_F(DeleteTest, SelfExtractingStubIsDropped) {
  const std::string sfx = qt::ReadFile(CorpusDir() + "/lha213/sfx.exe");
  const size_t at = sfx.find("-lh5-") - 2;
  Put("SFX.LZH", sfx);
  Delete("SFX.LZH", "NOTHERE.TXT");
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(Get("SFX.LZH") == sfx.substr(at));
  EXPECT_TRUE(LhasaTests(Host("SFX.LZH")));
}

// A full disk at any point of the rewrite: the delete fails with 101, the archive is byte for
// byte as before, no temporary file is left, and the archive is still open for the next step.
TEST_F(DeleteTest, FullDiskLeavesTheArchiveAsItWas) {
  const std::string original = qt::ReadFile(CorpusDir() + "/LH5.LZH");
  const std::string after = [&] {
    Put("ARC.LZH", original);
    Delete("ARC.LZH", "TESTDAT2.TXT");
    return Get("ARC.LZH");
  }();
  ASSERT_LT(after.size(), original.size());
  const long long n = static_cast<long long>(after.size());
  for (long long limit : {0LL, 1LL, 35LL, 4095LL, 4096LL, 4097LL, 20000LL, n - 2, n - 1}) {
    SCOPED_TRACE(limit);
    Put("ARC.LZH", original);
    ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("ARC.LZH")), 0);
    DosFailWritesAfter(limit);
    const uint16_t deleted = LzhDeleteMembers(lzhtest::Engine(), Text("TESTDAT2.TXT"));
    DosFailWritesAfter(-1);
    EXPECT_EQ(deleted, kDosWriteFault);
    EXPECT_TRUE(Get("ARC.LZH") == original);
    ExpectNoTemporaries();
    EXPECT_EQ(DosHeapInUse(), heapBase_);
    // The engine goes on with the archive it restored.
    EXPECT_EQ(LzhDeleteMembers(lzhtest::Engine(), Text("TESTDAT2.TXT")), 0);
    LzhClose(lzhtest::Engine());
    EXPECT_TRUE(Get("ARC.LZH") == after);
  }
}

// Every allocation of the delete failing in turn: 8, the archive unchanged, all memory back.
TEST_F(DeleteTest, MemoryShortage) {
  const std::string original = Archive({Stored("A.TXT", "a"), Stored("B.TXT", "b")});
  bool succeeded = false;
  for (uint32_t nth = 1; nth <= 20 && !succeeded; ++nth) {
    SCOPED_TRACE(nth);
    Put("ARC.LZH", original);
    ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("ARC.LZH")), 0);
    DosFailNthAlloc(nth);
    const uint16_t deleted = LzhDeleteMembers(lzhtest::Engine(), Text("A.TXT"));
    DosFailNthAlloc(0);
    if (deleted == 0) {
      succeeded = true;
      EXPECT_GT(nth, 3u);  // the specification, the entry and two buffers at least
      EXPECT_TRUE(Get("ARC.LZH") == Archive({Stored("B.TXT", "b")}));
    } else {
      EXPECT_EQ(deleted, kStatusNoMemory);
      EXPECT_TRUE(Get("ARC.LZH") == original);
    }
    LzhClose(lzhtest::Engine());
    ExpectNoTemporaries();
    EXPECT_EQ(DosHeapInUse(), heapBase_);
  }
  EXPECT_TRUE(succeeded);
}

// A damaged member anywhere stops the rewrite: 9964 (bad header) or 100 (data cut short), and
// the archive is unchanged.
TEST_F(DeleteTest, DamagedArchiveIsNotRewritten) {
  const std::string good = Archive({Stored("A.TXT", "alpha"), Stored("B.TXT", "bravo"), Stored("C.TXT", "charlie")});
  const size_t third = Build(Stored("A.TXT", "alpha")).size() + Build(Stored("B.TXT", "bravo")).size();
  std::string badHeader = good;
  badHeader[third + 1] ^= 0x40;
  struct Case {
    const char* what;
    std::string bytes;
    uint16_t status;
  } cases[] = {
      {"bad checksum of a later member", badHeader, kStatusBadData},
      {"kept member cut short", good.substr(0, good.size() - 4), kDosReadPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", c.bytes);
    Delete("ARC.LZH", "A.TXT");
    EXPECT_EQ(status_, c.status);
    EXPECT_TRUE(Get("ARC.LZH") == c.bytes);
    ExpectNoTemporaries();
  }
}

// A read-only file at the fixed name the new archive used to be written under cannot be
// erased as a leftover, and is in nobody's way: the new archive has a name of the run's own.
TEST_F(DeleteTest, AReadOnlyFileAtTheOldNameIsNotInTheWay) {
  Put("ARC.LZH", Archive({Stored("A.TXT", "a"), Stored("B.TXT", "b")}));
  Put("ARC.)2(", "in the way");
  chmod(Host("ARC.)2(").c_str(), 0444);
  Delete("ARC.LZH", "A.TXT");
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(Get("ARC.LZH") == Archive({Stored("B.TXT", "b")}));
  EXPECT_FALSE(Exists("ARC.)1("));
  EXPECT_EQ(Get("ARC.)2("), "in the way");
}

// A file that does not open as an archive is never rewritten, also when its first byte
// reads as an end marker; nor is an archive that is not open.
TEST_F(DeleteTest, NotAnArchiveIsLeftAlone) {
  const std::string notLzh = std::string(1, '\0') + "a database, say, named like an archive";
  Put("ARC.LZH", notLzh);
  EXPECT_EQ(LzhOpen(lzhtest::Engine(), Dos("ARC.LZH")), kStatusNotLzh);
  EXPECT_EQ(LzhDeleteMembers(lzhtest::Engine(), Text("*.*")), kStatusNotLzh);
  LzhClose(lzhtest::Engine());
  EXPECT_EQ(Get("ARC.LZH"), notLzh);
  EXPECT_EQ(LzhDeleteMembers(lzhtest::Engine(), Text("*.*")), kDosFileNotOpen);
  EXPECT_EQ(Get("ARC.LZH"), notLzh);
  ExpectNoTemporaries();
}

// A stale temporary copy of an interrupted rewrite is replaced; the host's spelling of the
// archive's name survives the rewrite.
TEST_F(DeleteTest, StaleTemporaryAndHostSpelling) {
  Put("game.lzh", Archive({Stored("A.TXT", "a"), Stored("B.TXT", "b")}));
  Put("GAME.)1(", "stale");
  Delete("GAME.LZH", "A.TXT");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(FilesIn(""), std::vector<std::string>{"game.lzh"});
  EXPECT_TRUE(Get("game.lzh") == Archive({Stored("B.TXT", "b")}));
}

// Members of levels 2 and 3: jlha's level 2 (lh6 and lh0 members, a directory entry), and a
// hand-made mix of a level-3 member, a padded level-2 one, a level-2 directory entry and
// members of levels 0 and 1, behind a self-extracting stub. Each member deleted on its own
// takes exactly its own bytes (the stub goes too); the rest is copied byte for byte and lhasa
// tests it clean.
TEST_F(DeleteTest, Level2And3Members) {
  Put("src/big.txt", std::string(40000, 'b') + "tail");
  Put("src/sub/two.txt", "two two two two two two");
  MkDir("src/emptydir");
  int rc = 0;
  Sh("cd " + ShellQuote(Host("src")) + " && jlha c2o6q " + ShellQuote(Host("JLHA.LZH")) +
         " big.txt sub/two.txt emptydir >/dev/null 2>&1",
     &rc);
  ASSERT_EQ(rc, 0);
  Member l3 = Stored("L3.TXT", "level three", 3);
  l3.ext = {{0x02, "D3\xFF"}};
  Member padded = Stored(std::string(218, 'p') + ".txt", "padded", 2);
  padded.padding = std::string(1, '\0');
  Member dir = Stored("", "", 2);
  dir.method = "-lhd-";
  dir.ext = {{0x02, "DIR\xFF"}};
  const std::string stub(1000, 'S');
  Put("MIX.LZH", stub + Archive({l3, padded, dir, Stored("L0.TXT", "zero"), Stored("L1.TXT", "one", 1)}));
  for (const std::string archive : {"JLHA.LZH", "MIX.LZH"}) {
    SCOPED_TRACE(archive);
    const std::string original = Get(archive);
    struct Span {
      uint32_t start, end;
      std::string name;
    };
    std::vector<Span> spans;
    {
      ReadArchive a(Dos(archive));
      ASSERT_EQ(a.status, 0);
      for (const LzhEntry* e = a.dir.first; e; e = e->next)
        spans.push_back({e->headerPos, e->dataPos + e->dataSize, e->header.name.str()});
    }
    ASSERT_GE(spans.size(), 3u);
    for (size_t k = 0; k < spans.size(); ++k) {
      SCOPED_TRACE(spans[k].name);
      Put("ARC.LZH", original);
      ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("ARC.LZH")), 0);
      EXPECT_EQ(LzhDeleteEntries(lzhtest::Engine(), &spans[k].start, 1), 0);
      LzhClose(lzhtest::Engine());
      ExpectNoTemporaries();
      const std::string expected = original.substr(spans[0].start, spans[k].start - spans[0].start) +
                                   original.substr(spans[k].end, spans.back().end - spans[k].end) + std::string(1, '\0');
      EXPECT_TRUE(Get("ARC.LZH") == expected);
      EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
      uint16_t status = 1;
      std::vector<std::string> names = Names(Dos("ARC.LZH"), &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(names.size(), spans.size() - 1);
    }
  }
}

// An add to an archive of level-2 and level-3 members copies them byte for byte and puts the
// new member (level 1, lh5) where the order of names puts it.
TEST_F(DeleteTest, AnAddKeepsLevel2And3Members) {
  Member l3 = Stored("B.TXT", "level three", 3);
  l3.ext = {{0x40, std::string("\x20\x00", 2)}};
  Member padded = Stored(std::string(218, 'p') + ".txt", "padded", 2);
  padded.padding = std::string(1, '\0');
  Put("ARC.LZH", Archive({l3, padded}));
  Put("C.TXT", std::string(3000, 'c') + "an added file");
  ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("ARC.LZH")), 0);
  EXPECT_EQ(LzhAddMembers(lzhtest::Engine(), Text("C.TXT")), 0);
  LzhClose(lzhtest::Engine());
  const std::string after = Get("ARC.LZH");
  const std::string kept = Build(l3);
  ASSERT_GE(after.size(), kept.size());
  EXPECT_TRUE(after.compare(0, kept.size(), kept) == 0);
  EXPECT_TRUE(after.size() > Build(padded).size() &&
              after.compare(after.size() - 1 - Build(padded).size(), Build(padded).size(), Build(padded)) == 0);
  uint16_t status = 1;
  const std::vector<Listed> listed = ListArchive(Dos("ARC.LZH"), &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].name, "C.TXT");
  EXPECT_EQ(listed[1].level, 1);
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
  ExpectAsPeers(Host("ARC.LZH"));
}

// Archives written by jlha (level 0 and 1, with directories): deleting members keeps the rest
// testable by lhasa.
TEST_F(DeleteTest, JlhaArchives) {
  Put("src/one.txt", std::string(5000, 'a') + "one");
  Put("src/sub/two.txt", "two two two two two two");
  Put("src/empty.txt", "");
  for (const char* level : {"0", "1"}) {
    SCOPED_TRACE(level);
    std::string arc = Host(std::string("J") + level + ".LZH");
    int rc = 0;
    Sh("cd " + ShellQuote(Host("src")) + " && jlha c" + level + "q " + ShellQuote(arc) + " one.txt sub/two.txt empty.txt >/dev/null 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    uint16_t status = 1;
    std::vector<std::string> names = Names(Dos(std::string("J") + level + ".LZH"), &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(names.size(), 3u);
    Delete(std::string("J") + level + ".LZH", names[1]);
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(Names(Dos(std::string("J") + level + ".LZH"), &status),
              (std::vector<std::string>{names[0], names[2]}));
    EXPECT_TRUE(LhasaTests(arc));
    ExpectNoTemporaries(std::string("J") + level);
  }
}

// The delete by name: only members whose whole stored name equals the name (case ignored) go,
// where the same text taken as a mask would also take others.
TEST_F(DeleteTest, NamedDeleteTakesOnlyThatName) {
  const std::vector<std::string> members = {"*.*", "A?.TXT", "AB.TXT", "ADS.TXT", "SUB\\ADS.TXT",
                                            "ADVERTISEMENT.TXT", "ADVERTISXX.TXT", "ads.txt"};
  struct Case {
    const char* name;
    std::vector<std::string> gone;
  } cases[] = {
      {"*.*", {"*.*"}},
      {"A?.TXT", {"A?.TXT"}},
      {"ADS.TXT", {"ADS.TXT", "ads.txt"}},
      {"sub\\ads.txt", {"SUB\\ADS.TXT"}},
      {"ADVERTISEMENT.TXT", {"ADVERTISEMENT.TXT"}},
      {"NOTHERE.TXT", {}},
  };
  std::vector<Member> built;
  for (const auto& n : members) built.push_back(Stored(n, "data of " + n));
  const std::string original = Archive(built);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("ARC.LZH", original);
    ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("ARC.LZH")), 0);
    EXPECT_EQ(LzhDeleteNamedMembers(lzhtest::Engine(), Text(c.name)), 0);
    LzhClose(lzhtest::Engine());
    ExpectNoTemporaries();
    std::vector<std::string> expected;
    for (const auto& n : members)
      if (std::find(c.gone.begin(), c.gone.end(), n) == c.gone.end()) expected.push_back(n);
    uint16_t status = 1;
    EXPECT_EQ(Names(Dos("ARC.LZH"), &status), expected);
    EXPECT_EQ(status, 0);
  }
}

// The delete by position: the members whose headers start at the given offsets go, in one
// rewrite, and no other, even where names repeat or differ only in case.
TEST_F(DeleteTest, EntriesGoByTheirHeaderPositions) {
  const std::vector<std::string> members = {"A.TXT", "A.TXT", "a.txt", "SUB\\A.TXT", "B.TXT"};
  std::vector<Member> built;
  for (size_t i = 0; i < members.size(); ++i) built.push_back(Stored(members[i], "data " + std::to_string(i)));
  const std::string original = Archive(built);
  struct Case {
    const char* name;
    std::vector<size_t> drop;  // indexes in archive order
  } cases[] = {
      {"the second of two equal names", {1}},
      {"two at once, one of them in a directory", {0, 3}},
      {"every member", {0, 1, 2, 3, 4}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("ARC.LZH", original);
    ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("ARC.LZH")), 0);
    LzhDirectory dir;
    LzhInitDirectory(dir);
    FileSpecList all;
    InitSpecList(all);
    ASSERT_EQ(LzhReadDirectory(lzhtest::Engine(), dir, all), 0);
    std::vector<uint32_t> positions;
    std::vector<std::string> keptData;
    size_t i = 0;
    for (const LzhEntry* e = dir.first; e; e = e->next, ++i) {
      if (std::find(c.drop.begin(), c.drop.end(), i) != c.drop.end())
        positions.push_back(e->headerPos);
      else
        keptData.push_back("data " + std::to_string(i));
    }
    LzhFreeDirectory(dir);
    FreeSpecList(all);
    EXPECT_EQ(LzhDeleteEntries(lzhtest::Engine(), positions.data(), positions.size()), 0);
    LzhClose(lzhtest::Engine());
    ExpectNoTemporaries();
    // What is left, member by member, by content.
    std::string want, got;
    for (size_t k = 0; k < keptData.size(); ++k) want += (k ? "|" : "") + keptData[k];
    const std::string bytes = Get("ARC.LZH");
    LzhOpen(lzhtest::Engine(), Dos("ARC.LZH"));
    LzhInitDirectory(dir);
    InitSpecList(all);
    LzhReadDirectory(lzhtest::Engine(), dir, all);
    size_t k = 0;
    for (const LzhEntry* e = dir.first; e; e = e->next, ++k)
      got += (k ? "|" : "") + bytes.substr(e->dataPos, e->header.unpackedSize);
    LzhFreeDirectory(dir);
    FreeSpecList(all);
    LzhClose(lzhtest::Engine());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
