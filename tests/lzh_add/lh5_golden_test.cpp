// The lh5 encoder's output pinned byte for byte: for every fixed input and each of the three
// block buffer sizes the free memory can give (12288, 8192, 4096 bytes), the packed size and
// the CRC-32 of the packed bytes. The match finder (longest match, nearest of equal ones), the
// lazy choice, the block ends and the Huffman construction all decide these bytes, so any
// change to them fails here, while the round trips elsewhere would still pass. A change of the
// output that is meant must come with the table taken anew (the failure prints it whole, in
// this file's form).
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

// Taken from the encoder before any speed work on it.
const GoldenRow kGolden[] = {
    {"empty", {{0, 0x00000000}, {0, 0x00000000}, {0, 0x00000000}}},
    {"one byte", {{7, 0x68FC8215}, {7, 0x68FC8215}, {7, 0x68FC8215}}},
    {"three equal bytes", {{7, 0x55B7C333}, {7, 0x55B7C333}, {7, 0x55B7C333}}},
    {"text 1000", {{299, 0x874EE49B}, {299, 0x874EE49B}, {299, 0x874EE49B}}},
    {"executable 1000", {{633, 0x0FF435CE}, {633, 0x0FF435CE}, {633, 0x0FF435CE}}},
    {"run 100000", {{61, 0x32E79654}, {61, 0x32E79654}, {61, 0x32E79654}}},
    {"runs 70000", {{1513, 0xD6893143}, {1513, 0xD6893143}, {1513, 0xD6893143}}},
    {"random 20000", {{20091, 0x69017D35}, {20126, 0xA8A3B609}, {20244, 0x20B7A083}}},
    {"random 40000", {{40179, 0xF091AB63}, {40256, 0x80B554A5}, {40503, 0x572483FA}}},
    {"text 100000", {{16329, 0x0351A89A}, {16345, 0x9B617882}, {16391, 0xE423FD2C}}},
    {"executable 70000", {{32577, 0x2D9261D9}, {32687, 0x52ED689F}, {33097, 0xB9BCB3A1}}},
    {"executable 200000", {{92273, 0xC3A50B18}, {92690, 0xA751E306}, {93801, 0x0A581C49}}},
    {"text 8191", {{1587, 0x6A0BC09A}, {1587, 0x6A0BC09A}, {1587, 0x6A0BC09A}}},
    {"text 8192", {{1580, 0x14217125}, {1580, 0x14217125}, {1580, 0x14217125}}},
    {"text 8193", {{1580, 0xE258ED12}, {1580, 0xE258ED12}, {1580, 0xE258ED12}}},
    {"text 16383", {{2924, 0xBBEC9843}, {2924, 0xBBEC9843}, {2942, 0xE049C61F}}},
    {"text 16384", {{2934, 0x8B5AC328}, {2934, 0x8B5AC328}, {2949, 0x9F31D437}}},
    {"text 16385", {{2934, 0x3A0435F0}, {2934, 0x3A0435F0}, {2948, 0xE048584D}}},
    {"text 32767", {{5565, 0x16249345}, {5581, 0x3CA3CED9}, {5575, 0x1864FC3F}}},
    {"text 32768", {{5596, 0x3D3B6AFB}, {5614, 0x7FC7FA7E}, {5610, 0xF1E4BFAB}}},
    {"text 32769", {{5596, 0x70E97497}, {5615, 0x82969BAF}, {5611, 0x923B84A2}}},
    {"text 65537", {{10804, 0x8FAFC7F3}, {10789, 0x43DD7C7B}, {10814, 0xD177FF5F}}},
    {"random 10900", {{10947, 0x9744F3B6}, {10991, 0x24A8CCD6}, {11050, 0x18D4B76B}}},
    {"random 10930", {{10995, 0x2E55A802}, {11013, 0x884075D8}, {11081, 0x48B6EECE}}},
    {"random 16382", {{16470, 0x20526CB2}, {16508, 0xA6AE8085}, {16585, 0xC18B560C}}},
    {"random 16383", {{16464, 0xBFAE9E60}, {16505, 0xDB8A36E8}, {16575, 0xB525A129}}},
    {"random 16384", {{16473, 0x0DE8C544}, {16514, 0xDDCC2D05}, {16587, 0xDE0A4186}}},
    {"mixed 48000", {{23669, 0x06AF0A67}, {23711, 0x202CB069}, {23340, 0xD9C14C89}}},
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
