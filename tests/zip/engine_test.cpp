// The engine record (ZipEngine): two records hold two archives at once, each read as if it were
// alone, while the default engine keeps its own; the check a rewrite runs (ZipCheckArchive)
// works on a record of its own and leaves the engine's open archive exactly as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "arcsupport/rewrite.h"
#include "zip/zipmethods.h"
#include "ziptest.h"

using namespace ziptest;

namespace {

// Members whose names tell the archive apart: NAME0.TXT... with data of the archive's seed.
Bytes MakeArchive(const std::string& dir, const std::string& zip, const std::string& prefix,
                  int members, const std::string& comment = "") {
  std::vector<RawMember> m;
  for (int i = 0; i < members; ++i)
    m.push_back(Stored(prefix + std::to_string(i) + ".TXT", TextData(100 + 37 * i, i + 1)));
  const Bytes z = BuildZip(m, comment);
  qt::WriteFile(dir + "/" + zip, z);
  return z;
}

std::vector<std::string> NamesOf(ZipEngine& z, uint16_t options = 0) {
  ZipDirectory dir;
  ZipInitDirectory(dir);
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec("*.*", all);
  std::vector<std::string> v;
  EXPECT_EQ(ZipReadDirectory(z, dir, all, options), 0);
  for (const ZipEntry* e = dir.head; e; e = e->next) v.push_back(std::string(e->name.view()));
  ZipFreeDirectory(dir);
  FreeSpecList(all);
  return v;
}

std::vector<std::string> Expected(const std::string& prefix, int members) {
  std::vector<std::string> v;
  for (int i = 0; i < members; ++i) v.push_back(prefix + std::to_string(i) + ".TXT");
  return v;
}

TEST(ZipEngineRecord, TwoRecordsReadTwoArchivesInterleaved) {
  qt::TempDir t;
  MakeArchive(t.path(), "A.ZIP", "ALPHA", 3);
  MakeArchive(t.path(), "B.ZIP", "BETA", 5, "the comment of B");
  MakeArchive(t.path(), "D.ZIP", "DEFAULT", 2);
  const size_t heap = DosHeapInUse();
  // The default engine holds a third archive meanwhile.
  ASSERT_EQ(ZipOpen(Text(t / "D.ZIP")), 0);
  EXPECT_EQ(NamesOf(ZipDefaultEngine()), Expected("DEFAULT", 2));
  ZipEngine a, b;
  ASSERT_EQ(ZipOpen(a, Text(t / "A.ZIP")), 0);
  ASSERT_EQ(ZipOpen(b, Text(t / "B.ZIP")), 0);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(NamesOf(a), Expected("ALPHA", 3));
    EXPECT_EQ(NamesOf(b, OptReadExtras), Expected("BETA", 5));
    EXPECT_EQ(a.archive.end.totalEntries, 3);
    EXPECT_EQ(b.archive.end.totalEntries, 5);
    ASSERT_NE(b.archive.comment, nullptr) << "read with OptReadExtras, B keeps its comment";
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(b.archive.comment), b.archive.end.commentLength),
              "the comment of B");
    EXPECT_EQ(a.archive.comment, nullptr);
    EXPECT_EQ(ZipCheckArchive(Text(t / "A.ZIP")), 0);
  }
  EXPECT_EQ(ZipArchive.end.totalEntries, 2) << "the default engine's end record is its own";
  EXPECT_EQ(NamesOf(ZipDefaultEngine()), Expected("DEFAULT", 2));
  EXPECT_EQ(ArchiveOptions & OptReadExtras, 0) << "the option bits are the callers'";
  ZipClose(a);
  ZipClose(b);
  ZipClose();
  EXPECT_EQ(DosHeapInUse(), heap);
}

// The files of one record's archive, as its directory lists them.
struct Opened {
  ZipEngine engine;
  ZipDirectory dir;
  FileSpecList all;
  Opened() {
    ZipInitDirectory(dir);
    InitSpecList(all);
    AddMaskSpec("*.*", all);
  }
  ~Opened() {
    ZipFreeDirectory(dir);
    FreeSpecList(all);
    ZipClose(engine);
  }
};

