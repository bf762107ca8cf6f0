// ZipRewrite: one rewrite by plan. Members dropped, replaced and files added in one transaction;
// kept members come out as a delete copies them, replaced ones keep their name, comment, time
// stamp and attributes with the new data's sizes, CRC and method, and every result tests clean
// with unzip and 7-Zip. A stop, a failing transaction step, a position that names no member
// and a missing replacement file leave the archive byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "ziptest.h"

using namespace ziptest;
namespace fs = std::filesystem;

namespace {

uint32_t Le(const Bytes& z, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(z[at + i]);
  return v;
}

// One member as the archive's own bytes give it (read here, not by the engine).
struct RawEntry {
  Bytes name, comment, extra;
  uint32_t madeBy = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, csize = 0, usize = 0, offset = 0, internal = 0, external = 0;
  Bytes span;  // the local header, its name and extra field and the compressed data
  Bytes data;  // the compressed data
  bool zip64Block = false;
};

std::vector<RawEntry> ReadRaw(const Bytes& z) {
  std::vector<RawEntry> v;
  const size_t end = z.rfind(Bytes("PK\x05\x06", 4));
  if (end == Bytes::npos) return v;
  const uint32_t count = Le(z, end + 10, 2);
  size_t at = Le(z, end + 16, 4);
  for (uint32_t i = 0; i < count && at + 46 <= z.size(); ++i) {
    RawEntry e;
    e.madeBy = Le(z, at + 4, 2);
    e.needed = Le(z, at + 6, 2);
    e.flags = Le(z, at + 8, 2);
    e.method = Le(z, at + 10, 2);
    e.time = Le(z, at + 12, 2);
    e.date = Le(z, at + 14, 2);
    e.crc = Le(z, at + 16, 4);
    e.csize = Le(z, at + 20, 4);
    e.usize = Le(z, at + 24, 4);
    const uint32_t n = Le(z, at + 28, 2), x = Le(z, at + 30, 2), c = Le(z, at + 32, 2);
    e.internal = Le(z, at + 36, 2);
    e.external = Le(z, at + 38, 4);
    e.offset = Le(z, at + 42, 4);
    e.name = z.substr(at + 46, n);
    e.extra = z.substr(at + 46 + n, x);
    e.comment = z.substr(at + 46 + n + x, c);
    // The Zip64 block gives the fields that hold the escape, in this order.
    for (size_t p = 0; p + 4 <= e.extra.size();) {
      const uint32_t id = Le(e.extra, p, 2), len = Le(e.extra, p + 2, 2);
      if (id == 1) {
        e.zip64Block = true;
        size_t q = p + 4;
        if (e.usize == 0xFFFFFFFFu) e.usize = Le(e.extra, q, 4), q += 8;
        if (e.csize == 0xFFFFFFFFu) e.csize = Le(e.extra, q, 4), q += 8;
        if (e.offset == 0xFFFFFFFFu) e.offset = Le(e.extra, q, 4);
      }
      p += 4 + len;
    }
    const size_t local = e.offset;
    const size_t dataAt = local + 30 + Le(z, local + 26, 2) + Le(z, local + 28, 2);
    e.span = z.substr(local, dataAt - local + e.csize);
    e.data = z.substr(dataAt, e.csize);
    v.push_back(e);
    at += 46 + n + x + c;
  }
  return v;
}

bool SevenZipTestOk(const std::string& zip, std::string* log) {
  int rc = 0;
  *log = Sh("7zz t " + ShellQuote(zip) + " 2>&1", &rc);
  return rc == 0;
}

// Two folders of 36 characters: a stored name longer than 79.
const std::string kLongDir =
    "abcdefghijklmnopqrstuvwxyz0123456789/abcdefghijklmnopqrstuvwxyz0123456789/";

// The archives a plan is tried on. Member order: A.TXT, B.BIN, C.TXT, D.TXT, the long name.
struct Maker {
  const char* name;
  std::function<void(const std::string& dir)> make;  // writes dir/P.ZIP
};

std::vector<Maker> Makers() {
  const std::map<std::string, Bytes> files = {{"A.TXT", TextData(5000, 1)},
                                              {"B.BIN", BinaryData(20000, 2)},
                                              {"C.TXT", TextData(800, 3)},
                                              {"D.TXT", TextData(70000, 4)},
                                              {kLongDir + "LONGNAME.TXT", TextData(300, 5)}};
  // Info-ZIP's zip run in a folder of the files, then post there (when given).
  auto infoZip = [files](const std::string& args, const std::string& post = "") {
    return [files, args, post](const std::string& dir) {
      const std::string src = dir + "/src";
      for (const auto& [name, data] : files) qt::WriteFile(src + "/" + name, data);
      const std::string names = "A.TXT B.BIN C.TXT D.TXT " + kLongDir + "LONGNAME.TXT";
      int rc = 0;
      std::string cmd = "cd " + ShellQuote(src) + " && " + args + " " + names;
      if (!post.empty()) cmd += " && " + post;
      const std::string out = Sh(cmd + " 2>&1", &rc);
      ASSERT_EQ(rc, 0) << out;
      fs::remove_all(src);
    };
  };
  std::vector<Maker> v;
  v.push_back({"zip -6, member and archive comments",
               infoZip("zip -q -6 ../P.ZIP", "yes 'a comment' | zip -q -c ../P.ZIP C.TXT >/dev/null"
                                             " && echo 'the archive' | zip -q -z ../P.ZIP")});
  v.push_back({"zip streamed (data descriptors)", infoZip("zip -q -6 - >../P.ZIP")});
  v.push_back({"Zip64 blocks in every central record", [files](const std::string& dir) {
                 std::vector<RawMember> m;
                 for (const char* n : {"A.TXT", "B.BIN", "C.TXT", "D.TXT"}) {
                   RawMember r = Stored(n, files.at(n));
                   r.zip64 = true;
                   m.push_back(r);
                 }
                 const std::string longName = kLongDir + "LONGNAME.TXT";
                 m.push_back(Stored(longName, files.at(longName)));
                 qt::WriteFile(dir + "/P.ZIP", BuildZip(m));
               }});
  return v;
}

class ZipPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = DosFullCurDir();
    ASSERT_EQ(DosChangeDir(Text(t.path())), 0);
    heap_ = DosHeapInUse();
    qt::WriteFile(t / "NEWTEXT.DAT", TextData(40000, 9));
    qt::WriteFile(t / "NEWRAND.DAT", qt::BinaryData(1, 1) + RandomBytes(3000));
    qt::WriteFile(t / "ADD/X.TXT", TextData(2000, 11));
    qt::WriteFile(t / "ADD/Y.BIN", BinaryData(3000, 12));
  }
  void TearDown() override {
    RewriteFailStep(0);
    DosRequestStopForTests(0);
    ZipClose();
    DosChangeDir(home_);
    EXPECT_EQ(DosHeapInUse(), heap_) << "the engine's memory is all back";
  }
  static Bytes RandomBytes(size_t n) {
    Bytes b(n, '\0');
    uint32_t s = 12345;
    for (char& c : b) c = static_cast<char>(qt::NextRandom(s) >> 24);
    return b;
  }
  // The positions of the members of P.ZIP, in archive order.
  std::vector<uint32_t> Positions() {
    std::vector<uint32_t> v;
    ZipOpen(Text("P.ZIP"));
    EXPECT_EQ(ArchiveStatus, 0);
    ZipDirectory dir;
    ZipInitDirectory(dir);
    FileSpecList all;
    InitSpecList(all);
    AddMaskSpec("*.*", all);
    ZipReadDirectory(dir, all);
    EXPECT_EQ(ArchiveStatus, 0);
    for (const ZipEntry* e = dir.head; e; e = e->next) v.push_back(e->record.localHeaderOffset);
    ZipFreeDirectory(dir);
    FreeSpecList(all);
    ZipClose();
    return v;
  }
  // Opens P.ZIP, runs op on it, closes it; op's status.
  uint16_t OnArchive(const std::function<uint16_t()>& op) {
    ZipOpen(Text("P.ZIP"));
    uint16_t st = ArchiveStatus;
    if (st == 0) st = op();
    ZipClose();
    return st;
  }
  // The files of the test's directory but the inputs, as the host names them.
  std::vector<std::string> Others() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(t.path())) {
      const std::string n = e.path().filename().string();
      if (n != "NEWTEXT.DAT" && n != "NEWRAND.DAT" && n != "ADD") v.push_back(n);
    }
    std::sort(v.begin(), v.end());
    return v;
  }

  qt::TempDir t;
  Text home_;
  size_t heap_ = 0;
};

