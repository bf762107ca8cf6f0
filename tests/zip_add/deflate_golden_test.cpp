// The deflate compressor's output pinned byte for byte: for every fixed input and every level
// 1 to 9, the compressed size and the CRC-32 of the compressed bytes. The level table (chain
// limits, lazy limits, the quarter search), the lazy-match rules, the hash, the block ends and
// the code construction all decide these bytes, so any change to them fails here, while the
// round trips elsewhere would still pass. A change of the output that is meant must come with
// the table taken anew (the failure prints it whole, in this file's form).
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "addtest.h"
#include "support/encoder_inputs.h"

using namespace addtest;

namespace {

struct Pinned {
  uint32_t size;
  uint32_t crc;  // CRC-32 of the compressed bytes
};
struct GoldenRow {
  const char* input;
  Pinned level[9];  // levels 1 to 9
};

// Taken from the compressor before any speed work on it.
const GoldenRow kGolden[] = {
    {"empty",
     {{2, 0x6AF4413C}, {2, 0x6AF4413C}, {2, 0x6AF4413C}, {2, 0x6AF4413C}, {2, 0x6AF4413C},
      {2, 0x6AF4413C}, {2, 0x6AF4413C}, {2, 0x6AF4413C}, {2, 0x6AF4413C}}},
    {"one byte",
     {{3, 0x2A6C6B93}, {3, 0x2A6C6B93}, {3, 0x2A6C6B93}, {3, 0x2A6C6B93}, {3, 0x2A6C6B93},
      {3, 0x2A6C6B93}, {3, 0x2A6C6B93}, {3, 0x2A6C6B93}, {3, 0x2A6C6B93}}},
    {"three equal bytes",
     {{5, 0x252FC860}, {5, 0x252FC860}, {5, 0x252FC860}, {5, 0x252FC860}, {5, 0x252FC860},
      {5, 0x252FC860}, {5, 0x252FC860}, {5, 0x252FC860}, {5, 0x252FC860}}},
    {"text 1000",
     {{299, 0xAC24F995}, {299, 0xAC24F995}, {299, 0xAC24F995}, {299, 0xAC24F995}, {299, 0xAC24F995},
      {299, 0xAC24F995}, {299, 0xAC24F995}, {299, 0xAC24F995}, {299, 0xAC24F995}}},
    {"executable 1000",
     {{697, 0x6888EBDC}, {696, 0xD3A46FC9}, {696, 0xD3A46FC9}, {696, 0xD3A46FC9}, {696, 0xD3A46FC9},
      {696, 0xD3A46FC9}, {696, 0xD3A46FC9}, {696, 0xD3A46FC9}, {696, 0xD3A46FC9}}},
    {"run 100000",
     {{115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0},
      {115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0}}},
    {"runs 70000",
     {{1615, 0x1D2E813E}, {1615, 0x1D2E813E}, {1645, 0xAF42D1BF}, {1655, 0xDE2E6CB9}, {1647, 0xBC0C77E1},
      {1551, 0xF26B11EC}, {1517, 0x30BA7A36}, {1489, 0xA82E0DF1}, {1496, 0x9A01AEF0}}},
    {"random 20000",
     {{20010, 0x1E4A94DB}, {20010, 0x1E4A94DB}, {20010, 0x1E4A94DB}, {20010, 0x1E4A94DB}, {20010, 0x1E4A94DB},
      {20010, 0x1E4A94DB}, {20010, 0x1E4A94DB}, {20010, 0x1E4A94DB}, {20010, 0x1E4A94DB}}},
    {"random 40000",
     {{40043, 0xB834B319}, {40043, 0xB834B319}, {40043, 0xB834B319}, {40043, 0xB834B319}, {40043, 0xB834B319},
      {40043, 0xB834B319}, {40043, 0xB834B319}, {40043, 0xB834B319}, {40043, 0xB834B319}}},
    {"text 100000",
     {{18400, 0x53E457DA}, {18439, 0x7F8A91C4}, {17301, 0x47EC7479}, {16637, 0x1E4FFAD7}, {16236, 0xCC713D15},
      {15866, 0xA4FBD55B}, {15868, 0xABBF6FAE}, {15868, 0x27A370C0}, {15868, 0x27A370C0}}},
    {"executable 70000",
     {{35671, 0xF5FB155F}, {35302, 0xAC9A8795}, {34827, 0x84120595}, {34604, 0xAC101812}, {34519, 0x159EDB70},
      {34474, 0x7FC52704}, {34468, 0x4734622B}, {34468, 0xB2AC53F2}, {34468, 0xB2AC53F2}}},
    {"executable 200000",
     {{100703, 0x39F267D4}, {99725, 0x1371AD46}, {98204, 0x3002E47C}, {97526, 0x04BAD91B}, {97144, 0x66AD35C0},
      {96948, 0x3C94CAC4}, {96926, 0x25575C87}, {96931, 0x4B0628A4}, {96931, 0x4B0628A4}}},
    {"text 8191",
     {{1670, 0x8817E81C}, {1666, 0x74B6A197}, {1608, 0x99794298}, {1591, 0xC5027E07}, {1583, 0x80942BBE},
      {1583, 0x80942BBE}, {1583, 0x80942BBE}, {1583, 0x80942BBE}, {1583, 0x80942BBE}}},
    {"text 8192",
     {{1677, 0xE9B3C567}, {1681, 0x14C2308A}, {1608, 0x2D8C6573}, {1586, 0x81841C55}, {1580, 0x64764B54},
      {1580, 0x64764B54}, {1580, 0x64764B54}, {1580, 0x64764B54}, {1580, 0x64764B54}}},
    {"text 8193",
     {{1677, 0x19983DC6}, {1681, 0x06F7C242}, {1608, 0xBF547421}, {1586, 0x8760E349}, {1579, 0xD61466BD},
      {1579, 0xD61466BD}, {1579, 0xD61466BD}, {1579, 0xD61466BD}, {1579, 0xD61466BD}}},
    {"text 16383",
     {{3170, 0xCA0ECE52}, {3172, 0x807D3414}, {3041, 0xCB6164F4}, {2954, 0x46DC1127}, {2917, 0xAF58B630},
      {2919, 0x31A542C2}, {2919, 0x31A542C2}, {2920, 0x9E66731C}, {2920, 0x9E66731C}}},
    {"text 16384",
     {{3207, 0xB856A4B8}, {3216, 0x6F967B8D}, {3056, 0x659C7EAB}, {2973, 0x9525774B}, {2937, 0xA7CA7019},
      {2927, 0xF6673A5A}, {2927, 0xF6673A5A}, {2929, 0xFA4C8421}, {2929, 0xFA4C8421}}},
    {"text 16385",
     {{3207, 0x1E1BA758}, {3216, 0x46053B75}, {3056, 0x35852934}, {2973, 0x2D99102E}, {2937, 0x162CC08B},
      {2927, 0x33D312B5}, {2927, 0x33D312B5}, {2929, 0x6158DC1C}, {2929, 0x6158DC1C}}},
    {"text 32767",
     {{6206, 0x92D3DBCA}, {6207, 0x723F9300}, {5896, 0x2C44E5AC}, {5675, 0x42A6B642}, {5578, 0x8CB48E61},
      {5515, 0xE86A5E1F}, {5519, 0x9ADE4FF0}, {5520, 0x262B6B73}, {5520, 0x262B6B73}}},
    {"text 32768",
     {{6218, 0x48B3A636}, {6221, 0x83EE58B9}, {5845, 0x57168AF8}, {5674, 0x1DB25EB2}, {5579, 0x311F7DBC},
      {5523, 0xEF3844FC}, {5523, 0xEF3844FC}, {5523, 0xEF3844FC}, {5523, 0xEF3844FC}}},
    {"text 32769",
     {{6218, 0x433BA195}, {6221, 0x99E6FE04}, {5846, 0xA8739422}, {5676, 0x743AAFB0}, {5579, 0x0F027844},
      {5524, 0xDAD2CCE0}, {5524, 0xDAD2CCE0}, {5524, 0xDAD2CCE0}, {5524, 0xDAD2CCE0}}},
    {"text 65537",
     {{12147, 0x90B740AE}, {12168, 0xA3A2382F}, {11453, 0x000D8AA8}, {11002, 0x888889ED}, {10745, 0x89BDB58C},
      {10561, 0x50A3F1A1}, {10560, 0xC09C6904}, {10562, 0xAD61509A}, {10562, 0xAD61509A}}},
    {"random 10900",
     {{10905, 0x1C57D7E1}, {10905, 0x1C57D7E1}, {10905, 0x1C57D7E1}, {10905, 0x1C57D7E1}, {10905, 0x1C57D7E1},
      {10905, 0x1C57D7E1}, {10905, 0x1C57D7E1}, {10905, 0x1C57D7E1}, {10905, 0x1C57D7E1}}},
    {"random 10930",
     {{10935, 0xF6201515}, {10935, 0xF6201515}, {10935, 0xF6201515}, {10935, 0xF6201515}, {10935, 0xF6201515},
      {10935, 0xF6201515}, {10935, 0xF6201515}, {10935, 0xF6201515}, {10935, 0xF6201515}}},
    {"random 16382",
     {{16387, 0x84D9CEBB}, {16387, 0x84D9CEBB}, {16387, 0x84D9CEBB}, {16387, 0x84D9CEBB}, {16387, 0x84D9CEBB},
      {16387, 0x84D9CEBB}, {16387, 0x84D9CEBB}, {16387, 0x84D9CEBB}, {16387, 0x84D9CEBB}}},
    {"random 16383",
     {{16388, 0xCD688400}, {16388, 0xCD688400}, {16388, 0xCD688400}, {16388, 0xCD688400}, {16388, 0xCD688400},
      {16388, 0xCD688400}, {16388, 0xCD688400}, {16388, 0xCD688400}, {16388, 0xCD688400}}},
    {"random 16384",
     {{16391, 0xD55A322D}, {16391, 0xD55A322D}, {16391, 0xD55A322D}, {16391, 0xD55A322D}, {16391, 0xD55A322D},
      {16391, 0xD55A322D}, {16391, 0xD55A322D}, {16391, 0xD55A322D}, {16391, 0xD55A322D}}},
    {"mixed 48000",
     {{24480, 0xA40138AE}, {24401, 0xB9EF1672}, {24107, 0xE7D5C304}, {23940, 0xBC339835}, {23864, 0xD1BA4E70},
      {23862, 0x75614631}, {23861, 0x92FABDE0}, {23861, 0x92FABDE0}, {23861, 0x92FABDE0}}},
};

const GoldenRow* FindRow(const std::string& name) { return qt::GoldenRowOf(kGolden, name); }
using qt::Hex32;

TEST(DeflateGolden, EveryLevelGivesThePinnedBytes) {
  qt::TempDir t;
  std::ostringstream table;
  bool allSame = true;
  const std::vector<qt::EncoderInput> inputs = qt::EncoderInputs();
  EXPECT_EQ(inputs.size(), std::size(kGolden)) << "every input has its row";
  for (const qt::EncoderInput& in : inputs) {
    SCOPED_TRACE(in.name);
    const GoldenRow* row = FindRow(in.name);
    EXPECT_NE(row, nullptr) << "no golden row";
    table << "    {\"" << in.name << "\",\n     {";
    for (uint8_t level = 1; level <= 9; ++level) {
      const DeflateRun r = EngineDeflate(t.path(), in.data, level);
      ASSERT_EQ(r.status, 0) << "level " << int(level);
      // The pinned bytes must be right ones: zlib gives the input back from them.
      bool ok = false;
      EXPECT_TRUE(ZlibInflate(r.out, &ok) == in.data) << "level " << int(level);
      EXPECT_TRUE(ok) << "level " << int(level);
      const Pinned got{static_cast<uint32_t>(r.out.size()), Crc32(r.out)};
      table << (level == 1 ? "" : level == 6 ? ",\n      " : ", ") << "{" << got.size << ", " << Hex32(got.crc) << "}";
      if (row == nullptr) continue;
      const Pinned& want = row->level[level - 1];
      const bool same = got.size == want.size && got.crc == want.crc;
      allSame = allSame && same;
      EXPECT_TRUE(same) << "level " << int(level) << ": " << got.size << " bytes, CRC " << Hex32(got.crc)
                        << "; pinned " << want.size << " bytes, CRC " << Hex32(want.crc);
    }
    table << "}},\n";
  }
  if (!allSame || inputs.size() != std::size(kGolden))
    std::cout << "The table as the compressor gives it now:\n" << table.str();
}

// The add compresses at level 5: a file added by quilarc is the pinned level-5 stream.
TEST(DeflateGolden, TheAddWritesTheLevelFiveBytes) {
  qt::TempDir t;
  const std::string quilarc = std::string(QUILLET_BIN_DIR) + "/quilarc";
  int rc = 0;
  for (const qt::EncoderInput& in : qt::EncoderInputs()) {
    if (in.name != "text 100000" && in.name != "executable 70000" && in.name != "runs 70000") continue;
    SCOPED_TRACE(in.name);
    const GoldenRow* row = FindRow(in.name);
    ASSERT_NE(row, nullptr);
    std::filesystem::remove(t / "A.ZIP");
    qt::WriteFile(t / "OLD.TXT", "old");
    qt::WriteFile(t / "NEW.DAT", in.data);
    Sh("cd " + ShellQuote(t.path()) + " && zip -q A.ZIP OLD.TXT", &rc);
    ASSERT_EQ(rc, 0);
    const std::string out =
        Sh("cd " + ShellQuote(t.path()) + " && " + ShellQuote(quilarc) + " a A.ZIP NEW.DAT 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    const Bytes data = MemberData(qt::ReadFile(t / "A.ZIP"), "NEW.DAT");
    EXPECT_EQ(data.size(), row->level[4].size);
    EXPECT_EQ(Hex32(Crc32(data)), Hex32(row->level[4].crc));
    EXPECT_TRUE(UnzipP(t / "A.ZIP", "NEW.DAT") == in.data);
  }
}

}  // namespace
