// What a killed rewrite left, and the next whole run over the upload. The table the older
// rewrite's kills left (the intact old archive under the temporary name while the upload's name
// was missing, held a truncated archive, or held the complete new one) is finished by the run:
// the upload whole and stripped, nothing left beside it. What is not provably whole is never
// taken back, and what might be the only complete copy is never erased.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rewrite/engines.h"

namespace {

using rt::Kind;

// The board of these runs: the strip pass alone (OTHERBBS.TXT on its list).
struct StripBoard : rt::RunBoard {
  explicit StripBoard(Kind k) : rt::RunBoard(k) {
    board.settings.deepMode = 0;
    board.settings.add = 0;
    board.WriteSettings();
  }
  std::string Up(const std::string& name) const { return UpDir() + "/" + name; }
};

const pt::Files kFiles = {{"GAME.EXE", rt::RandomBytes(30000, 3)},
                          {"OTHERBBS.TXT", "Call THE OTHER BBS!\r\n"},
                          {"README.TXT", qt::TextData(4000, 8)}};

// The member names after the strip pass, as the peer lists them.
std::vector<std::string> Stripped() { return {"GAME.EXE", "README.TXT"}; }

std::vector<std::string> NamesOf(Kind k, const std::string& archive) {
  return k == Kind::Zip ? pt::ZipNames(archive) : pt::LzhNames(archive);
}

enum class Name { Missing, Truncated, Sound };
struct TableCase {
  Kind kind;
  Name name;
  const char* label;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << rt::Ext(c.kind) << " " << c.label; }

class LeftoverTable : public ::testing::TestWithParam<TableCase> {};

// A sound leftover of the older scheme's old archive next to the upload's name in each of its
// three states. Missing or truncated: the leftover takes the name back and the run strips it.
// Sound (the older rewrite had written the new archive whole): the upload is kept as it is
// and the leftover erased.
TEST_P(LeftoverTable, TheRunFinishesTheJob) {
  const TableCase c = GetParam();
  StripBoard b(c.kind);
  const std::string leftover = b.Up(rt::OldTemp(c.kind, "GAME"));
  rt::MakeArchive(c.kind, b.UpDir(), rt::OldTemp(c.kind, "GAME"), kFiles);
  const std::string old = qt::ReadFile(leftover);
  std::string upload;
  if (c.name == Name::Sound) {
    rt::MakeArchive(c.kind, b.UpDir(), b.UploadName(), {kFiles[0], kFiles[2]});
    upload = qt::ReadFile(b.UploadHost());
  } else if (c.name == Name::Truncated) {
    qt::WriteFile(b.UploadHost(), old.substr(0, old.size() * 2 / 3));
  }
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
  EXPECT_TRUE(rt::TestsClean(c.kind, b.UploadHost()));
  EXPECT_EQ(NamesOf(c.kind, b.UploadHost()), Stripped());
  if (c.name == Name::Sound) {
    EXPECT_TRUE(qt::ReadFile(b.UploadHost()) == upload) << "the sound upload was rewritten";
  }
}

INSTANTIATE_TEST_SUITE_P(States, LeftoverTable,
                         ::testing::Values(TableCase{Kind::Zip, Name::Missing, "Missing"},
                                           TableCase{Kind::Zip, Name::Truncated, "Truncated"},
                                           TableCase{Kind::Zip, Name::Sound, "Sound"},
                                           TableCase{Kind::Lzh, Name::Missing, "Missing"},
                                           TableCase{Kind::Lzh, Name::Truncated, "Truncated"},
                                           TableCase{Kind::Lzh, Name::Sound, "Sound"}),
                         [](const auto& info) { return rt::KindName(info.param.kind) + "_" + info.param.label; });

class Leftovers : public ::testing::TestWithParam<Kind> {};

// A leftover that is not a whole archive is never taken back, and while the upload is not
// whole either, neither is erased: both stay for the sysop. With the upload missing the run
// stops where it needs the upload (run-time error 2); with it truncated the passes find
// nothing to do.
TEST_P(Leftovers, NothingWholeStaysAsItIs) {
  const Kind k = GetParam();
  StripBoard b(k);
  rt::MakeArchive(k, b.UpDir(), b.UploadName(), kFiles);
  const std::string whole = qt::ReadFile(b.UploadHost());
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "upload missing" : "upload truncated");
    std::remove(b.UploadHost().c_str());
    if (!missing) qt::WriteFile(b.UploadHost(), whole.substr(0, whole.size() / 2));
    qt::WriteFile(b.Up(rt::OldTemp(k, "GAME")), whole.substr(0, whole.size() - 5));
    const std::string before = qt::TreeSnapshot(b.UpDir());
    qt::RunResult r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
    EXPECT_EQ(r.exitCode, missing ? 2 : 0) << r.out;
    EXPECT_EQ(qt::TreeSnapshot(b.UpDir()), before);
  }
}

// The LZH engine's new archive ".)2(" is taken back only when it is complete as the engine
// writes it. One killed while a member was being packed reads as an archive that ends early
// (the room kept for the member's header is zeros, an end marker), with packed data behind it:
// it stays, and the run stops where it needs the upload. A complete one takes the name.
TEST(LzhNewArchive, OnlyACompleteOneIsTakenBack) {
  StripBoard b(Kind::Lzh);
  rt::MakeArchive(Kind::Lzh, b.UpDir(), "SRC.LZH", kFiles);
  // What the engine writes for the stripped archive: the kept members and an end marker.
  ASSERT_EQ(std::rename(b.Up("SRC.LZH").c_str(), b.UploadHost().c_str()), 0);
  ASSERT_EQ(qt::Run(qt::BinPath("quillet"), b.NodeRun()).exitCode, 0);
  const std::string complete = qt::ReadFile(b.UploadHost());
  ASSERT_EQ(complete.back(), '\0');
  std::remove(b.UploadHost().c_str());
  const std::string newName = b.Up(rt::NewTemp(Kind::Lzh, "GAME"));

  qt::WriteFile(newName, complete.substr(0, complete.size() - 1) + std::string(27, '\0') + "packed data of a member");
  const std::string before = qt::TreeSnapshot(b.UpDir());
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_EQ(qt::TreeSnapshot(b.UpDir()), before);

  qt::WriteFile(newName, complete);
  r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
  EXPECT_TRUE(qt::ReadFile(b.UploadHost()) == complete);
}

INSTANTIATE_TEST_SUITE_P(Engines, Leftovers, ::testing::Values(Kind::Zip, Kind::Lzh),
                         [](const auto& info) { return rt::KindName(info.param); });

}  // namespace
