// The lh5 encoder's output pinned byte for byte: for every fixed input and each of the three
// block buffer sizes the free memory can give (12288, 8192, 4096 bytes), the packed size and
// the CRC-32 of the packed bytes. The match finder (its chains, depth and length cut-offs), the
// lazy choice and its bit estimates, the block ends and the Huffman construction all decide
// these bytes, so any change to them fails here, while the round trips elsewhere would still
// pass. A change of the output that is meant must come with the table taken anew (the failure
// prints it whole, in this file's form).
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "lh5_test_util.h"
#include "support/encoder_inputs.h"

namespace {

using namespace lh5test;

struct Pinned {
  uint32_t size;
  uint32_t crc;  // CRC-32 of the packed bytes
};
struct GoldenRow {
  const char* input;
  Pinned buffer[3];  // block buffers of 12288, 8192 and 4096 bytes
};
constexpr uint32_t kBuffers[3] = {12288, 8192, 4096};

// Taken from the hash-chain encoder (chain depth 64, lazy evaluation weighed in bits).
const GoldenRow kGolden[] = {
    {"empty", {{0, 0x00000000}, {0, 0x00000000}, {0, 0x00000000}}},
    {"one byte", {{7, 0x68FC8215}, {7, 0x68FC8215}, {7, 0x68FC8215}}},
    {"three equal bytes", {{7, 0x55B7C333}, {7, 0x55B7C333}, {7, 0x55B7C333}}},
    {"text 1000", {{299, 0x874EE49B}, {299, 0x874EE49B}, {299, 0x874EE49B}}},
    {"executable 1000", {{633, 0x0FF435CE}, {633, 0x0FF435CE}, {633, 0x0FF435CE}}},
    {"run 100000", {{61, 0x32E79654}, {61, 0x32E79654}, {61, 0x32E79654}}},
    {"runs 70000", {{1586, 0xF1E3E303}, {1586, 0xF1E3E303}, {1586, 0xF1E3E303}}},
    {"random 20000", {{20087, 0xA6E0D8B4}, {20115, 0x36E51AF5}, {20221, 0xE29EBE8A}}},
    {"random 40000", {{40168, 0x3A607107}, {40246, 0x2F790BFD}, {40454, 0x60E44C1C}}},
    {"text 100000", {{16703, 0xFFB07970}, {16726, 0x1D7B3A84}, {16779, 0xC41397C9}}},
    {"executable 70000", {{32625, 0x585EDFD1}, {32757, 0xD8974558}, {33160, 0x1F2F4430}}},
    {"executable 200000", {{92472, 0x8297CE71}, {92906, 0x743B51D3}, {94007, 0x785F3C1F}}},
    {"text 8191", {{1595, 0x8B4558C9}, {1595, 0x8B4558C9}, {1595, 0x8B4558C9}}},
    {"text 8192", {{1587, 0xC6BC209E}, {1587, 0xC6BC209E}, {1587, 0xC6BC209E}}},
    {"text 8193", {{1587, 0xAAA799B5}, {1587, 0xAAA799B5}, {1587, 0xAAA799B5}}},
    {"text 16383", {{2952, 0x5F260BFB}, {2952, 0x5F260BFB}, {2967, 0x1448615E}}},
    {"text 16384", {{2977, 0x52A8CBDA}, {2977, 0x52A8CBDA}, {2990, 0x5C2994C6}}},
    {"text 16385", {{2977, 0x96609BE8}, {2977, 0x96609BE8}, {2990, 0xF1BC9217}}},
    {"text 32767", {{5671, 0x4D90EF32}, {5688, 0x8E598355}, {5696, 0x49C16C4F}}},
    {"text 32768", {{5674, 0xB1EA6145}, {5694, 0xA10D44CC}, {5703, 0x3AD6D212}}},
    {"text 32769", {{5674, 0xC75FD149}, {5696, 0x72913BAD}, {5705, 0x0085D5E0}}},
    {"text 65537", {{11010, 0xA228C2F0}, {11017, 0xC987ED71}, {11050, 0xB0B96B6E}}},
    {"random 10900", {{10947, 0x4B4BF946}, {10986, 0x0DBE5E9E}, {11037, 0x78D9D3CD}}},
    {"random 10930", {{10997, 0x05AEC813}, {11008, 0x7B863DAA}, {11076, 0x4671FE62}}},
    {"random 16382", {{16468, 0xB2082554}, {16506, 0x32F271D4}, {16577, 0x39FA46BD}}},
    {"random 16383", {{16459, 0xD83B6276}, {16502, 0x48BA6EC1}, {16572, 0x20A811DC}}},
    {"random 16384", {{16465, 0x51F63FA3}, {16507, 0xFDD2C490}, {16572, 0x09351FFE}}},
    {"mixed 48000", {{23685, 0xCCBCDA61}, {23717, 0x236BA5CF}, {23352, 0x31D8DC1E}}},
};

const GoldenRow* FindRow(const std::string& name) { return qt::GoldenRowOf(kGolden, name); }
using qt::Hex32;

class Lh5Golden : public Lh5Test {
 protected:
  // Packs with the heap held to what gives a block buffer of bufSize bytes (Pack holds the
  // output buffer, then the window area, before the encoder sizes its buffer).
  Packed PackWithBuffer(const std::string& data, uint32_t bufSize) {
    DosSetHeapBudget(DosHeapInUse() + kLzhOutputSize + kLh5WorkAlloc + kLh5TreeNeed + bufSize + 1);
    Packed r = Pack(data);
    DosSetHeapBudget(0);
    EXPECT_EQ(r.blockSize, bufSize);
    return r;
  }
};

TEST_F(Lh5Golden, EveryBufferSizeGivesThePinnedBytes) {
  std::ostringstream table;
  bool allSame = true;
  const std::vector<qt::EncoderInput> inputs = qt::EncoderInputs();
  EXPECT_EQ(inputs.size(), std::size(kGolden)) << "every input has its row";
  std::vector<Member> members;
  for (const qt::EncoderInput& in : inputs) {
    SCOPED_TRACE(in.name);
    const GoldenRow* row = FindRow(in.name);
    EXPECT_NE(row, nullptr) << "no golden row";
    table << "    {\"" << in.name << "\", {";
    for (int b = 0; b < 3; ++b) {
      const Packed r = PackWithBuffer(in.data, kBuffers[b]);
      ASSERT_EQ(r.status, 0) << kBuffers[b];
      EXPECT_EQ(r.crc, Crc16(in.data));
      // The pinned bytes must be right ones: the engine's decoder gives the input back.
      if (!in.data.empty()) {
        auto [status, bytes] = Unpack(r.stream, in.data);
        EXPECT_EQ(status, 0) << kBuffers[b];
        EXPECT_TRUE(bytes == in.data) << kBuffers[b];
      }
      const Pinned got{static_cast<uint32_t>(r.stream.size()), qt::Crc32(r.stream)};
      table << (b ? ", " : "") << "{" << got.size << ", " << Hex32(got.crc) << "}";
      if (b == 0 && !in.data.empty()) {
        Member m;
        m.method = "-lh5-";
        m.name = "G" + std::to_string(members.size()) + ".DAT";
        m.packed = r.stream;
        m.unpacked = static_cast<uint32_t>(in.data.size());
        m.crc = Crc16(in.data);
        members.push_back(m);
      }
      if (row == nullptr) continue;
      const Pinned& want = row->buffer[b];
      const bool same = got.size == want.size && got.crc == want.crc;
      allSame = allSame && same;
      EXPECT_TRUE(same) << "buffer " << kBuffers[b] << ": " << got.size << " bytes, CRC " << Hex32(got.crc)
                        << "; pinned " << want.size << " bytes, CRC " << Hex32(want.crc);
    }
    table << "}},\n";
  }
  if (!allSame || inputs.size() != std::size(kGolden))
    std::cout << "The table as the encoder gives it now:\n" << table.str();

  // lhasa, a decoder not ours, reads the pinned streams too.
  Put("GOLDEN.LZH", Archive(members));
  EXPECT_TRUE(LhasaTests(Host("GOLDEN.LZH")));
  const auto files = LhasaExtract(Host("GOLDEN.LZH"), Host("lhasa"));
  size_t k = 0;
  for (const qt::EncoderInput& in : inputs) {
    if (in.data.empty()) continue;
    const auto it = files.find("G" + std::to_string(k++) + ".DAT");
    ASSERT_NE(it, files.end()) << in.name;
    EXPECT_TRUE(it->second == in.data) << in.name;
  }
}

// The add packs with the 12288-byte buffer that ample memory gives: a file added by quilarc is
// the pinned stream.
TEST_F(Lh5Golden, TheAddWritesThePinnedBytes) {
  const std::string quilarc = std::string(QUILLET_BIN_DIR) + "/quilarc";
  for (const qt::EncoderInput& in : qt::EncoderInputs()) {
    if (in.name != "text 100000" && in.name != "executable 70000" && in.name != "runs 70000") continue;
    SCOPED_TRACE(in.name);
    const GoldenRow* row = FindRow(in.name);
    ASSERT_NE(row, nullptr);
    std::filesystem::remove(Host("A.LZH"));
    Put("NEW.DAT", in.data);
    int rc = 0;
    const std::string out = qt::Sh("cd " + qt::ShellQuote(Host("")) + " && " + qt::ShellQuote(quilarc) +
                                       " a A.LZH NEW.DAT 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    // One level-1 member without a directory header: its packed data follows the base header.
    const std::string a = Get("A.LZH");
    ASSERT_GT(a.size(), 30u);
    ASSERT_EQ(a.substr(2, 5), "-lh5-");
    const size_t headerEnd = static_cast<unsigned char>(a[0]) + 2u;
    const uint32_t packed = static_cast<uint8_t>(a[7]) | static_cast<uint8_t>(a[8]) << 8 |
                            static_cast<uint8_t>(a[9]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(a[10])) << 24;
    ASSERT_EQ(a[headerEnd - 2], 0);
    ASSERT_EQ(a[headerEnd - 1], 0);
    const std::string data = a.substr(headerEnd, packed);
    EXPECT_EQ(data.size(), row->buffer[0].size);
    EXPECT_EQ(Hex32(qt::Crc32(data)), Hex32(row->buffer[0].crc));
  }
}

}  // namespace
