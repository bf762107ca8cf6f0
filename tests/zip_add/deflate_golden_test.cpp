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

// Taken anew when the match finder came to search the whole 32 KiB window through 4-byte keys
// and blocks came to end where their symbols change (the README's deflate section).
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
     {{1613, 0xFB6F661C}, {1613, 0xFB6F661C}, {1642, 0xAC1229FE}, {1656, 0xC60C3707}, {1648, 0x4D6EB63D},
      {1552, 0x7D7B5F65}, {1522, 0x97AF52CA}, {1489, 0xB36817F8}, {1495, 0x98F8E85B}}},
    {"random 20000",
     {{20010, 0x53D157EB}, {20010, 0x53D157EB}, {20010, 0x53D157EB}, {20010, 0x53D157EB}, {20010, 0x53D157EB},
      {20010, 0x53D157EB}, {20010, 0x53D157EB}, {20010, 0x53D157EB}, {20010, 0x53D157EB}}},
    {"random 40000",
     {{40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E},
      {40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E}, {40015, 0xB7568A6E}}},
    {"text 100000",
     {{18392, 0x84716F08}, {18390, 0x0CBA7DE3}, {17315, 0x92646778}, {16627, 0x5DBB349C}, {16235, 0x811B28C2},
      {15630, 0xF2EE33B3}, {15311, 0x23F1E15B}, {15311, 0xA410D7E0}, {15311, 0xA410D7E0}}},
    {"executable 70000",
     {{32307, 0x48EEE8AA}, {32131, 0xC75AA460}, {31755, 0x7047927F}, {31637, 0x42F0F2B5}, {31570, 0x56DBC6CE},
      {31514, 0xC8684C15}, {31493, 0xBDD0112D}, {31495, 0xDD5BE319}, {31495, 0xDD5BE319}}},
    {"executable 200000",
     {{90773, 0x4AAADE21}, {90398, 0xA69D76FC}, {89041, 0x18A3CEB5}, {88627, 0x38E23FC9}, {88369, 0xA95A453A},
      {88194, 0xFF65B2BD}, {88047, 0x4CBBD113}, {88045, 0x9E144D5E}, {88045, 0x9E144D5E}}},
    {"text 8191",
     {{1674, 0x6E4568B5}, {1670, 0x5ACD8E7F}, {1612, 0x05E649BA}, {1595, 0xBCAD5527}, {1588, 0xDA33D0A7},
      {1588, 0xDA33D0A7}, {1588, 0xDA33D0A7}, {1588, 0xDA33D0A7}, {1588, 0xDA33D0A7}}},
    {"text 8192",
     {{1679, 0x53F9D3C3}, {1684, 0x39F7EFCA}, {1612, 0x3E3FDFF3}, {1589, 0xFDB36977}, {1582, 0xC4A61D87},
      {1582, 0xC4A61D87}, {1582, 0xC4A61D87}, {1582, 0xC4A61D87}, {1582, 0xC4A61D87}}},
    {"text 8193",
     {{1679, 0x41CC210B}, {1683, 0xCCF1E806}, {1611, 0x220A9987}, {1589, 0x11E781CB}, {1582, 0xC38088AC},
      {1582, 0xC38088AC}, {1582, 0xC38088AC}, {1582, 0xC38088AC}, {1582, 0xC38088AC}}},
    {"text 16383",
     {{3172, 0xA11442FC}, {3175, 0xAFFE52A5}, {3051, 0x3E6E4BED}, {2962, 0xCFA0A7B0}, {2920, 0x5079CAC8},
      {2922, 0xC2285FFA}, {2922, 0xC2285FFA}, {2923, 0x39970AF9}, {2923, 0x39970AF9}}},
    {"text 16384",
     {{3207, 0x6BB2DA12}, {3216, 0x618240D4}, {3060, 0x14679532}, {2975, 0x7F681BA7}, {2939, 0x831D2C53},
      {2929, 0xD077436B}, {2929, 0xD077436B}, {2931, 0xE4541C41}, {2931, 0xE4541C41}}},
    {"text 16385",
     {{3207, 0x42219AEA}, {3216, 0x4811002C}, {3060, 0xD1D3BDDD}, {2975, 0xE47C439A}, {2939, 0x32FB9CC1},
      {2929, 0x68CB240E}, {2929, 0x68CB240E}, {2931, 0x21E034AE}, {2931, 0x21E034AE}}},
    {"text 32767",
     {{6206, 0xF8B14B5E}, {6208, 0xDA65A5F9}, {5902, 0xAF49AD59}, {5685, 0x72327B74}, {5583, 0x3240F820},
      {5463, 0x09E9B7D6}, {5447, 0xCDCE0741}, {5448, 0x22F1F575}, {5448, 0x22F1F575}}},
    {"text 32768",
     {{6206, 0x03B8200E}, {6210, 0x29043586}, {5852, 0x5911D5E4}, {5676, 0xFE8BABA7}, {5566, 0x489EFF98},
      {5446, 0x8D115233}, {5426, 0x0A25BA43}, {5422, 0x1F32237E}, {5422, 0x1F32237E}}},
    {"text 32769",
     {{6205, 0x5EB0A237}, {6211, 0xA7F2B04E}, {5853, 0x8FDC0740}, {5677, 0xD213CC5B}, {5566, 0xCBA0BFFD},
      {5448, 0x78CD8320}, {5428, 0xF9610478}, {5424, 0x1DC70C50}, {5424, 0x1DC70C50}}},
    {"text 65537",
     {{12126, 0x02607C42}, {12130, 0x981CA003}, {11462, 0x7209D71F}, {11003, 0xFE61C6F2}, {10749, 0x88E0B4D6},
      {10411, 0xFE789EE7}, {10231, 0x51830D30}, {10229, 0x191730E7}, {10229, 0x191730E7}}},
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
     {{22920, 0x654BAB09}, {22872, 0xB0561889}, {22539, 0x6BA05B2A}, {22443, 0xAAD80DE5}, {22393, 0x13370295},
      {22516, 0x69BD7B7F}, {22514, 0x721DBC4F}, {22515, 0xAFAA1DD8}, {22515, 0xAFAA1DD8}}},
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