// Which members a plan drops and replaces (by their index in archive order), and whether it
// adds ADD\*.*.
struct PlanCase {
  const char* name;
  std::vector<size_t> drop;
  std::vector<std::pair<size_t, const char*>> replace;  // index, file
  bool add;
};

TEST_F(ZipPlan, DropsReplacesAndAddsInOneRewrite) {
  const std::vector<PlanCase> cases = {
      {"drop, replace and add", {1}, {{2, "NEWTEXT.DAT"}}, true},
      {"replace the long name, stored when not smaller", {}, {{4, "NEWRAND.DAT"}}, false},
      {"replace the first and last, drop between", {2, 3}, {{0, "NEWRAND.DAT"}, {4, "NEWTEXT.DAT"}},
       true},
      {"drop only", {0, 4}, {}, false},
  };
  for (const Maker& m : Makers()) {
    fs::remove(t / "P.ZIP");
    m.make(t.path());
    const Bytes original = qt::ReadFile(t / "P.ZIP");
    const std::vector<RawEntry> before = ReadRaw(original);
    ASSERT_EQ(before.size(), 5u) << m.name;
    for (const PlanCase& c : cases) {
      SCOPED_TRACE(std::string(m.name) + ": " + c.name);
      // What a plain delete of the dropped and replaced members gives: the kept members as a
      // delete copies them.
      qt::WriteFile(t / "P.ZIP", original);
      std::vector<uint32_t> at = Positions();
      ASSERT_EQ(at.size(), 5u);
      std::vector<uint32_t> gone;
      for (size_t i : c.drop) gone.push_back(at[i]);
      for (const auto& [i, f] : c.replace) gone.push_back(at[i]);
      ASSERT_EQ(OnArchive([&] {
                  ZipDeleteEntries(gone.data(), gone.size());
                  return ArchiveStatus;
                }),
                0);
      std::map<Bytes, Bytes> deleteSpans;
      for (const RawEntry& e : ReadRaw(qt::ReadFile(t / "P.ZIP"))) deleteSpans[e.name] = e.span;

      qt::WriteFile(t / "P.ZIP", original);
      RewritePlan plan;
      for (size_t i : c.drop) plan.drop.push_back(at[i]);
      for (const auto& [i, f] : c.replace) plan.replace.push_back({at[i], Text(f)});
      if (c.add) plan.add.push_back(Text("ADD\\*.*"));
      ASSERT_EQ(OnArchive([&] { return ZipRewrite(plan); }), 0);
      EXPECT_EQ(Others(), std::vector<std::string>{"P.ZIP"}) << "no temporary file is left";
      std::string log;
      EXPECT_TRUE(UnzipTestOk(t / "P.ZIP", &log)) << log;
      EXPECT_TRUE(SevenZipTestOk(t / "P.ZIP", &log)) << log;

      const std::vector<RawEntry> after = ReadRaw(qt::ReadFile(t / "P.ZIP"));
      std::vector<Bytes> wantNames;
      for (size_t i = 0; i < before.size(); ++i)
        if (std::find(c.drop.begin(), c.drop.end(), i) == c.drop.end())
          wantNames.push_back(before[i].name);
      if (c.add) {
        wantNames.push_back("ADD/X.TXT");
        wantNames.push_back("ADD/Y.BIN");
      }
      std::vector<Bytes> names;
      for (const RawEntry& e : after) names.push_back(e.name);
      ASSERT_EQ(names, wantNames);

      for (size_t i = 0, k = 0; i < before.size(); ++i) {
        if (std::find(c.drop.begin(), c.drop.end(), i) != c.drop.end()) continue;
        const RawEntry& old = before[i];
        const RawEntry& now = after[k++];
        SCOPED_TRACE(old.name);
        const char* file = nullptr;
        for (const auto& [j, f] : c.replace)
          if (j == i) file = f;
        if (!file) {
          EXPECT_TRUE(now.span == deleteSpans[old.name]) << "kept as a delete keeps it";
          EXPECT_TRUE(now.data == old.data);
          continue;
        }
        const Bytes fresh = qt::ReadFile(t / file);
        EXPECT_TRUE(UnzipP(t / "P.ZIP", now.name) == fresh);
        EXPECT_EQ(now.comment, old.comment);
        EXPECT_EQ(now.time, old.time);
        EXPECT_EQ(now.date, old.date);
        EXPECT_EQ(now.external, old.external);
        EXPECT_EQ(now.madeBy, old.madeBy);
        EXPECT_EQ(now.crc, Crc32(fresh));
        EXPECT_EQ(now.usize, fresh.size());
        EXPECT_EQ(now.flags & 8u, 0u) << "no data descriptor";
        EXPECT_FALSE(now.zip64Block) << "no stale Zip64 block";
        const bool random = std::string(file) == "NEWRAND.DAT";
        EXPECT_EQ(now.method, random ? 0u : 8u);
        EXPECT_EQ(now.needed, random ? 10u : 20u);
        if (random) {
          EXPECT_EQ(now.csize, fresh.size());
        }
      }
      if (c.add) {
        EXPECT_TRUE(UnzipP(t / "P.ZIP", "ADD/X.TXT") == qt::ReadFile(t / "ADD/X.TXT"));
        EXPECT_TRUE(UnzipP(t / "P.ZIP", "ADD/Y.BIN") == qt::ReadFile(t / "ADD/Y.BIN"));
      }
    }
  }
}

