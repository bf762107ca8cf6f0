// One rewrite of an LZH archive by plan: drops, replacements and adds together in a single
// transaction (every step of it failing in turn shows there is one), the result against the
// same changes made one operation at a time, kept members byte for byte, replaced members
// under their own headers with the new data, the peers' view (lhasa and 7zz test it clean),
// and the plans that change nothing (an empty one, a bad position, a stop, a missing file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "lh5_test_util.h"

namespace {

using namespace lh5test;

// A member as it lies in an archive: its bytes from its header to the end of its data.
struct Span {
  uint32_t start = 0, dataPos = 0, end = 0;
  Listed listed;
};

uint16_t Le16At(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

class PlanTest : public Lh5Test {
 protected:
  ~PlanTest() override {
    RewriteFailStep(0);
    DosRequestStopForTests(0);
  }
  std::vector<Span> Spans(const std::string& archive) {
    std::vector<Span> out;
    ReadArchive a(Dos(archive));
    EXPECT_EQ(a.status, 0) << archive;
    for (const LzhEntry* e = a.dir.first; e; e = e->next) {
      Span s;
      s.start = e->headerPos;
      s.dataPos = e->dataPos;
      s.end = e->dataPos + e->dataSize;
      s.listed.method.assign(e->header.method, 5);
      s.listed.name = e->header.name.str();
      s.listed.unpacked = e->header.unpackedSize;
      s.listed.attr = e->header.attr;
      s.listed.level = e->header.level;
      s.listed.stamp = static_cast<uint32_t>(e->header.dosDate) << 16 | e->header.dosTime;
      out.push_back(s);
    }
    return out;
  }
  static std::vector<std::string> NamesOf(const std::vector<Span>& spans) {
    std::vector<std::string> names;
    for (const Span& s : spans) names.push_back(s.listed.name);
    return names;
  }
  uint16_t Rewrite(const std::string& archive, const RewritePlan& plan) {
    LzhOpen(Dos(archive));
    const uint16_t status = LzhRewrite(plan);
    EXPECT_EQ(status, ArchiveStatus);
    LzhClose();
    return status;
  }
  bool SevenZipTests(const std::string& archive) {
    int rc = 0;
    qt::Sh("7zz t -tlzh " + ShellQuote(Host(archive)) + " >/dev/null 2>&1", &rc);
    return rc == 0;
  }
  void ExpectNoTemporaries() {
    for (const std::string& f : FilesIn(""))
      EXPECT_TRUE(f.find(")2(") == std::string::npos && f.find(")1(") == std::string::npos) << f;
  }
  // The engine's extraction of every member, by name.
  std::map<std::string, std::string> Extracted(const std::string& archive) {
    std::map<std::string, std::string> out;
    uint16_t listed = 1;
    EnterDir("XOUT");
    ExtractEach(Dos(archive), &listed, [&](const lzhtest::Extracted& x, const LzhEntry& e) {
      EXPECT_EQ(x.status, 0) << x.name;
      if (!LzhIsDirectoryEntry(e)) out[x.name] = Get("XOUT/" + LzhOutputPath(e.header.name).str());
    });
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(DosChangeDir(Text("D:\\")), 0);
    std::filesystem::remove_all(Host("XOUT"));
    return out;
  }
};

// The archive of the combined plan: members of header levels 0 to 2, one of them in a directory
// (a directory header and a common header), and an old member of the name of a file the plan
// adds, out of order at the end.
std::vector<Member> MixedMembers() {
  Member keep0 = Stored("KEEP0.TXT", "kept at level 0\r\n");
  Member drop = Stored("DROP.TXT", "dropped\r\n", 1);
  Member repl1 = Stored("REPL1.TXT", "replaced at level 1\r\n", 1);
  repl1.ext = {{0x02, "SUB\xFF"}, {0x00, std::string(2, '\0')}};
  Member repl2 = Stored("REPL2.BIN", "replaced at level 2\r\n", 2);
  repl2.os = 'U';
  repl2.attr = 0x21;
  repl2.unixTime = 1300000000;
  repl2.ext = {{0x54, std::string("\x01\x02\x03\x04", 4)}};
  Member keep2 = Stored("KEEP2.TXT", "kept at level 2\r\n", 2);
  // (Level 3 is left to the test of each level: 7zz does not read it.)
  Member repl3 = Stored("REPL3.TXT", "replaced at level 2 too\r\n", 2);
  Member repl0 = Stored("REPL0.TXT", "replaced at level 0, by nothing\r\n");
  Member oldAd = Stored("AD.TXT", "the old advertisement\r\n");
  return {keep0, drop, repl1, repl2, keep2, repl3, repl0, oldAd};
}

// Drops, replacements and adds in one rewrite: the same member names, in the same order, as the
// delete and the two adds made one after the other; kept members and added ones byte for byte
// as those operations leave them; replaced members with the file's data under their own
// headers; every failing step of the transaction leaving the archive as it was, and the
// creation of a new archive among them once.
TEST_F(PlanTest, DropsReplacesAndAddsInOneRewrite) {
  const std::string original = lzhtest::Archive(MixedMembers());
  Put("ARC.LZH", original);
  Put("AD.TXT", "Call our board\r\n");
  Put("NEW/A.TXT", TextData(9000, 3));
  Put("NEW/B.TXT", RandomData(3000, 4));
  const std::string text = TextData(30000, 5), random = RandomData(5000, 6);
  Put("R1.TXT", text);
  Put("R2.BIN", random);
  Put("R3.TXT", text.substr(0, 7000));
  Put("EMPTY.TXT", "");
  const std::vector<Span> before = Spans("ARC.LZH");
  ASSERT_EQ(before.size(), 8u);
  RewritePlan plan;
  plan.drop = {before[1].start};
  plan.replace = {{before[3].start, Text("R2.BIN")}, {before[2].start, Text("R1.TXT")},
                  {before[5].start, Text("R3.TXT")}, {before[6].start, Text("EMPTY.TXT")}};
  plan.add = {Text("AD.TXT"), Text("NEW\\*.TXT")};

  // The same changes one operation at a time (replacements stand aside: they keep names and
  // places, so a member replaced is compared by its header and data below).
  Put("SEQ.LZH", original);
  LzhOpen(Dos("SEQ.LZH"));
  LzhDeleteEntries(&before[1].start, 1);
  ASSERT_EQ(ArchiveStatus, 0);
  LzhAddMembers(Text("AD.TXT"));
  ASSERT_EQ(ArchiveStatus, 0);
  LzhAddMembers(Text("NEW\\*.TXT"));
  ASSERT_EQ(ArchiveStatus, 0);
  LzhClose();
  const std::string seq = Get("SEQ.LZH");
  const std::vector<Span> seqSpans = Spans("SEQ.LZH");

  std::vector<std::string> failed;
  std::string result;
  for (uint32_t n = 1; n < 30; ++n) {
    SCOPED_TRACE(n);
    Put("ARC.LZH", original);
    RewriteFailStep(n);
    const uint16_t status = Rewrite("ARC.LZH", plan);
    const char* step = RewriteFailedStep();
    RewriteFailStep(0);
    if (!step) {
      EXPECT_EQ(status, 0);
      result = Get("ARC.LZH");
      break;
    }
    failed.push_back(step);
    const std::string s(step);
    // After the rename the new archive holds the name; a side record may be left for the
    // next run to erase.
    if (s == "flush the directory" || s == "erase the side record") {
      for (const std::string& f : FilesIn(""))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".tie") == 0) std::filesystem::remove(Host(f));
      continue;
    }
    EXPECT_NE(status, 0) << s;
    EXPECT_TRUE(Get("ARC.LZH") == original) << s;
    ExpectNoTemporaries();
  }
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(std::count(failed.begin(), failed.end(), std::string("create the new archive")), 1);
  EXPECT_EQ(std::count(failed.begin(), failed.end(), std::string("put the new archive in place")), 1);

