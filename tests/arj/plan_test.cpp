// One rewrite by plan on the ARJ engine: members dropped, replaced and files added in one
// transaction over archives of arj's making; kept members byte for byte, replaced ones under
// their old headers, the result tested clean by arj and 7zz; a plan that names no member, a
// stop and every failing step leave the archive as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "arj/arj_test_util.h"

namespace arjtest {
namespace {

std::string TextOf(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"board ", "upload ", "sysop ", "modem\r\n", "file ", "caller "};
  std::string t;
  while (t.size() < n) t += words[rng() % 6];
  return t.substr(0, n);
}

std::string RandomOf(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string r;
  for (size_t i = 0; i < n; ++i) r += static_cast<char>(rng());
  return r;
}

// The members arj packs (method 1, paths kept), by stored name, in this order.
const std::vector<std::pair<std::string, std::string>>& Sources() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"ONE.TXT", TextOf(20000, 1)},
      {"TWO.BIN", RandomOf(5000, 2)},
      {"THREE.TXT", TextOf(3000, 3)},
      {"SUB/FOUR.TXT", TextOf(7000, 4)}};
  return files;
}

// Files on drive D: the plans replace members with and add.
const std::vector<std::pair<std::string, std::string>>& DiskFiles() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"REPL/TEXT.NEW", TextOf(40000, 5)},
      {"REPL/RAND.NEW", RandomOf(9000, 6)},
      {"REPL/EMPTY.NEW", ""},
      {"NEW.TXT", TextOf(12000, 7)},
      {"RAND.BIN", RandomOf(3000, 8)},
      {"SUB/FOUR.TXT", TextOf(500, 9)}};
  return files;
}

struct PlanCase {
  const char* what;
  std::vector<std::string> drop;                              // members by name
  std::vector<std::pair<std::string, std::string>> replace;   // member, file on D:
  std::vector<std::string> add;                               // specifications
  // The members afterwards, in order, each with where its bytes come from: "=" the archive's
  // own member (kept byte for byte), "R file" a replacement, "A file" an added file.
  std::vector<std::pair<std::string, std::string>> after;
  uint8_t replacedMethod = 1;
};

class ArjPlanTest : public ArjTest {
 protected:
  void SetUp() override {
    ArjTest::SetUp();
    for (const auto& [name, bytes] : Sources()) Put("src/" + name, bytes);
    std::string names;
    for (const auto& [name, bytes] : Sources()) names += " " + name;
    ASSERT_EQ(ShellIn("src", "arj a -y -m1 ../ARC.ARJ" + names), 0);
    for (const auto& [name, bytes] : DiskFiles()) Put(name, bytes);
    old_ = Get("ARC.ARJ");
  }
  static std::string Held(const std::string& name) {
    std::string h = name;
    std::replace(h.begin(), h.end(), '/', '\\');
    return h;
  }
  // The position of the member of this stored name in ARC.ARJ as it is now.
  uint32_t PositionOf(const std::string& name) {
    ReadArchive r(Dos("ARC.ARJ"));
    for (const ArjEntry* e : r.Entries())
      if (std::string(e->name.view()) == Held(name)) return e->headerPos;
    ADD_FAILURE() << "no member " << name;
    return 0;
  }
  RewritePlan PlanOf(const PlanCase& c) {
    RewritePlan plan;
    for (const std::string& n : c.drop) plan.drop.push_back(PositionOf(n));
    for (const auto& [member, file] : c.replace)
      plan.replace.push_back({PositionOf(member), Dos(file)});
    for (const std::string& s : c.add) plan.add.push_back(Text(s));
    return plan;
  }
  uint16_t Run(const RewritePlan& plan) {
    ArjEngine arc;
    uint16_t rc = ArjOpen(arc, Dos("ARC.ARJ"));
    if (rc == 0) rc = ArjRewrite(arc, plan);
    ArjClose(arc);
    return rc;
  }
  // How many steps of the transaction a run took: the first step number that no longer
  // fails, less one (the archive put back before each try).
  template <typename F>
  uint32_t StepsOf(F run) {
    for (uint32_t n = 1; n < 200; ++n) {
      Put("ARC.ARJ", old_);
      RewriteFailStep(n);
      run();
      const bool failed = RewriteFailedStep() != nullptr;
      RewriteFailStep(0);
      if (!failed) return n - 1;
    }
    ADD_FAILURE() << "no end of the steps";
    return 0;
  }
  // A member's bytes: its header, extended headers and data.
  static std::string Raw(const std::string& archive, const ArjEntry& e) {
    return archive.substr(e.headerPos, e.dataPos + e.packedSize - e.headerPos);
  }