// The steps of one transaction: each failing in turn until the rewrite goes through. A plan
// that drops, replaces and adds takes as many steps as a delete of one member: one rewrite.
TEST_F(ZipPlan, IsOneTransactionAndEachFailingStepLeavesTheArchive) {
  Makers()[0].make(t.path());
  const Bytes original = qt::ReadFile(t / "P.ZIP");
  const std::vector<uint32_t> at = Positions();
  auto stepsOf = [&](const std::function<uint16_t()>& op, size_t members) {
    for (uint32_t n = 1; n < 100; ++n) {
      for (const std::string& o : Others()) fs::remove(t / o);
      qt::WriteFile(t / "P.ZIP", original);
      ZipOpen(Text("P.ZIP"));
      EXPECT_EQ(ArchiveStatus, 0);
      RewriteFailStep(n);
      const uint16_t st = op();
      const bool failed = RewriteFailedStep() != nullptr;
      RewriteFailStep(0);
      ZipClose();
      if (!failed) {
        EXPECT_EQ(st, 0);
        return n;
      }
      // Once the new archive holds the name, the steps left (the directory's flush, the
      // side record's erase) cannot take it back: the archive is the new one then.
      if (qt::ReadFile(t / "P.ZIP") != original) {
        EXPECT_TRUE(UnzipTestOk(t / "P.ZIP")) << "step " << n;
        EXPECT_EQ(ReadRaw(qt::ReadFile(t / "P.ZIP")).size(), members) << "step " << n;
        continue;
      }
      EXPECT_NE(st, 0) << "step " << n;
    }
    ADD_FAILURE() << "the rewrite never went through";
    return 0u;
  };
  RewritePlan plan;
  plan.drop = {at[1]};
  plan.replace = {{at[2], Text("NEWTEXT.DAT")}};
  plan.add = {Text("ADD\\*.*")};
  const uint32_t planSteps = stepsOf([&] { return ZipRewrite(plan); }, 6);
  const uint32_t deleteSteps = stepsOf([&] {
    ZipDeleteEntries(&at[1], 1);
    return static_cast<uint16_t>(ArchiveStatus);
  }, 4);
  EXPECT_GT(planSteps, 3u);
  EXPECT_EQ(planSteps, deleteSteps);
  EXPECT_EQ(ReadRaw(qt::ReadFile(t / "P.ZIP")).size(), 4u);
}