// Extractions from two records (and from the default engine, which holds a third archive)
// interleave member by member, each archive's members deflated (and one stored) by Info-ZIP:
// every file comes out whole, the peers' bytes, and each archive file stays where it was.
TEST(ZipEngineRecord, TwoRecordsExtractInterleaved) {
  qt::TempDir t;
  const std::vector<std::string> kinds = {"A", "B", "D"};
  for (const std::string& k : kinds) {
    qt::MakeDirs(t / ("src" + k));
    qt::MakeDirs(t / ("out" + k));
    for (int i = 0; i < 3; ++i)
      qt::WriteFile(t / ("src" + k + "/" + k + std::to_string(i) + ".TXT"),
                    TextData(20000 + 7000 * i, static_cast<int>(k[0]) + i));
    qt::WriteFile(t / ("src" + k + "/" + k + "S.BIN"), "tiny");  // stored: deflate is larger
    int rc = 0;
    Sh("cd " + ShellQuote(t / ("src" + k)) + " && zip -q ../" + k + ".ZIP *", &rc);
    ASSERT_EQ(rc, 0);
  }
  const size_t heap = DosHeapInUse();
  ASSERT_EQ(ZipOpen(Text(t / "D.ZIP")), 0);
  {
    Opened a, b, d;
    ASSERT_EQ(ZipOpen(a.engine, Text(t / "A.ZIP")), 0);
    ASSERT_EQ(ZipOpen(b.engine, Text(t / "B.ZIP")), 0);
    ASSERT_EQ(ZipReadDirectory(a.engine, a.dir, a.all, 0), 0);
    ASSERT_EQ(ZipReadDirectory(b.engine, b.dir, b.all, 0), 0);
    ASSERT_EQ(ZipReadDirectory(d.dir, d.all), 0);  // the default engine's
    ASSERT_EQ(ZipCheckOverlap(a.engine, a.dir), 0);
    ASSERT_EQ(ZipCheckOverlap(b.engine, b.dir), 0);
    ASSERT_EQ(ZipCheckOverlap(d.dir), 0);
    ASSERT_EQ(DosSeek(a.engine.file, 11), 0);
    ASSERT_EQ(DosSeek(b.engine.file, 13), 0);
    const ZipEntry* ea = a.dir.head;
    const ZipEntry* eb = b.dir.head;
    const ZipEntry* ed = d.dir.head;
    const Text home = DosFullCurDir();
    int extracted = 0;
    while (ea && eb && ed) {
      ASSERT_EQ(DosChangeDir(Text(t / "outA")), 0);
      EXPECT_EQ(ZipExtractEntry(a.engine, ea->record, OutputName(ea->name)), 0) << ea->name.view();
      ASSERT_EQ(DosChangeDir(Text(t / "outB")), 0);
      EXPECT_EQ(ZipExtractEntry(b.engine, eb->record, OutputName(eb->name)), 0) << eb->name.view();
      ASSERT_EQ(DosChangeDir(Text(t / "outD")), 0);
      EXPECT_EQ(ZipExtractEntry(ed->record, OutputName(ed->name)), 0) << ed->name.view();
      // Between the members, each directory reads again on its own record.
      EXPECT_EQ(NamesOf(a.engine).size(), 4u);
      EXPECT_EQ(NamesOf(b.engine).size(), 4u);
      ea = ea->next;
      eb = eb->next;
      ed = ed->next;
      ++extracted;
    }
    DosChangeDir(home);
    EXPECT_EQ(extracted, 4);
    // The reads between moved the files; an extraction alone puts its file back. The whole
    // directory once more, selected, into a directory of its own.
    ASSERT_EQ(DosSeek(a.engine.file, 11), 0);
    qt::MakeDirs(t / "againA");
    ASSERT_EQ(DosChangeDir(Text(t / "againA")), 0);
    for (ZipEntry* e = a.dir.head; e; e = e->next) e->selected = true;
    EXPECT_EQ(ZipExtractMembers(a.engine, a.dir), 0);
    DosChangeDir(home);
    EXPECT_EQ(FilesBelow(t / "againA"), FilesBelow(t / "srcA"));
    uint32_t at = 0;
    DosTell(a.engine.file, &at);
    EXPECT_EQ(at, 11u);
  }
  ZipClose();
  for (const std::string& k : kinds) {
    EXPECT_EQ(FilesBelow(t / ("out" + k)), FilesBelow(t / ("src" + k))) << k;
    for (const std::string& f : FilesBelow(t / ("src" + k)))
      EXPECT_TRUE(qt::ReadFile(t / ("out" + k) + f) == qt::ReadFile(t / ("src" + k) + f)) << f;
  }
  EXPECT_EQ(DosHeapInUse(), heap);
}

