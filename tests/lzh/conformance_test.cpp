// The names of a rewrite: the archive is never erased as its own temporary copy, never left
// under a temporary name, another file is never touched, and the archive keeps its host name.
#include <gtest/gtest.h>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

class RewriteNamesTest : public LzhTest {
 protected:
  const std::string three_ =
      Archive({Stored("A.TXT", "alpha"), Stored("B.TXT", "bravo"), Stored("C.TXT", "charlie")});
};

// An archive whose name cannot be given back after it was moved to its temporary name is not
// rewritten. Its own name is the old copy's temporary name (directly, or through the 8.3 form
// the host layer also finds a name by), so that erasing the "stale" copy would erase it; or
// another entry answers to its name (another case, the same 8.3 form), which would take the
// name once the archive is moved, so that the new archive could not have it, the old one
// could not get it back, and a second delete would erase the old one as a stale copy. The
// delete fails with 5; every file stays byte for byte under its name, no other file appears,
// and the engine goes on with the archive still open.
TEST_F(RewriteNamesTest, ArchiveWhoseNameWouldNotComeBackIsNotRewritten) {
  const std::string other = Archive({Stored("OTHER.TXT", "another file")});
  struct Case {
    const char* archive;  // host name, also the path given to the engine
    const char* beside;   // another file in the directory, or none
    uint16_t status;
    uint16_t listed;  // members the engine lists afterwards
  } cases[] = {
      {"T.)1(", nullptr, kDosAccessDenied, 3},
      {"t.)1(", nullptr, kDosAccessDenied, 3},
      {"GAME.)1(X", nullptr, kDosAccessDenied, 3},
      {"T.)2(", nullptr, kDosAccessDenied, 3},
      {"GAME.LZH", "game.lzh", kDosAccessDenied, 3},
      // The engine opens the name upper-cased, here the other file.
      {"game.lzh", "GAME.LZH", kDosAccessDenied, 1},
      {"LONGFILENAME.LZH", "LONGFILEXYZ.LZH", kDosAccessDenied, 3},
      {"GAME.LZH", "GAME.LZHX", kDosAccessDenied, 3},
      // Controls: names that do come back are rewritten.
      {"LONGFILENAME.LZH", nullptr, 0, 1},
      {"GAME.LZH", "GAME.LZ", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " beside " + (c.beside ? c.beside : "nothing"));
    std::filesystem::remove_all(Host("d"));
    MkDir("d");
    const std::string arc = std::string("d/") + c.archive;
    Put(arc, three_);
    std::vector<std::string> files = {c.archive};
    if (c.beside) {
      Put(std::string("d/") + c.beside, other);
      files.push_back(c.beside);
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos(arc)), 0);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(LzhDeleteMembers(lzhtest::Engine(), Text(round == 0 ? "B.TXT" : "C.TXT")), c.status) << round;
    }
    EXPECT_EQ(FilesIn("d"), files);
    if (c.status == 0)
      EXPECT_TRUE(Get(arc) == Archive({Stored("A.TXT", "alpha")}));
    else
      EXPECT_TRUE(Get(arc) == three_);
    if (c.beside) {
      EXPECT_TRUE(Get(std::string("d/") + c.beside) == other);
    }
    // The engine still has the archive open and lists it.
    FileSpecList all;
    InitSpecList(all);
    AddMaskSpec(Text("*.*"), all);
    LzhDirectory dir;
    LzhInitDirectory(dir);
    EXPECT_EQ(LzhReadDirectory(lzhtest::Engine(), dir, all), 0);
    EXPECT_EQ(dir.count, c.listed);
    LzhFreeDirectory(dir);
    FreeSpecList(all);
    LzhClose(lzhtest::Engine());
    EXPECT_EQ(DosHeapInUse(), heapBase_);
  }
}

// An archive found by its 8.3 form keeps its host name through a rewrite, also a host name
// too long to fit in a DOS name of 79 characters.
TEST_F(RewriteNamesTest, LongHostNameSurvivesTheRewrite) {
  for (size_t length : {20u, 75u, 76u, 120u}) {
    SCOPED_TRACE(length);
    std::filesystem::remove_all(Host("d"));
    MkDir("d");
    const std::string host = std::string(length, 'a') + ".lzh";
    Put("d/" + host, three_);
    ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("d/AAAAAAAA.LZH")), 0);
    EXPECT_EQ(LzhDeleteMembers(lzhtest::Engine(), Text("B.TXT")), 0);
    LzhClose(lzhtest::Engine());
    EXPECT_EQ(FilesIn("d"), std::vector<std::string>{host});
    EXPECT_TRUE(Get("d/" + host) == Archive({Stored("A.TXT", "alpha"), Stored("C.TXT", "charlie")}));
  }
}

}  // namespace
