// Two LZH engines at once in one process: two archives opened in two records with their reads,
// extractions and rewrites interleaved, and two records worked on two threads. Each engine sees
// only its own archive; every result is what the same work gives one archive at a time.
#include <gtest/gtest.h>

#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "lzh/lzh_test_util.h"
#include "support/zipdata.h"

namespace {

using namespace lzhtest;

// The names an engine lists, and the listing's status.
std::vector<std::string> NamesIn(LzhEngine& lzh, uint16_t* status) {
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  LzhDirectory dir;
  LzhInitDirectory(dir);
  *status = LzhReadDirectory(lzh, dir, all);
  std::vector<std::string> names;
  for (const LzhEntry* e = dir.first; e; e = e->next) names.push_back(e->header.name.str());
  LzhFreeDirectory(dir);
  FreeSpecList(all);
  return names;
}

// Extracts the member of this name (every member but it unselected) with the options given.
uint16_t ExtractNamed(LzhEngine& lzh, const std::string& name, uint16_t options) {
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  LzhDirectory dir;
  LzhInitDirectory(dir);
  uint16_t status = LzhReadDirectory(lzh, dir, all);
  bool found = false;
  for (LzhEntry* e = dir.first; e; e = e->next) {
    e->selected = e->header.name.str() == name;
    found = found || e->selected;
  }
  if (status == 0) status = found ? LzhExtractMembers(lzh, dir, options) : uint16_t{kStatusNoMatch};
  LzhFreeDirectory(dir);
  FreeSpecList(all);
  return status;
}

// Header positions of the members, in archive order.
std::vector<uint32_t> PositionsIn(LzhEngine& lzh) {
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec(Text("*.*"), all);
  LzhDirectory dir;
  LzhInitDirectory(dir);
  LzhReadDirectory(lzh, dir, all);
  std::vector<uint32_t> out;
  for (const LzhEntry* e = dir.first; e; e = e->next) out.push_back(e->headerPos);
  LzhFreeDirectory(dir);
  FreeSpecList(all);
  return out;
}

class TwoEngines : public LzhTest {};

// Archive A in one engine and B in another, with their steps interleaved: each read, each
// extraction and each rewrite works on its own archive, and a rewrite of one (which reopens
// its engine's archive) leaves the other engine where it was.
TEST_F(TwoEngines, InterleavedReadsExtractionsAndRewrites) {
  const std::string a1 = qt::TextData(20000, 1), b1 = qt::TextData(15000, 2);
  Put("A.LZH", Archive({Stored("A1.TXT", a1), Stored("A2.TXT", "alpha two\r\n", 1), Stored("A3.TXT", "three\r\n")}));
  Put("B.LZH", Archive({Stored("B1.TXT", b1, 2), Stored("B2.TXT", "bravo two\r\n")}));
  Put("ADD.TXT", qt::TextData(7000, 3));
  LzhEngine ea, eb;
  ASSERT_EQ(LzhOpen(ea, Dos("A.LZH")), 0);
  ASSERT_EQ(LzhOpen(eb, Dos("B.LZH")), 0);
  uint16_t sa = 1, sb = 1;
  EXPECT_EQ(NamesIn(ea, &sa), (std::vector<std::string>{"A1.TXT", "A2.TXT", "A3.TXT"}));
  EXPECT_EQ(NamesIn(eb, &sb), (std::vector<std::string>{"B1.TXT", "B2.TXT"}));
  EXPECT_EQ(sa, 0);
  EXPECT_EQ(sb, 0);
  EnterDir("OUT");
  EXPECT_EQ(ExtractNamed(ea, "A1.TXT", 0), 0);
  EXPECT_EQ(ExtractNamed(eb, "B1.TXT", 0), 0);
  EXPECT_TRUE(Get("OUT/A1.TXT") == a1);
  EXPECT_TRUE(Get("OUT/B1.TXT") == b1);
  ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
  // A rewrite of A (its second member dropped) while B stays open in its engine.
  const std::vector<uint32_t> pa = PositionsIn(ea);
  ASSERT_EQ(pa.size(), 3u);
  EXPECT_EQ(LzhDeleteEntries(ea, &pa[1], 1), 0);
  EXPECT_EQ(NamesIn(eb, &sb), (std::vector<std::string>{"B1.TXT", "B2.TXT"}));
  EXPECT_EQ(NamesIn(ea, &sa), (std::vector<std::string>{"A1.TXT", "A3.TXT"}));
  // A rewrite of B (a file added) while A, rewritten, stays open in its engine.
  EXPECT_EQ(LzhAddMembers(eb, Text("ADD.TXT")), 0);
  EXPECT_EQ(NamesIn(eb, &sb), (std::vector<std::string>{"ADD.TXT", "B1.TXT", "B2.TXT"}));
  EXPECT_EQ(NamesIn(ea, &sa), (std::vector<std::string>{"A1.TXT", "A3.TXT"}));
  EnterDir("OUT2");
  EXPECT_EQ(ExtractNamed(ea, "A3.TXT", 0), 0);
  EXPECT_EQ(ExtractNamed(eb, "ADD.TXT", 0), 0);
  EXPECT_TRUE(Get("OUT2/A3.TXT") == "three\r\n");
  EXPECT_TRUE(Get("OUT2/ADD.TXT") == Get("ADD.TXT"));
  ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
  LzhClose(ea);
  LzhClose(eb);
  EXPECT_TRUE(LhasaTests(Host("A.LZH")));
  EXPECT_TRUE(LhasaTests(Host("B.LZH")));
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

// Two threads, each with an engine of its own and an archive of its own (absolute paths; the
// extractions decode and check the members without writing them): each lists, tests every
// member and drops one member per round, and ends with what the same rounds give alone. The
// host layer still keeps process-wide state that is not guarded (the directory cache, the heap
// and byte counters: ThreadSanitizer finds its calls racing), so the threads take turns
// operation by operation; the engines and the status word are per engine and per thread.
TEST_F(TwoEngines, TwoThreadsEachWithItsOwnEngine) {
  constexpr int kMembers = 12;
  for (const char* dir : {"T1", "T2"}) {
    std::vector<Member> ms;
    for (int i = 0; i < kMembers; ++i)
      ms.push_back(Stored(std::string(dir) + "M" + std::to_string(i) + ".TXT", qt::TextData(3000 + 500 * i, i + 1), i % 3));
    Put(std::string(dir) + "/ARC.LZH", Archive(ms));
  }
  struct Outcome {
    std::vector<uint16_t> statuses;
    std::vector<std::string> names;
  };
  std::mutex host;
  auto work = [&host](const std::string& dir, Outcome* out) {
    LzhEngine lzh;
    // One engine operation at a time in the host layer; the next may come from the other
    // thread, whose engine is in the middle of its own round.
    auto turn = [&host](auto op) {
      std::lock_guard<std::mutex> hold(host);
      return op();
    };
    const Text path(std::string("D:\\") + dir + "\\ARC.LZH");
    for (int round = 0; round < kMembers - 1; ++round) {
      out->statuses.push_back(turn([&] { return LzhOpen(lzh, path); }));
      uint16_t listed = 1;
      const std::vector<std::string> names = turn([&] { return NamesIn(lzh, &listed); });
      out->statuses.push_back(listed);
      for (const std::string& n : names)
        out->statuses.push_back(turn([&] { return ExtractNamed(lzh, n, OptSinkOutput); }));
      const std::vector<uint32_t> at = turn([&] { return PositionsIn(lzh); });
      if (!at.empty()) out->statuses.push_back(turn([&] { return LzhDeleteEntries(lzh, &at[0], 1); }));
      turn([&] {
        LzhClose(lzh);
        return 0;
      });
    }
    uint16_t listed = 1;
    turn([&] {
      LzhOpen(lzh, path);
      out->names = NamesIn(lzh, &listed);
      LzhClose(lzh);
      return 0;
    });
    out->statuses.push_back(listed);
  };
  Outcome one, two;
  std::thread t1(work, "T1", &one);
  std::thread t2(work, "T2", &two);
  t1.join();
  t2.join();
  for (const Outcome* o : {&one, &two}) {
    EXPECT_FALSE(o->statuses.empty());
    for (uint16_t s : o->statuses) EXPECT_EQ(s, 0);
  }
  EXPECT_EQ(one.names, std::vector<std::string>{"T1M11.TXT"});
  EXPECT_EQ(two.names, std::vector<std::string>{"T2M11.TXT"});
  EXPECT_TRUE(LhasaTests(Host("T1/ARC.LZH")));
  EXPECT_TRUE(LhasaTests(Host("T2/ARC.LZH")));
}

}  // namespace