// Two threads, each with a record of its own and an archive of its own (Info-ZIP's, deflated
// and bzip2 members), at the same time with no turns taken: each reads its directory, checks
// it and extracts every member into a directory of its own, round after round. The decoders'
// state is per thread, as the host layer's and the status word are: every file comes out as
// the peer packed it and every status is 0.
TEST(ZipEngineRecord, TwoThreadsEachWithItsOwnRecord) {
  qt::TempDir t;
  for (const std::string k : {"P", "Q"}) {
    qt::MakeDirs(t / ("src" + k));
    for (int i = 0; i < 4; ++i)
      qt::WriteFile(t / ("src" + k + "/" + k + std::to_string(i) + ".TXT"),
                    TextData(150000 + 40000 * i, static_cast<int>(k[0]) * 7 + i));
    qt::WriteFile(t / ("src" + k + "/" + k + "B.BIN"), BinaryData(90000, static_cast<int>(k[0])));
    int rc = 0;
    Sh("cd " + ShellQuote(t / ("src" + k)) + " && zip -q ../" + k + ".ZIP *.TXT && zip -q -Z bzip2 ../" +
           k + ".ZIP *.BIN",
       &rc);
    ASSERT_EQ(rc, 0);
  }
  constexpr int kRounds = 4;
  struct Outcome {
    std::vector<uint16_t> statuses;
    int files = 0;
  };
  auto work = [&t](const std::string& k, Outcome* out) {
    ZipEngine z;
    out->statuses.push_back(ZipOpen(z, Text(t / (k + ".ZIP"))));
    for (int round = 0; round < kRounds; ++round) {
      const std::string dir = t / ("out" + k + std::to_string(round));
      std::filesystem::create_directories(dir);
      out->statuses.push_back(DosChangeDir(Text(dir)));
      ZipDirectory d;
      ZipInitDirectory(d);
      FileSpecList all;
      InitSpecList(all);
      AddMaskSpec("*.*", all);
      out->statuses.push_back(ZipReadDirectory(z, d, all, 0));
      out->statuses.push_back(ZipCheckOverlap(z, d));
      for (ZipEntry* e = d.head; e; e = e->next) {
        e->selected = true;
        ++out->files;
      }
      out->statuses.push_back(ZipExtractMembers(z, d));
      ZipFreeDirectory(d);
      FreeSpecList(all);
    }
    ZipClose(z);
  };
  Outcome p, q;
  std::thread tp(work, "P", &p);
  std::thread tq(work, "Q", &q);
  tp.join();
  tq.join();
  for (const Outcome* o : {&p, &q}) {
    EXPECT_EQ(o->statuses, std::vector<uint16_t>(1 + 4 * kRounds, 0));
    EXPECT_EQ(o->files, 5 * kRounds);
  }
  for (const std::string k : {"P", "Q"})
    for (int round = 0; round < kRounds; ++round) {
      const std::string dir = t / ("out" + k + std::to_string(round));
      EXPECT_EQ(FilesBelow(dir), FilesBelow(t / ("src" + k))) << dir;
      for (const std::string& f : FilesBelow(t / ("src" + k)))
        EXPECT_TRUE(qt::ReadFile(dir + f) == qt::ReadFile(t / ("src" + k) + f)) << dir << f;
    }
}

