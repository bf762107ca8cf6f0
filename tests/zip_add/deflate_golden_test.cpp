// The deflate compressor's output pinned byte for byte: for every fixed input and every level
// 1 to 9, the compressed size and the CRC-32 of the compressed bytes. The level table (chain
// limits, lazy limits, the quarter search), the lazy-match rules, the hashes, the block ends and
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

// Taken anew when the match finder came to search the whole 32 KiB window through chains of
// 5-byte keys and blocks came to end where their symbols change (the README's deflate section).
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
     {{302, 0xCEAD40BC}, {302, 0xCEAD40BC}, {302, 0xCEAD40BC}, {302, 0xCEAD40BC}, {302, 0xCEAD40BC},
      {302, 0xCEAD40BC}, {302, 0xCEAD40BC}, {302, 0xCEAD40BC}, {302, 0xCEAD40BC}}},
    {"executable 1000",
     {{630, 0x802213E7}, {629, 0x574CB488}, {629, 0x574CB488}, {629, 0x574CB488}, {629, 0x574CB488},
      {629, 0x574CB488}, {629, 0x574CB488}, {629, 0x574CB488}, {629, 0x574CB488}}},
    {"run 100000",
     {{115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0},
      {115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0}, {115, 0x67C93FD0}}},
    {"runs 70000",
     {{1618, 0x0AE8EB1D}, {1618, 0x0AE8EB1D}, {1641, 0x6FF4385E}, {1654, 0x3827FE91}, {1646, 0x7D6414BD},
      {1551, 0x01A64E9C}, {1522, 0x14E6D34D}, {1489, 0xB36817F8}, {1495, 0x98F8E85B}}},
    {"random 20000",
     {{20010, 0x9B4EB52F}, {20010, 0x9B4EB52F}, {20010, 0x9B4EB52F}, {20010, 0x9B4EB52F}, {20010, 0x9B4EB52F},
      {20010, 0x9B4EB52F}, {20010, 0x9B4EB52F}, {20010, 0x9B4EB52F}, {20010, 0x9B4EB52F}}},
    {"random 40000",
     {{40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E},
      {40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E}}},
    {"text 100000",
     {{18017, 0x5FC27CE3}, {18056, 0xD3E800BE}, {17164, 0xC9F8CD38}, {16671, 0xCADBA43D}, {16234, 0xE8F38234},
      {15643, 0x8070FB5B}, {15311, 0xDFA09446}, {15311, 0xA410D7E0}, {15311, 0xA410D7E0}}},
    {"executable 70000",
     {{32023, 0x2BCFD036}, {31851, 0x564C45C2}, {31656, 0x446FA86D}, {31583, 0x8CE412E4}, {31535, 0x18569613},
      {31492, 0x32AF94B2}, {31488, 0xEE596C61}, {31486, 0x39ABDFB6}, {31486, 0x39ABDFB6}}},
    {"executable 200000",
     {{89883, 0xE767DC56}, {89316, 0xB7836733}, {88614, 0x6D27B52E}, {88358, 0xE942BF5A}, {88210, 0x2C00912A},
      {88081, 0x54C915BB}, {87990, 0xF9A75951}, {88002, 0xE9211E47}, {88002, 0xE9211E47}}},
    {"text 8191",
     {{1644, 0xFB09520D}, {1660, 0x0CC8C7DC}, {1620, 0x40E6A3AD}, {1596, 0x9B778292}, {1588, 0xDA33D0A7},
      {1588, 0xDA33D0A7}, {1588, 0xDA33D0A7}, {1588, 0xDA33D0A7}, {1588, 0xDA33D0A7}}},
    {"text 8192",
     {{1667, 0x8374F490}, {1683, 0x6CB439AF}, {1618, 0xC776C440}, {1588, 0x01A6FB7A}, {1582, 0xC4A61D87},
      {1582, 0xC4A61D87}, {1582, 0xC4A61D87}, {1582, 0xC4A61D87}, {1582, 0xC4A61D87}}},
    {"text 8193",
     {{1667, 0x17580C9E}, {1683, 0x15926C8E}, {1617, 0xBE753AAF}, {1588, 0x3AB3C155}, {1582, 0xC38088AC},
      {1582, 0xC38088AC}, {1582, 0xC38088AC}, {1582, 0xC38088AC}, {1582, 0xC38088AC}}},
    {"text 16383",
     {{3140, 0x3BC92811}, {3146, 0xBFE7BD9A}, {3042, 0x693C607B}, {2964, 0xFD0900C4}, {2923, 0xB72A5649},
      {2923, 0x39970AF9}, {2923, 0x39970AF9}, {2923, 0x39970AF9}, {2923, 0x39970AF9}}},
    {"text 16384",
     {{3173, 0x8A943949}, {3197, 0x26047268}, {3081, 0xC8D85EDE}, {2984, 0xDFCC7E66}, {2946, 0x303C2CBB},
      {2929, 0xD077436B}, {2929, 0xD077436B}, {2931, 0xE4541C41}, {2931, 0xE4541C41}}},
    {"text 16385",
     {{3173, 0xFF9FE370}, {3197, 0x09FB36A5}, {3081, 0x53CC06E3}, {2984, 0x44D8265B}, {2946, 0x900E8385},
      {2929, 0x68CB240E}, {2929, 0x68CB240E}, {2931, 0x21E034AE}, {2931, 0x21E034AE}}},
    {"text 32767",
     {{6084, 0x49DF4ED2}, {6107, 0xE84DDE0B}, {5869, 0xC12E3D85}, {5696, 0xF7FCD53B}, {5575, 0x24A073B8},
      {5470, 0x4DB27D02}, {5447, 0xCDCE0741}, {5448, 0x22F1F575}, {5448, 0x22F1F575}}},
    {"text 32768",
     {{6094, 0xE5AD94D4}, {6135, 0xF2BEC696}, {5828, 0x43465895}, {5697, 0x824D2AFB}, {5568, 0xDCACCB91},
      {5448, 0x73539735}, {5426, 0x0A25BA43}, {5422, 0x1F32237E}, {5422, 0x1F32237E}}},
    {"text 32769",
     {{6095, 0xE50DD9BB}, {6136, 0xE6A9C7C9}, {5828, 0xDC17346A}, {5699, 0x465FBCA1}, {5568, 0x1B9EB738},
      {5450, 0xAFCB9484}, {5428, 0xF9610478}, {5424, 0x1DC70C50}, {5424, 0x1DC70C50}}},
    {"text 65537",
     {{11919, 0x8EB4B8FE}, {11933, 0x33D6EE78}, {11375, 0x26FDF994}, {11054, 0x8562F9CF}, {10797, 0x78564A22},
      {10434, 0xAAB7594B}, {10231, 0x51830D30}, {10229, 0x191730E7}, {10229, 0x191730E7}}},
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
     {{16389, 0xBB83186D}, {16389, 0xBB83186D}, {16389, 0xBB83186D}, {16389, 0xBB83186D}, {16389, 0xBB83186D},
      {16389, 0xBB83186D}, {16389, 0xBB83186D}, {16389, 0xBB83186D}, {16389, 0xBB83186D}}},
    {"mixed 48000",
     {{22778, 0x452A5C30}, {22799, 0xE87606B4}, {22528, 0x85319C99}, {22435, 0xAEFF463E}, {22394, 0x78ED1FC2},
      {22523, 0x346721D0}, {22521, 0x7798A661}, {22521, 0x8B10A743}, {22521, 0x8B10A743}}},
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
