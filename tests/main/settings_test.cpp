// The settings record: its layout, LoadSettings over files written byte by byte, and the path
// field helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "dos/dos.h"
#include "main/settings/settings.h"
#include "support/board.h"

namespace {

// A temporary directory made the DOS layer's current directory.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    // The starting directory has to be read before the change, because the destructor goes back to
    // it.
    saved = DosFullCurDir();
    EXPECT_EQ(DosChangeDir(Text(dir.path())), kDosOk);
  }
  // This body runs before the members are destroyed, so the DOS layer has left the temporary
  // directory by the time dir goes away.
  ~SettingsTest() override { DosChangeDir(saved); }
  qt::TempDir dir;
  Text saved;
};

TEST_F(SettingsTest, LoadsEveryFieldAtItsOffset) {
  qt::SettingsFields f;
  f.strip = 1;
  f.add = 0;
  f.stripList = "C:\\BBS\\STRIP.LST";
  f.addList = "C:\\BBS\\ADS.LST";
  f.logPath = std::string(60, 'L');
  f.randomNames = 1;
  f.deepMode = 0;
  f.deletePercent = 95;
  // 200 lies above both 100 and 127: the byte must come back as stored, neither capped as a
  // percentage nor turned negative.
  f.logPercent = 200;
  qt::WriteFile(dir / "quillet.7", qt::SettingsBytes(f));
  SettingsRecord rec;
  LoadSettings(Text("7"), rec);
  EXPECT_TRUE(IsYes(rec.StripEnabled));
  EXPECT_FALSE(IsYes(rec.AddEnabled));
  EXPECT_EQ(PathText(rec.StripListPath).str(), f.stripList);
  EXPECT_EQ(PathText(rec.AddListPath).str(), f.addList);
  EXPECT_EQ(PathText(rec.LogPath).str(), f.logPath);
  EXPECT_TRUE(IsYes(rec.RandomNames));
  EXPECT_FALSE(IsYes(rec.DeepMode));
  EXPECT_EQ(rec.DeletePercent, 95);
  EXPECT_EQ(rec.LogPercent, 200);
  // Compares the whole record with the bytes written, which also covers whatever the field checks
  // above pass over.
  EXPECT_EQ(std::memcmp(&rec, qt::SettingsBytes(f).data(), sizeof rec), 0);
}

// Any non-zero boolean byte is yes; 0 is no.
TEST_F(SettingsTest, NonZeroBooleanIsYes) {
  // The 2 tells a test for non-zero from a test for exactly 1; 0x80 and 0xFF have the top bit set.
  for (uint8_t b : {0, 1, 2, 0x80, 0xFF}) {
    qt::SettingsFields f;
    f.strip = f.add = f.randomNames = f.deepMode = b;
    qt::WriteFile(dir / "quillet.1", qt::SettingsBytes(f));
    SettingsRecord rec;
    LoadSettings(Text("1"), rec);
    for (uint8_t v : {rec.StripEnabled, rec.AddEnabled, rec.RandomNames, rec.DeepMode}) EXPECT_EQ(IsYes(v), b != 0) << int(b);
  }
}

// The node text is used as typed: quillet.01 is not quillet.1.
TEST_F(SettingsTest, FileNameFromTheNodeText) {
  EXPECT_EQ(SettingsFileName(Text("1")).str(), "quillet.1");
  EXPECT_EQ(SettingsFileName(Text("01")).str(), "quillet.01");
  qt::SettingsFields one, zeroOne;
  one.deletePercent = 1;
  zeroOne.deletePercent = 2;
  qt::WriteFile(dir / "quillet.1", qt::SettingsBytes(one));
  qt::WriteFile(dir / "quillet.01", qt::SettingsBytes(zeroOne));
  SettingsRecord rec;
  // Both loads fill the same record, so the second has to replace the 2 left by the first with 1.
  LoadSettings(Text("01"), rec);
  EXPECT_EQ(rec.DeletePercent, 2);
  LoadSettings(Text("1"), rec);
  EXPECT_EQ(rec.DeletePercent, 1);
}

TEST(SettingsPathField, LengthByteAboveSixtyIsCutToTheField) {
  SettingsPath field;
  std::memset(field, 'p', sizeof field);
  // The length byte claims 200 characters, but the result must stop at the 60 the field has room
  // for.
  field[0] = 200;
  EXPECT_EQ(PathText(field).str(), std::string(60, 'p'));
  field[0] = 0;
  EXPECT_EQ(PathText(field).str(), "");
}

TEST(SettingsPathField, SetKeepsSixtyCharactersAndTheBytesBehind) {
  SettingsPath field;
  std::memset(field, '#', sizeof field);
  SetPathText(field, Text("C:\\X"));
  EXPECT_EQ(field[0], 4);
  // The four characters of the path are followed by 56 untouched '#' bytes, 4 + 56 = 60.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field + 1), 60), "C:\\X" + std::string(56, '#'));
  SetPathText(field, Text(std::string(70, 'z')));
  // The length byte counts the 60 characters kept, not the 70 given.
  EXPECT_EQ(field[0], 60);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field + 1), 60), std::string(60, 'z'));
}

}  // namespace