// The check opens the file on a record of its own: the engine's open archive keeps its file,
// its place in the file, its end record and its comment, whatever the check finds.
TEST(ZipEngineRecord, TheCheckLeavesTheOpenArchiveAsItWas) {
  qt::TempDir t;
  MakeArchive(t.path(), "OPEN.ZIP", "OPEN", 4, "kept comment");
  MakeArchive(t.path(), "OTHER.ZIP", "OTHER", 9);
  qt::WriteFile(t / "NOTZIP.ZIP", TextData(3000, 7));
  const std::map<std::string, uint16_t> checks = {
      {"OTHER.ZIP", 0}, {"NOTZIP.ZIP", kStatusNotZip}, {"NOSUCH.ZIP", kDosFileNotFound}};
  ASSERT_EQ(ZipOpen(Text(t / "OPEN.ZIP")), 0);
  ZipDirectory dir;
  ZipInitDirectory(dir);
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec("*.*", all);
  ASSERT_EQ(ZipReadDirectory(ZipDefaultEngine(), dir, all, OptReadExtras), 0);
  const ZipArchiveState before = ZipArchive;
  const int fd = ZipArchiveFile.fd;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  for (const auto& [name, verdict] : checks) {
    SCOPED_TRACE(name);
    ArchiveStatus = 0;
    EXPECT_EQ(ZipCheckArchive(Text(t / name)), verdict);
    EXPECT_EQ(ArchiveStatus, 0) << "the status word is the caller's";
    EXPECT_EQ(ZipArchiveFile.fd, fd);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), at);
    EXPECT_EQ(ZipArchive.name, before.name);
    EXPECT_EQ(ZipArchive.endPosition, before.endPosition);
    EXPECT_EQ(ZipArchive.end.totalEntries, 4);
    EXPECT_EQ(ZipArchive.comment, before.comment);
    EXPECT_EQ(ZipArchive.end.commentLength, before.end.commentLength);
  }
  ZipFreeDirectory(dir);
  FreeSpecList(all);
  // The archive still deletes and tests clean afterwards.
  EXPECT_EQ(ZipDeleteMembers(Text("OPEN1.TXT")), 0);
  ZipClose();
  EXPECT_TRUE(UnzipTestOk(t / "OPEN.ZIP"));
  EXPECT_EQ(ZipinfoNames(t / "OPEN.ZIP"),
            (std::vector<std::string>{"OPEN0.TXT", "OPEN2.TXT", "OPEN3.TXT"}));
}

}  // namespace

namespace {

// The table of methods: one row per method the engine decodes, each named once, with the
// version that introduced it; the methods it does not decode have no row.
TEST(ZipMethods, OneRowPerDecodedMethod) {
  struct Want {
    uint16_t method;
    const char* name;
    uint8_t mostVersion;
  };
  const Want rows[] = {{0, "stored", 20},  {1, "shrunk", 20},  {2, "reduce1", 20},
                       {3, "reduce2", 20}, {4, "reduce3", 20}, {5, "reduce4", 20},
                       {6, "implode", 20}, {8, "deflate", 20}, {9, "defl64", 21},
                       {12, "bzip2", 46}};
  for (const Want& w : rows) {
    SCOPED_TRACE(w.name);
    const ZipMethod* m = ZipFindMethod(w.method);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->method, w.method);
    EXPECT_STREQ(m->name, w.name);
    EXPECT_EQ(m->mostVersion, w.mostVersion);
    EXPECT_NE(m->decode, nullptr);
  }
  for (uint16_t none : {7, 10, 14, 93, 95, 98, 99, 0xFFFF}) EXPECT_EQ(ZipFindMethod(none), nullptr);
  // Work memory: nothing to copy a stored member; Deflate64's window is twice deflate's;
  // a "BZh9" block's vector alone is 3.6 MB.
  EXPECT_EQ(ZipFindMethod(0)->workSize(), 0u);
  EXPECT_EQ(ZipFindMethod(9)->workSize() - ZipFindMethod(8)->workSize(), 32768u);
  EXPECT_GE(ZipFindMethod(12)->workSize(), 3600000u);
  EXPECT_GT(ZipFindMethod(1)->workSize(), 8192u * 3);
}

}  // namespace
