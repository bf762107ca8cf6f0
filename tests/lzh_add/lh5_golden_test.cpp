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

// Taken from the hash-chain encoder (4-byte chains 64 deep and a 3-byte table, lazy evaluation
// weighed in bits).
const GoldenRow kGolden[] = {
    {"empty", {{0, 0x00000000}, {0, 0x00000000}, {0, 0x00000000}}},
    {"one byte", {{7, 0x68FC8215}, {7, 0x68FC8215}, {7, 0x68FC8215}}},
    {"three equal bytes", {{7, 0x55B7C333}, {7, 0x55B7C333}, {7, 0x55B7C333}}},
    {"text 1000", {{299, 0x874EE49B}, {299, 0x874EE49B}, {299, 0x874EE49B}}},
    {"executable 1000", {{633, 0x0FF435CE}, {633, 0x0FF435CE}, {633, 0x0FF435CE}}},
    {"run 100000", {{61, 0x32E79654}, {61, 0x32E79654}, {61, 0x32E79654}}},
    {"runs 70000", {{1578, 0xD23F02AA}, {1578, 0xD23F02AA}, {1578, 0xD23F02AA}}},
    {"random 20000", {{20087, 0xA6E0D8B4}, {20115, 0x36E51AF5}, {20221, 0xE29EBE8A}}},
    {"random 40000", {{40170, 0xA4147F20}, {40231, 0x67A58156}, {40458, 0x2C30553F}}},
    {"text 100000", {{16708, 0xD257BA57}, {16729, 0x50F48762}, {16789, 0x83F2F121}}},
    {"executable 70000", {{32642, 0x09AAEB70}, {32763, 0x6FDF8890}, {33156, 0x853D3FA5}}},
    {"executable 200000", {{92534, 0xF48553FD}, {92958, 0x71B3654A}, {94091, 0xC6523ED8}}},
    {"text 8191", {{1597, 0xBFB7DA00}, {1597, 0xBFB7DA00}, {1597, 0xBFB7DA00}}},
    {"text 8192", {{1586, 0xE587B050}, {1586, 0xE587B050}, {1586, 0xE587B050}}},
    {"text 8193", {{1586, 0x85C180CE}, {1586, 0x85C180CE}, {1586, 0x85C180CE}}},
    {"text 16383", {{2951, 0x513D2C8F}, {2951, 0x513D2C8F}, {2967, 0x40000F25}}},
    {"text 16384", {{2970, 0x1C3D4731}, {2970, 0x1C3D4731}, {2990, 0x53B2CC98}}},
    {"text 16385", {{2971, 0x32519899}, {2971, 0x32519899}, {2990, 0x82C22A04}}},
    {"text 32767", {{5676, 0x46BBA18B}, {5692, 0x11582FD7}, {5698, 0xE3199994}}},
    {"text 32768", {{5673, 0x1275CD79}, {5692, 0xAEB8F7F0}, {5703, 0x639DF861}}},
    {"text 32769", {{5674, 0x1523B1BB}, {5695, 0x70201FE7}, {5705, 0x8840ECE1}}},
    {"text 65537", {{11011, 0x6B0120DB}, {11019, 0x0F51CE60}, {11059, 0x2F26E8DE}}},
    {"random 10900", {{10947, 0x4B4BF946}, {10986, 0x0DBE5E9E}, {11037, 0x78D9D3CD}}},
    {"random 10930", {{10992, 0xEE71FDC6}, {11008, 0x7B863DAA}, {11076, 0x4671FE62}}},
    {"random 16382", {{16463, 0x38E730BC}, {16502, 0x9F873D2E}, {16577, 0x39FA46BD}}},
    {"random 16383", {{16459, 0xD83B6276}, {16502, 0x48BA6EC1}, {16572, 0x20A811DC}}},
    {"random 16384", {{16465, 0x51F63FA3}, {16507, 0xFDD2C490}, {16572, 0x09351FFE}}},
    {"mixed 48000", {{23692, 0x16193114}, {23734, 0x65FB8C07}, {23359, 0x66D1D04B}}},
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

  // Decoders not ours read the pinned streams too: lhasa, jlha and 7zz.
  Put("GOLDEN.LZH", Archive(members));
  EXPECT_TRUE(LhasaTests(Host("GOLDEN.LZH")));
  for (const std::string peer : {"lhasa", "jlha", "7zz"}) {
    SCOPED_TRACE(peer);
    const auto files = PeerFiles(peer, Host("GOLDEN.LZH"), Host(peer));
    size_t k = 0;
    for (const qt::EncoderInput& in : inputs) {
      if (in.data.empty()) continue;
      const auto it = files.find("G" + std::to_string(k++) + ".DAT");
      ASSERT_NE(it, files.end()) << in.name;
      EXPECT_TRUE(it->second == in.data) << in.name;
    }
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