// Refusals: nothing is rewritten, the archive stays byte for byte, no file is left.
TEST_F(ZipPlan, RefusedPlansLeaveTheArchive) {
  Makers()[0].make(t.path());
  const Bytes original = qt::ReadFile(t / "P.ZIP");
  const std::vector<uint32_t> at = Positions();
  struct Refusal {
    const char* name;
    RewritePlan plan;
    int stop;  // a stop request before the rewrite
    uint16_t status;
  };
  std::vector<Refusal> refusals = {
      {"a drop position that names no member", {{at[0], at[0] + 1}, {}, {}}, 0, kStatusBadData},
      {"a replace position that names no member", {{}, {{at[4] + 7, Text("NEWTEXT.DAT")}}, {}}, 0,
       kStatusBadData},
      {"a replacement file that does not exist", {{}, {{at[1], Text("NOSUCH.DAT")}}, {}}, 0,
       kDosFileNotFound},
      {"an add that finds nothing", {{at[0]}, {}, {Text("ADD\\NOSUCH.*")}}, 0, kDosFileNotFound},
      {"a stop request", {{at[0]}, {{at[1], Text("NEWTEXT.DAT")}}, {Text("ADD\\*.*")}}, SIGTERM,
       kStatusStopped},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    struct stat st0 {};
    ASSERT_EQ(stat((t / "P.ZIP").c_str(), &st0), 0);
    DosRequestStopForTests(r.stop);
    EXPECT_EQ(OnArchive([&] { return ZipRewrite(r.plan); }), r.status);
    EXPECT_EQ(ArchiveStatus, r.status);
    DosRequestStopForTests(0);
    EXPECT_TRUE(qt::ReadFile(t / "P.ZIP") == original);
    EXPECT_EQ(Others(), std::vector<std::string>{"P.ZIP"});
  }
  // An empty plan rewrites nothing: the archive is the same file.
  struct stat st0 {}, st1 {};
  ASSERT_EQ(stat((t / "P.ZIP").c_str(), &st0), 0);
  EXPECT_EQ(OnArchive([&] { return ZipRewrite(RewritePlan{}); }), 0);
  ASSERT_EQ(stat((t / "P.ZIP").c_str(), &st1), 0);
  EXPECT_EQ(st0.st_ino, st1.st_ino);
  EXPECT_TRUE(qt::ReadFile(t / "P.ZIP") == original);
}

}  // namespace