  std::string old_;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.what; }

class ArjPlanCases : public ArjPlanTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(ArjPlanCases, DropsReplacesAndAddsAsPlanned) {
  const PlanCase& c = GetParam();
  const RewritePlan plan = PlanOf(c);
  ASSERT_EQ(Run(plan), 0) << c.what;
  EXPECT_EQ(DosHeapInUse(), heapBase_);
  EXPECT_FALSE(Exists("ARC.)J("));
  const std::string now = Get("ARC.ARJ");
  Put("OLD.ARJ", old_);
  ReadArchive o(Dos("OLD.ARJ"));
  ReadArchive r(Dos("ARC.ARJ"));
  ASSERT_EQ(o.status, 0);
  ASSERT_EQ(r.status, 0);
  const std::vector<const ArjEntry*> entries = r.Entries();
  ASSERT_EQ(entries.size(), c.after.size()) << c.what;
  qt::MakeDirs(Host("OUT"));
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArjEntry& e = *entries[i];
    const auto& [name, from] = c.after[i];
    ASSERT_EQ(std::string(e.name.view()), Held(name)) << c.what << " member " << i;
    const ArjEntry* old = nullptr;
    for (const ArjEntry* x : o.Entries())
      if (std::string(x->name.view()) == Held(name)) old = x;
    std::string want;
    if (from == "=") {
      ASSERT_TRUE(old) << name;
      EXPECT_TRUE(Raw(now, e) == Raw(old_, *old)) << c.what << ": " << name << " not kept as it was";
      for (const auto& [n, bytes] : Sources())
        if (n == name) want = bytes;
    } else {
      const std::string file = from.substr(2);
      want = Get(file);
      if (from[0] == 'R') {
        // The old header with the new data: name, time, mode, host, file type and the flags
        // kept; the method the packing gave.
        ASSERT_TRUE(old) << name;
        EXPECT_EQ(e.stamp, old->stamp) << name;
        EXPECT_EQ(e.mode, old->mode) << name;
        EXPECT_EQ(e.hostOs, old->hostOs) << name;
        EXPECT_EQ(e.fileType, old->fileType) << name;
        EXPECT_EQ(e.version, old->version) << name;
        EXPECT_EQ(e.flags, old->flags) << name;
        EXPECT_EQ(e.method, c.replacedMethod) << name;
        EXPECT_EQ(e.dataPos - e.headerPos, old->dataPos - old->headerPos) << name;
      }
    }
    EXPECT_EQ(e.originalSize, want.size()) << name;
    EXPECT_EQ(e.crc, qt::Crc32(want)) << name;
    ASSERT_EQ(ArjExtractEntry(r.arc, e, Dos("OUT/X")), 0) << name;
    EXPECT_TRUE(Get("OUT/X") == want) << c.what << ": " << name << " extracts otherwise";
    std::filesystem::remove(Host("OUT/X"));
  }
  EXPECT_TRUE(PeersTestClean("ARC.ARJ")) << c.what;
  // arj's own extraction gives the same bytes.
  ASSERT_EQ(ShellIn("byarj", "arj x -y " + ShellQuote(Host("ARC.ARJ"))), 0);
  const auto byArj = Tree("byarj");
  ASSERT_EQ(byArj.size(), c.after.size());
  for (const ArjEntry* e : entries) {
    std::string name(e->name.view());
    std::replace(name.begin(), name.end(), '\\', '/');
    ASSERT_TRUE(byArj.count(name)) << name;
    EXPECT_EQ(qt::Crc32(byArj.at(name)), e->crc) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plans, ArjPlanCases,
    ::testing::Values(
        PlanCase{"drops, replaces and adds at once",
                 {"TWO.BIN"},
                 {{"THREE.TXT", "REPL/TEXT.NEW"}},
                 {"NEW.TXT"},
                 {{"ONE.TXT", "="}, {"THREE.TXT", "R REPL/TEXT.NEW"}, {"SUB/FOUR.TXT", "="},
                  {"NEW.TXT", "A NEW.TXT"}}},
        PlanCase{"a replacement that does not pack is stored",
                 {},
                 {{"ONE.TXT", "REPL/RAND.NEW"}},
                 {},
                 {{"ONE.TXT", "R REPL/RAND.NEW"}, {"TWO.BIN", "="}, {"THREE.TXT", "="},
                  {"SUB/FOUR.TXT", "="}},
                 0},
        PlanCase{"an empty replacement is stored",
                 {"ONE.TXT"},
                 {{"TWO.BIN", "REPL/EMPTY.NEW"}},
                 {},
                 {{"TWO.BIN", "R REPL/EMPTY.NEW"}, {"THREE.TXT", "="}, {"SUB/FOUR.TXT", "="}},
                 0},
        PlanCase{"an added file replaces the member of its name, after the kept ones",
                 {"ONE.TXT"},
                 {{"TWO.BIN", "REPL/TEXT.NEW"}},
                 {"SUB\\FOUR.TXT", "RAND.BIN"},
                 {{"TWO.BIN", "R REPL/TEXT.NEW"}, {"THREE.TXT", "="}, {"SUB/FOUR.TXT", "A SUB/FOUR.TXT"},
                  {"RAND.BIN", "A RAND.BIN"}}},
        PlanCase{"a member both dropped and replaced is dropped",
                 {"THREE.TXT", "THREE.TXT"},
                 {{"THREE.TXT", "REPL/TEXT.NEW"}, {"ONE.TXT", "REPL/TEXT.NEW"}},
                 {},
                 {{"ONE.TXT", "R REPL/TEXT.NEW"}, {"TWO.BIN", "="}, {"SUB/FOUR.TXT", "="}}},
        PlanCase{"a file two specifications find is added once, at the later place",
                 {},
                 {},
                 {"NEW.TXT", "RAND.BIN", "NEW.TXT"},
                 {{"ONE.TXT", "="}, {"TWO.BIN", "="}, {"THREE.TXT", "="}, {"SUB/FOUR.TXT", "="},
                  {"RAND.BIN", "A RAND.BIN"}, {"NEW.TXT", "A NEW.TXT"}}}));

