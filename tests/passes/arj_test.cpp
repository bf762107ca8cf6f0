// The passes over ARJ uploads made by arj: strip by name and by contents, deep mode and the
// advertisement, each under a .ARJ name and under a name whose extension says nothing (the
// kind found by the bytes); the results tested by arj and listed by lsar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/advert.h"
#include "main/deep.h"
#include "main/strip.h"
#include "main/upload.h"
#include "passes/passes.h"

namespace {

using pt::Files;
using pt::Sh;
using qt::EnvVar;

class ArjPasses : public pt::DriveTest, public ::testing::WithParamInterface<const char*> {
 protected:
  ArjPasses() {
    MkDir("UP");
    MkDir("WORK");
  }
  std::string Upload() const { return Host(std::string("UP/") + GetParam()); }
  Text DosUpload() const { return Text(std::string("D:\\UP\\") + GetParam()); }
  void Make(const Files& files) {
    const std::string src = Host("arjsrc");
    pt::WriteFiles(src, files);
    int rc = 0;
    Sh("cd " + pt::ShellQuote(src) + " && arj a -y -m1 " + pt::ShellQuote(Host("made.arj")) + pt::NameList(files) +
           " >/dev/null 2>&1",
       &rc);
    ASSERT_EQ(rc, 0);
    std::filesystem::rename(Host("made.arj"), Upload());
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names = pt::Lines(Sh("lsar " + pt::ShellQuote(Upload()) + " 2>/dev/null"));
    if (!names.empty()) names.erase(names.begin());  // "<archive>: ARJ"
    return names;
  }
  // arj gives a name without an extension ".arj": it tests a copy under such a name.
  bool ArjTestsClean() const {
    Put("check.arj", qt::ReadFile(Upload()));
    int rc = 0;
    Sh("arj t -y " + pt::ShellQuote(Host("check.arj")) + " >/dev/null 2>&1", &rc);
    return rc == 0;
  }
};

TEST_P(ArjPasses, StripByNameAndByContents) {
  Make({{"ADS.TXT", "our ad\r\n"}, {"GAME.EXE", std::string(3000, 'g')}, {"BBS.NFO", "Call the Board!\r\n"},
        {"README.TXT", "read me\r\n"}});
  EXPECT_TRUE(IsArjUpload(DosUpload()));
  const std::string nfo = "Call the Board!\r\n";
  char sig[64];
  std::snprintf(sig, sizeof sig, "=%zu:%08X\r\n", nfo.size(), pt::Crc32(nfo));
  Put("STRIP.LST", std::string("ADS.TXT\r\n") + sig);
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  EXPECT_EQ(pt::Screen([&] { StripPass(list, DosUpload(), Text("D:\\WORK")); }),
            pt::CrLfLines({pt::Unwanted("ADS.TXT"), pt::Unwanted("BBS.NFO")}));
  FreeStripList(list);
  EXPECT_EQ(Names(), (std::vector<std::string>{"GAME.EXE", "README.TXT"}));
  EXPECT_TRUE(ArjTestsClean());
}

TEST_P(ArjPasses, DeepDeletesTheTextMember) {
  std::string binary;
  for (int i = 0; i < 4000; ++i) binary += static_cast<char>(i * 37 % 256);
  Make({{"GAME.DAT", binary}, {"README.TXT", "Plain text to read.\r\n"}});
  MkDir("NODE");
  ASSERT_EQ(DosChangeDir(Text("D:\\NODE")), 0);
  const std::string screen = pt::Screen([&] { DeepPass(90, 80, DosUpload(), Text("D:\\WORK"), Text("DEEP.LOG")); });
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted("README.TXT", 100)}));
  EXPECT_EQ(Names(), std::vector<std::string>{"GAME.DAT"});
  EXPECT_TRUE(ArjTestsClean());
}

TEST_P(ArjPasses, AdvertisementAdded) {
  Make({{"GAME.DOC", "the game's manual\r\n"}});
  Put("AD.TXT", "Uploaded to The Board, call 555-0100\r\n");
  EXPECT_EQ(pt::Screen([&] { InsertAdvert(Text("D:\\AD.TXT"), DosUpload()); }), pt::CrLfLines({pt::Added("AD.TXT")}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"GAME.DOC", "AD.TXT"}));
  EXPECT_TRUE(ArjTestsClean());
  // A second time it is already there.
  EXPECT_EQ(pt::Screen([&] { InsertAdvert(Text("D:\\AD.TXT"), DosUpload()); }),
            pt::CrLfLines({pt::AlreadyAdded("AD.TXT")}));
  MkDir("out");
  int rc = 0;
  Put("check.arj", qt::ReadFile(Upload()));
  Sh("cd " + pt::ShellQuote(Host("out")) + " && arj x -y " + pt::ShellQuote(Host("check.arj")) + " >/dev/null 2>&1", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Get("out/AD.TXT"), "Uploaded to The Board, call 555-0100\r\n");
}

INSTANTIATE_TEST_SUITE_P(Names, ArjPasses, ::testing::Values("GAME.ARJ", "GAME.DAT", "GAME"));

// A file of no known kind that holds no ARJ archive stays untouched and silent.
TEST(ArjKind, OtherFilesAreNotArj) {
  qt::TempDir dir;
  EnvVar drive("DOSDRIVE_D", dir.path().c_str());
  DosResetForTests();
  static const char kFake[] = "\x60\xEA\x10\x00 not an ARJ header";
  qt::WriteFile(dir / "GAME.DAT", std::string(kFake, sizeof kFake - 1));
  qt::WriteFile(dir / "GAME.TXT", "text");
  EXPECT_FALSE(IsArjUpload(Text("D:\\GAME.DAT")));
  EXPECT_FALSE(IsArjUpload(Text("D:\\GAME.TXT")));
  EXPECT_FALSE(IsArjUpload(Text("D:\\MISSING.DAT")));
  DosResetForTests();
}

}  // namespace
