// The weighing sink: the first cap bytes kept, every byte counted and handed to the tap in
// order, the name it stands for erased and given attributes without the host, and a plain sink
// armed by DosWeighSinks for an engine that opens its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos_fixture.h"

namespace {

using dostest::DosTest;

void Append(void* ctx, const uint8_t* bytes, uint32_t n) {
  static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(bytes), n);
}

std::string Bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 + i / 251);
  return s;
}

struct SinkCase {
  uint32_t cap;
  std::vector<uint32_t> pieces;  // the writes, in order
};

class HeadSink : public DosTest, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(HeadSink, KeepsExactlyCapBytesAndCountsAndTapsAll) {
  const SinkCase& c = GetParam();
  size_t total = 0;
  for (uint32_t p : c.pieces) total += p;
  const std::string data = Bytes(total);
  std::vector<uint8_t> head(c.cap + 16, 0xEE);  // beyond cap: never written
  std::string tapped;
  DosWeighing w;
  w.head = head.data();
  w.cap = c.cap;
  w.tap = Append;
  w.tapCtx = &tapped;
  DosFile f;
  ASSERT_EQ(DosOpenHeadSink(f, &w), kDosOk);
  EXPECT_TRUE(w.opened);
  const uint64_t before = DosBytesWritten();
  size_t at = 0;
  for (uint32_t p : c.pieces) {
    uint32_t put = 0;
    ASSERT_EQ(DosWrite(f, data.data() + at, p, &put), kDosOk);
    EXPECT_EQ(put, p);
    at += p;
  }
  EXPECT_EQ(DosClose(f), kDosOk);
  const size_t kept = total < c.cap ? total : c.cap;
  EXPECT_EQ(w.kept, kept);
  EXPECT_EQ(w.count, total);
  EXPECT_EQ(DosBytesWritten() - before, total);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data()), kept), data.substr(0, kept));
  for (size_t i = kept; i < head.size(); ++i) ASSERT_EQ(head[i], 0xEE) << i;
  EXPECT_EQ(tapped, data);
  EXPECT_FALSE(w.erased);
}

INSTANTIATE_TEST_SUITE_P(Pieces, HeadSink,
                         ::testing::Values(SinkCase{64000, {}}, SinkCase{64000, {0, 0}},
                                           SinkCase{64000, {64000}}, SinkCase{64000, {64001}},
                                           SinkCase{64000, {63999, 1, 1}},
                                           SinkCase{64000, {32768, 32768, 32768}},
                                           SinkCase{10, {3, 3, 3, 3, 3}}, SinkCase{0, {5, 5}},
                                           SinkCase{100, {7}}));

// The name the sink stands for is the sink's while it is armed: the engine's erase of it marks
// the bytes erased and leaves a host file of that name alone, as does an attribute set on it;
// any other name, and the same name once disarmed, is the host's.
TEST_F(DosTest, TheArmedSinksNameIsTheSinks) {
  tree_.Write("COPY.TXT", "the board's own file");
  tree_.Write("OTHER.TXT", "another");
  ASSERT_EQ(DosChangeDir(Text("D:\\")), kDosOk);
  uint8_t head[8];
  DosWeighing w;
  w.head = head;
  w.cap = sizeof head;
  w.name = Text("COPY.TXT");
  DosWeighSinks(&w);
  // Before a sink is opened for it, the name is still the host's.
  uint8_t attr = 0;
  EXPECT_EQ(DosGetAttr(Text("COPY.TXT"), &attr), kDosOk);
  DosFile f;
  ASSERT_EQ(DosOpenSink(f), kDosOk);
  EXPECT_TRUE(w.opened);
  ASSERT_EQ(DosWrite(f, "abcdefghijkl", 12), kDosOk);
  EXPECT_EQ(DosClose(f), kDosOk);
  EXPECT_EQ(DosSetAttr(Text("COPY.TXT"), kAttrReadOnly), kDosOk);
  EXPECT_FALSE(w.erased);
  EXPECT_EQ(DosErase(Text("COPY.TXT")), kDosOk);
  EXPECT_TRUE(w.erased);
  EXPECT_EQ(DosErase(Text("OTHER.TXT")), kDosOk);
  DosWeighSinks(nullptr);
  EXPECT_EQ(tree_.Read("COPY.TXT"), "the board's own file");
  EXPECT_FALSE(tree_.Exists("OTHER.TXT"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), w.kept), "abcdefgh");
  EXPECT_EQ(w.count, 12u);
  // Disarmed: a plain sink keeps nothing, and the name is the host's again.
  DosFile plain;
  ASSERT_EQ(DosOpenSink(plain), kDosOk);
  ASSERT_EQ(DosWrite(plain, "xyz", 3), kDosOk);
  EXPECT_EQ(DosClose(plain), kDosOk);
  EXPECT_EQ(w.count, 12u);
  EXPECT_EQ(DosErase(Text("COPY.TXT")), kDosOk);
  EXPECT_FALSE(tree_.Exists("COPY.TXT"));
}

// A full disk cuts a sink's write short as it does a file's: the bytes kept and counted are
// those taken.
TEST_F(DosTest, AFullDiskCutsAWeighingSinkShort) {
  uint8_t head[64];
  DosWeighing w;
  w.head = head;
  w.cap = sizeof head;
  DosFile f;
  ASSERT_EQ(DosOpenHeadSink(f, &w), kDosOk);
  DosFailWritesAfter(5);
  uint32_t put = 0;
  EXPECT_EQ(DosWrite(f, "0123456789", 10, &put), kDosWriteFault);
  DosFailWritesAfter(-1);
  EXPECT_EQ(put, 5u);
  EXPECT_EQ(w.kept, 5u);
  EXPECT_EQ(w.count, 5u);
  DosClose(f);
}

// A sink writes no file: the layer's count of files made stays as it was, while a new file
// adds one.
TEST_F(DosTest, ASinkMakesNoFile) {
  ASSERT_EQ(DosChangeDir(Text("D:\\")), kDosOk);
  const uint64_t made = dosimpl::FilesMadeForTests();
  DosWeighing w;
  DosFile s;
  ASSERT_EQ(DosOpenHeadSink(s, &w), kDosOk);
  ASSERT_EQ(DosWrite(s, "data", 4), kDosOk);
  DosClose(s);
  EXPECT_EQ(dosimpl::FilesMadeForTests(), made);
  DosFile f;
  ASSERT_EQ(DosCreateNew(f, Text("NEW.TXT")), kDosOk);
  DosClose(f);
  EXPECT_EQ(dosimpl::FilesMadeForTests(), made + 1);
}

}  // namespace