// A plan of drops, replacements and adds takes the steps of one transaction: as many as one
// delete alone, and fewer than a delete and an add one after the other.
TEST_F(ArjPlanTest, OneTransactionForDropsReplacesAndAdds) {
  RewritePlan one;
  one.drop.push_back(PositionOf("TWO.BIN"));
  RewritePlan all = one;
  all.replace.push_back({PositionOf("THREE.TXT"), Dos("REPL/TEXT.NEW")});
  all.add.push_back(Text("NEW.TXT"));
  const uint32_t single = StepsOf([&] { Run(one); });
  const uint32_t combined = StepsOf([&] { Run(all); });
  const uint32_t twice = StepsOf([&] {
    ArjEngine arc;
    if (ArjOpen(arc, Dos("ARC.ARJ")) == 0 && ArjDeleteEntries(arc, one.drop.data(), 1) == 0)
      ArjAddMembers(arc, Text("NEW.TXT"));
    ArjClose(arc);
  });
  EXPECT_GT(single, 3u);
  EXPECT_EQ(combined, single);
  EXPECT_GT(twice, single + single / 2);
  // The archive was replaced once: a new file under its name.
  Put("ARC.ARJ", old_);
  struct stat st {};
  ASSERT_EQ(stat(Host("ARC.ARJ").c_str(), &st), 0);
  const ino_t before = st.st_ino;
  ASSERT_EQ(Run(all), 0);
  ASSERT_EQ(stat(Host("ARC.ARJ").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before);
}

// Each step of the transaction failing in turn, and the disk failing at every write limit: the
// archive is the old one byte for byte whenever the failure is reported before the new one
// took its name, else the new one; nothing is left beside it, no memory held.
TEST_F(ArjPlanTest, FailuresLeaveTheArchiveAsItWas) {
  RewritePlan all;
  all.drop.push_back(PositionOf("TWO.BIN"));
  all.replace.push_back({PositionOf("THREE.TXT"), Dos("REPL/TEXT.NEW")});
  all.add.push_back(Text("NEW.TXT"));
  ASSERT_EQ(Run(all), 0);
  const std::string done = Get("ARC.ARJ");
  int failures = 0;
  for (uint32_t n = 1; n < 30; ++n) {
    Put("ARC.ARJ", old_);
    RewriteFailStep(n);
    const uint16_t rc = Run(all);
    const char* step = RewriteFailedStep();
    RewriteFailStep(0);
    const std::string now = Get("ARC.ARJ");
    if (rc != 0 && !(step && std::string(step) == "flush the directory")) {
      ++failures;
      EXPECT_TRUE(now == old_) << "step " << n << " " << step;
    } else {
      EXPECT_TRUE(now == done) << "step " << n;
    }
    EXPECT_FALSE(Exists("ARC.)J(")) << "step " << n;
    EXPECT_EQ(DosHeapInUse(), heapBase_) << "step " << n;
  }
  EXPECT_GE(failures, 5);
  failures = 0;
  const long long stride = done.size() / 30 + 1;
  for (long long limit = 0; limit <= static_cast<long long>(done.size()); limit += stride) {
    Put("ARC.ARJ", old_);
    DosFailWritesAfter(limit);
    const uint16_t rc = Run(all);
    DosFailWritesAfter(-1);
    const std::string now = Get("ARC.ARJ");
    if (rc != 0) ++failures;
    EXPECT_TRUE(now == (rc != 0 ? old_ : done)) << "limit " << limit;
    EXPECT_FALSE(Exists("ARC.)J(")) << "limit " << limit;
    EXPECT_EQ(DosHeapInUse(), heapBase_) << "limit " << limit;
  }
  EXPECT_GT(failures, 10);
}

TEST_F(ArjPlanTest, AStopLeavesTheArchiveAsItWas) {
  RewritePlan all;
  all.drop.push_back(PositionOf("TWO.BIN"));
  all.replace.push_back({PositionOf("THREE.TXT"), Dos("REPL/TEXT.NEW")});
  all.add.push_back(Text("NEW.TXT"));
  DosRequestStopForTests(SIGTERM);
  const uint16_t rc = Run(all);
  DosRequestStopForTests(0);
  EXPECT_EQ(rc, kStatusStopped);
  EXPECT_TRUE(Get("ARC.ARJ") == old_);
  EXPECT_FALSE(Exists("ARC.)J("));
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

// Positions that name no member's header (inside a header, inside data, the main header's,
// past the end) are refused with 9964, the archive as it was; so is a replacement file that
// cannot be read.
TEST_F(ArjPlanTest, APlanThatNamesNoMemberChangesNothing) {
  const uint32_t two = PositionOf("TWO.BIN");
  ReadArchive r(Dos("ARC.ARJ"));
  ASSERT_EQ(r.status, 0);
  const uint32_t main = 0;
  struct Bad {
    const char* what;
    RewritePlan plan;
    uint16_t status;
  };
  std::vector<Bad> cases;
  {
    Bad b{"inside a header", {}, kStatusBadData};
    b.plan.drop = {two + 1};
    cases.push_back(b);
  }
  {
    Bad b{"inside the data, beside a sound drop", {}, kStatusBadData};
    b.plan.drop = {two, r.Entries()[1]->dataPos + 3};
    cases.push_back(b);
  }
  {
    Bad b{"the main header", {}, kStatusBadData};
    b.plan.replace = {{main, Dos("NEW.TXT")}};
    cases.push_back(b);
  }
  {
    Bad b{"past the end", {}, kStatusBadData};
    b.plan.drop = {static_cast<uint32_t>(old_.size() + 100)};
    b.plan.add = {Text("NEW.TXT")};
    cases.push_back(b);
  }
  {
    Bad b{"a replacement file that is missing", {}, kDosFileNotFound};
    b.plan.replace = {{two, Dos("REPL/NONE.NEW")}};
    cases.push_back(b);
  }
  {
    Bad b{"an empty add specification", {}, kStatusEmptySpecList};
    b.plan.drop = {two};
    b.plan.add = {Text("")};
    cases.push_back(b);
  }
  for (const Bad& b : cases) {
    Put("ARC.ARJ", old_);
    EXPECT_EQ(Run(b.plan), b.status) << b.what;
    EXPECT_EQ(ArchiveStatus, b.status) << b.what;
    EXPECT_TRUE(Get("ARC.ARJ") == old_) << b.what;
    EXPECT_FALSE(Exists("ARC.)J(")) << b.what;
  }
}

// An empty plan is no rewrite: status 0 and the archive's file itself untouched.
TEST_F(ArjPlanTest, AnEmptyPlanDoesNothing) {
  struct stat st {};
  ASSERT_EQ(stat(Host("ARC.ARJ").c_str(), &st), 0);
  const ino_t before = st.st_ino;
  ArchiveStatus = kStatusBadData;
  EXPECT_EQ(Run(RewritePlan{}), 0);
  EXPECT_EQ(ArchiveStatus, 0);
  ASSERT_EQ(stat(Host("ARC.ARJ").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before);
  EXPECT_TRUE(Get("ARC.ARJ") == old_);
}

// A replaced member of a hand-made archive whose header carries what no add writes (an
// extended header, a fixed part of 46 bytes with a continued member's position and a split
// file's whole size, the garbled flag): the data flags and fields go, the rest stays; a
// kept member's extended header comes over byte for byte.
TEST_F(ArjTest, AReplacedHeaderLosesWhatDescribedTheOldData) {
  Member odd = Stored("ODD.TXT", "old data of the odd member\r\n");
  odd.flags = 0x10 | 0x20 | 0x01;  // path symbol, backup, garbled
  odd.extended = {"an extended header"};
  Member kept = Stored("KEPT.TXT", "kept\r\n");
  kept.extended = {"kept's extended header"};
  std::string archive = Archive({odd, kept});
  // Widen ODD.TXT's fixed part to 46 bytes: extended position 7, access and creation times,
  // the volumes' original size.
  const std::string main = Header(MainHeader());
  {
    std::string basic = archive.substr(main.size() + 4, 30);
    basic[0] = 46;
    Put32(basic, 7);
    Put32(basic, 0x11111111);
    Put32(basic, 0x22222222);
    Put32(basic, 12345);
    basic += std::string("ODD.TXT") + '\0' + '\0';
    const std::string rest = archive.substr(archive.find("KEPT.TXT") - 30 - 4);
    archive = main + Header(basic, odd.extended) + odd.data + rest;
  }
  Put("ARC.ARJ", archive);
  const std::string fresh = std::string(3000, 'n') + "new data\r\n";
  Put("ODD.NEW", fresh);
  ReadArchive before(Dos("ARC.ARJ"));
  ASSERT_EQ(before.status, 0);
  const std::vector<const ArjEntry*> was = before.Entries();
  ASSERT_EQ(was.size(), 2u);
  const std::string keptBytes = archive.substr(was[1]->headerPos);
  RewritePlan plan;
  plan.replace.push_back({was[0]->headerPos, Dos("ODD.NEW")});
  {
    ArjEngine arc;
    ASSERT_EQ(ArjOpen(arc, Dos("ARC.ARJ")), 0);
    ASSERT_EQ(ArjRewrite(arc, plan), 0);
    ArjClose(arc);
  }
  const std::string now = Get("ARC.ARJ");
  // Main header, then ODD.TXT's new header: id, size, 46 + name + comment, CRC, no extended.
  const size_t at = main.size();
  const uint32_t basicSize = static_cast<uint8_t>(now[at + 2]) | static_cast<uint8_t>(now[at + 3]) << 8;
  ASSERT_EQ(basicSize, 46u + 8 + 1);
  const std::string basic = now.substr(at + 4, basicSize);
  EXPECT_EQ(static_cast<uint8_t>(basic[4]), 0x30);  // garbled gone; path symbol, backup kept
  EXPECT_EQ(basic[7], '\0');                         // no password modifier
  EXPECT_EQ(basic.substr(30, 4), std::string(4, '\0'));
  EXPECT_EQ(basic.substr(34, 8), std::string("\x11\x11\x11\x11\x22\x22\x22\x22", 8));
  EXPECT_EQ(basic.substr(42, 4), std::string(4, '\0'));
  EXPECT_EQ(basic.substr(46), std::string("ODD.TXT") + '\0' + '\0');
  std::string crc;
  Put32(crc, qt::Crc32(basic));
  EXPECT_EQ(now.substr(at + 4 + basicSize, 6), crc + std::string(2, '\0'));
  // KEPT.TXT and the end, byte for byte.
  EXPECT_TRUE(now.size() >= keptBytes.size() && now.substr(now.size() - keptBytes.size()) == keptBytes);
  ReadArchive after(Dos("ARC.ARJ"));
  ASSERT_EQ(after.status, 0);
  ASSERT_EQ(after.Entries().size(), 2u);
  EXPECT_EQ(after.Entries()[0]->method, 1);
  EXPECT_EQ(after.Entries()[0]->stamp, was[0]->stamp);
  ASSERT_EQ(ArjExtractEntry(after.arc, *after.Entries()[0], Dos("OUT.TXT")), 0);
  EXPECT_TRUE(Get("OUT.TXT") == fresh);
  int rc = 0;
  Sh("7zz t " + ShellQuote(Host("ARC.ARJ")) + " >/dev/null 2>&1", &rc);
  EXPECT_EQ(rc, 0) << "7zz t";
  Sh("arj t -y " + ShellQuote(Host("ARC.ARJ")) + " >/dev/null 2>&1", &rc);
  EXPECT_EQ(rc, 0) << "arj t";
}

}  // namespace
}  // namespace arjtest