  const std::vector<Span> after = Spans("ARC.LZH");
  EXPECT_EQ(NamesOf(after), NamesOf(seqSpans));
  ASSERT_EQ(after.size(), seqSpans.size());
  std::map<std::string, const Span*> old;
  for (const Span& s : before) old[s.listed.name] = &s;
  const std::map<std::string, std::string> replaced = {{"SUB\\REPL1.TXT", text},
                                                       {"REPL2.BIN", random},
                                                       {"REPL3.TXT", text.substr(0, 7000)},
                                                       {"REPL0.TXT", ""}};
  for (size_t i = 0; i < after.size(); ++i) {
    const Span& a = after[i];
    const std::string& name = a.listed.name;
    SCOPED_TRACE(name);
    const std::string bytes = result.substr(a.start, a.end - a.start);
    if (replaced.count(name)) {
      // The old header's name, level, stamp and attribute; the new data's method and size.
      const Span& o = *old.at(name);
      EXPECT_EQ(a.listed.level, o.listed.level);
      EXPECT_EQ(a.listed.stamp, o.listed.stamp);
      EXPECT_EQ(a.listed.attr, o.listed.attr);
      EXPECT_EQ(a.dataPos - a.start, o.dataPos - o.start);  // the header's length
      EXPECT_EQ(a.listed.unpacked, replaced.at(name).size());
      EXPECT_EQ(a.listed.method, name == "SUB\\REPL1.TXT" || name == "REPL3.TXT" ? "-lh5-" : "-lh0-");
      // Outside the fields of the new data, the header is the old one byte for byte.
      std::string was = original.substr(o.start, o.dataPos - o.start);
      std::string now = result.substr(a.start, a.dataPos - a.start);
      auto blank = [&](std::string& h, size_t at, size_t n) { h.replace(at, n, std::string(n, '\0')); };
      for (std::string* h : {&was, &now}) {
        blank(*h, 1, 1);   // checksum (levels 0 and 1)
        blank(*h, 2, 13);  // method, packed and unpacked sizes
        const size_t nameLen = static_cast<unsigned char>((*h)[21]);
        blank(*h, o.listed.level <= 1 ? 22 + nameLen : 21, 2);  // the data's CRC-16
      }
      if (name == "REPL2.BIN") {
        EXPECT_EQ(now[23], 'U');  // the OS id
      }
      if (name == "SUB\\REPL1.TXT") {
        // The common header's CRC covers the whole header with its own field as 0.
        const size_t at = now.size() - 4;
        std::string whole = result.substr(a.start, a.dataPos - a.start);
        const uint16_t stored = Le16At(whole, at);
        whole[at] = whole[at + 1] = 0;
        EXPECT_EQ(stored, lzhtest::Crc16(whole));
        blank(was, at, 2);
        blank(now, at, 2);
      }
      if (o.listed.level >= 2) {  // the common header's CRC, checked by the listing itself
        const size_t at = o.listed.level == 2 ? 27 : 33;
        blank(was, at, 2);
        blank(now, at, 2);
      }
      EXPECT_TRUE(was == now);
    } else if (old.count(name) && name != "AD.TXT") {
      const Span& o = *old.at(name);
      EXPECT_TRUE(bytes == original.substr(o.start, o.end - o.start));  // kept byte for byte
    } else {
      const Span& q = seqSpans[i];
      EXPECT_TRUE(bytes == seq.substr(q.start, q.end - q.start));  // added as an add adds
    }
  }
  EXPECT_EQ(result.back(), '\0');
  const auto extracted = Extracted("ARC.LZH");
  for (const auto& [name, bytes] : replaced) EXPECT_TRUE(extracted.at(name) == bytes) << name;
  EXPECT_TRUE(extracted.at("AD.TXT") == "Call our board\r\n");
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
  EXPECT_TRUE(SevenZipTests("ARC.LZH"));
  const auto byLhasa = LhasaExtract(Host("ARC.LZH"), Host("LHASA"));
  EXPECT_TRUE(byLhasa.at("SUB/REPL1.TXT") == text);
  EXPECT_TRUE(byLhasa.at("REPL2.BIN") == random);
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

// A member of each header level replaced by data that packs, by data that does not, and by an
// empty file: it lists with its old name, level, stamp and attribute, extracts to the file, and
// the peers test the archive clean.
struct ReplaceCase {
  int level;
  const char* kind;  // "text", "random", "empty"
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << "level " << c.level << " " << c.kind; }

class ReplaceEachLevel : public PlanTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceEachLevel, KeepsTheHeaderAndTakesTheData) {
  const ReplaceCase c = GetParam();
  const std::string kind = c.kind;
  const std::string data = kind == "text" ? TextData(20000, 7) : kind == "random" ? RandomData(4000, 8) : "";
  Member m = Stored("OLD.DAT", "the old data\r\n", c.level);
  m.attr = 0x01;
  Put("ARC.LZH", lzhtest::Archive({Stored("FIRST.TXT", "first\r\n", c.level), m, Stored("LAST.TXT", "last\r\n")}));
  Put("NEW.DAT", data);
  const std::vector<Span> before = Spans("ARC.LZH");
  ASSERT_EQ(before.size(), 3u);
  RewritePlan plan;
  plan.replace = {{before[1].start, Text("NEW.DAT")}};
  ASSERT_EQ(Rewrite("ARC.LZH", plan), 0);
  const std::vector<Span> after = Spans("ARC.LZH");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(NamesOf(after), NamesOf(before));
  EXPECT_EQ(after[1].listed.level, c.level);
  EXPECT_EQ(after[1].listed.stamp, before[1].listed.stamp);
  EXPECT_EQ(after[1].listed.attr, 0x01);
  EXPECT_EQ(after[1].listed.method, kind == "text" ? "-lh5-" : "-lh0-");
  EXPECT_EQ(after[1].listed.unpacked, data.size());
  const std::string a = Get("ARC.LZH");
  EXPECT_EQ(a.size(), after[2].end + 1u);  // nothing of an abandoned packing is left
  EXPECT_TRUE(Extracted("ARC.LZH").at("OLD.DAT") == data);
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
  if (c.level < 3) {
    EXPECT_TRUE(SevenZipTests("ARC.LZH"));  // 7zz reads levels 0 to 2
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ReplaceEachLevel,
                         ::testing::Values(ReplaceCase{0, "text"}, ReplaceCase{0, "random"}, ReplaceCase{0, "empty"},
                                           ReplaceCase{1, "text"}, ReplaceCase{1, "random"}, ReplaceCase{1, "empty"},
                                           ReplaceCase{2, "text"}, ReplaceCase{2, "random"}, ReplaceCase{2, "empty"},
                                           ReplaceCase{3, "text"}, ReplaceCase{3, "random"}, ReplaceCase{3, "empty"}),
                         [](const auto& info) {
                           return "Level" + std::to_string(info.param.level) + "_" + info.param.kind;
                         });

// Plans that change nothing: the archive stays byte for byte (the same file: an empty plan is
// no rewrite at all) and no temporary name is left.
struct RefusedCase {
  const char* label;
  uint16_t status;
};

class RefusedPlan : public PlanTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPlan, LeavesTheArchiveAsItWas) {
  const std::string label = GetParam().label;
  Put("ARC.LZH", lzhtest::Archive({Stored("A.TXT", "alpha\r\n"), Stored("B.TXT", "bravo\r\n", 1)}));
  Put("NEW.TXT", TextData(5000, 9));
  const std::string original = Get("ARC.LZH");
  const std::vector<Span> spans = Spans("ARC.LZH");
  struct stat was {};
  ASSERT_EQ(stat(Host("ARC.LZH").c_str(), &was), 0);
  RewritePlan plan;
  if (label == "a drop between headers") {
    plan.drop = {spans[0].start, spans[1].start + 1};
    plan.add = {Text("NEW.TXT")};
  } else if (label == "a replacement past the end") {
    plan.replace = {{spans[1].end + 5, Text("NEW.TXT")}};
  } else if (label == "a missing file") {
    plan.drop = {spans[0].start};
    plan.replace = {{spans[1].start, Text("GONE.TXT")}};
  } else if (label == "a stop") {
    plan.drop = {spans[0].start};
    DosRequestStopForTests(SIGTERM);
  } else if (label == "an empty add specification") {
    plan.add = {Text("NEW.TXT"), Text("")};
  }
  EXPECT_EQ(Rewrite("ARC.LZH", plan), GetParam().status);
  DosRequestStopForTests(0);
  EXPECT_TRUE(Get("ARC.LZH") == original);
  ExpectNoTemporaries();
  struct stat now {};
  ASSERT_EQ(stat(Host("ARC.LZH").c_str(), &now), 0);
  if (label == "an empty plan") {
    EXPECT_EQ(now.st_ino, was.st_ino);
  }
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

INSTANTIATE_TEST_SUITE_P(Plans, RefusedPlan,
                         ::testing::Values(RefusedCase{"an empty plan", 0},
                                           RefusedCase{"a drop between headers", kStatusBadData},
                                           RefusedCase{"a replacement past the end", kStatusBadData},
                                           RefusedCase{"a missing file", kDosFileNotFound},
                                           RefusedCase{"a stop", kStatusStopped},
                                           RefusedCase{"an empty add specification", kStatusEmptySpecList}),
                         [](const auto& info) {
                           std::string s;
                           for (const char* p = info.param.label; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) s += *p;
                           return s;
                         });

// A write that fails halfway through the plan (the disk full while a replacement is packed)
// abandons the rewrite: the archive is as it was.
TEST_F(PlanTest, AFailingWriteLeavesTheArchive) {
  Put("ARC.LZH", lzhtest::Archive({Stored("A.TXT", "alpha\r\n"), Stored("B.TXT", "bravo\r\n", 2)}));
  Put("NEW.TXT", TextData(50000, 10));
  const std::string original = Get("ARC.LZH");
  const std::vector<Span> spans = Spans("ARC.LZH");
  RewritePlan plan;
  plan.replace = {{spans[1].start, Text("NEW.TXT")}};
  plan.add = {Text("NEW.TXT")};
  for (int writes : {0, 1, 3}) {
    SCOPED_TRACE(writes);
    DosFailWritesAfter(writes);
    EXPECT_NE(Rewrite("ARC.LZH", plan), 0);
    DosFailWritesAfter(-1);
    EXPECT_TRUE(Get("ARC.LZH") == original);
    ExpectNoTemporaries();
  }
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

}  // namespace
