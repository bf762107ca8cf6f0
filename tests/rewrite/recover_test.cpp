// What a killed rewrite left, and the next whole run over the upload. The table an older
// version's kills left (the intact old archive under the fixed temporary name while the
// upload's name was missing, held a truncated archive, or held the complete new one): nothing
// ties that copy to this upload, so it is never taken back; next to a sound upload it is
// erased, otherwise it stays for the sysop. What is not provably whole is never taken back,
// and what might be the only complete copy is never erased.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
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

using rt::NamesOf;

enum class Name { Missing, Truncated, Sound };
struct TableCase {
  Kind kind;
  Name name;
  const char* label;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << rt::Ext(c.kind) << " " << c.label; }

class LeftoverTable : public ::testing::TestWithParam<TableCase> {};

// A sound leftover of the older scheme's old archive next to the upload's name in each of its
// three states. Missing: the run stops where it needs the upload (run-time error 2). Truncated:
// the passes find nothing to do. Either way the leftover is not taken back and nothing changes.
// Sound (the older rewrite had written the new archive whole): the upload is kept as it is and
// the leftover erased.
TEST_P(LeftoverTable, NothingUntiedIsTakenBack) {
  const TableCase c = GetParam();
  StripBoard b(c.kind);
  rt::MakeArchive(c.kind, b.UpDir(), rt::OldTemp(c.kind, "GAME"), kFiles);
  const std::string old = qt::ReadFile(b.Up(rt::OldTemp(c.kind, "GAME")));
  std::string upload;
  if (c.name == Name::Sound) {
    rt::MakeArchive(c.kind, b.UpDir(), b.UploadName(), {kFiles[0], kFiles[2]});
    upload = qt::ReadFile(b.UploadHost());
  } else if (c.name == Name::Truncated) {
    qt::WriteFile(b.UploadHost(), old.substr(0, old.size() * 2 / 3));
  }
  const std::string before = qt::TreeSnapshot(b.UpDir());
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
  EXPECT_EQ(r.exitCode, c.name == Name::Missing ? 2 : 0) << r.out << r.err;
  if (c.name == Name::Sound) {
    EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
    EXPECT_TRUE(rt::TestsClean(c.kind, b.UploadHost()));
    EXPECT_EQ(NamesOf(c.kind, b.UploadHost()), Stripped());
    EXPECT_TRUE(qt::ReadFile(b.UploadHost()) == upload) << "the sound upload was rewritten";
  } else {
    EXPECT_EQ(qt::TreeSnapshot(b.UpDir()), before) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(States, LeftoverTable,
                         ::testing::Values(TableCase{Kind::Zip, Name::Missing, "Missing"},
                                           TableCase{Kind::Zip, Name::Truncated, "Truncated"},
                                           TableCase{Kind::Zip, Name::Sound, "Sound"},
                                           TableCase{Kind::Lzh, Name::Missing, "Missing"},
                                           TableCase{Kind::Lzh, Name::Truncated, "Truncated"},
                                           TableCase{Kind::Lzh, Name::Sound, "Sound"},
                                           TableCase{Kind::Arj, Name::Missing, "Missing"},
                                           TableCase{Kind::Arj, Name::Truncated, "Truncated"},
                                           TableCase{Kind::Arj, Name::Sound, "Sound"}),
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

// The LZH engine's new archive is taken back only when it is complete as the engine writes
// it, also when its record ties it to the upload. One that reads as an archive ending early
// (an end marker where a member's header would be, data behind it: what a kill while a member
// was being packed leaves) with the size the record gives stays, and the run stops where it
// needs the upload. The complete one takes the name.
TEST(LzhNewArchive, OnlyACompleteOneIsTakenBack) {
  StripBoard b(Kind::Lzh);
  rt::MakeArchive(Kind::Lzh, b.UpDir(), b.UploadName(), kFiles);
  const rt::Made made = rt::KilledBeforeTheRename(Kind::Lzh, b.UpDir(), b.UploadName());
  const std::string complete = made.bytes;
  ASSERT_EQ(complete.back(), '\0');
  std::remove(b.UploadHost().c_str());
  std::string newName;
  for (const std::string& n : made.names)
    if (n.find(rt::kRecordSuffix) == std::string::npos) newName = b.Up(n);

  // The first member whole, then zeros, then bytes of data: as long as the complete one.
  const std::string first = qt::ReadFile(pt::MakeLzh(b.Host("ONE"), "ONE.LZH", {kFiles[0]}));
  ASSERT_LT(first.size() + 20, complete.size());
  qt::WriteFile(newName, first.substr(0, first.size() - 1) + std::string(27, '\0') +
                             std::string(complete.size() - first.size() - 26, 'p'));
  ASSERT_EQ(qt::ReadFile(newName).size(), complete.size());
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

// The offset just past an ARJ archive's first member: the main header, then the member's
// header and its packed data (each header: id, basic header size, basic header, CRC-32, then
// extended headers, each size-prefixed with a CRC-32 of its own, ended by a size of 0).
size_t PastFirstArjMember(const std::string& a) {
  auto le16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(a[at]) | static_cast<uint8_t>(a[at + 1]) << 8); };
  auto headerEnd = [&](size_t at) {
    at += 4 + le16(at + 2) + 4;
    while (le16(at) != 0) at += 2 + le16(at) + 4;
    return at + 2;
  };
  const size_t member = headerEnd(0);
  const size_t packedAt = member + 4 + 12;  // the basic header's packed size
  const size_t packed = le16(packedAt) | le16(packedAt + 2) << 16;
  return headerEnd(member) + packed;
}

// The ARJ engine's new archive is taken back only when it is complete as the engine writes it,
// also when its record ties it to the upload and its size is the one the record gives. One that
// reads as an archive ending early (the end header right after its first member, bytes behind
// it) or whose last bytes are not the end header stays, and the run stops where it needs the
// upload. The complete one takes the name.
TEST(ArjNewArchive, OnlyACompleteOneIsTakenBack) {
  StripBoard b(Kind::Arj);
  rt::MakeArchive(Kind::Arj, b.UpDir(), b.UploadName(), kFiles);
  const rt::Made made = rt::KilledBeforeTheRename(Kind::Arj, b.UpDir(), b.UploadName());
  const std::string complete = made.bytes;
  ASSERT_EQ(complete.substr(complete.size() - 4), std::string("\x60\xEA\0\0", 4));
  std::remove(b.UploadHost().c_str());
  std::string newName;
  for (const std::string& n : made.names)
    if (n.find(rt::kRecordSuffix) == std::string::npos) newName = b.Up(n);
  const size_t first = PastFirstArjMember(complete);
  ASSERT_LT(first + 20, complete.size());
  const std::string endedEarly =
      complete.substr(0, first) + std::string("\x60\xEA\0\0", 4) + std::string(complete.size() - first - 4, 'p');
  const std::string noEnd = complete.substr(0, complete.size() - 4) + "pppp";
  const std::pair<const char*, std::string> fakes[] = {{"ended early", endedEarly}, {"no end header", noEnd}};
  for (const auto& [label, fake] : fakes) {
    SCOPED_TRACE(label);
    ASSERT_EQ(fake.size(), complete.size());
    qt::WriteFile(newName, fake);
    const std::string before = qt::TreeSnapshot(b.UpDir());
    qt::RunResult r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_EQ(qt::TreeSnapshot(b.UpDir()), before);
  }

  qt::WriteFile(newName, complete);
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
  EXPECT_TRUE(qt::ReadFile(b.UploadHost()) == complete);
  EXPECT_TRUE(rt::TestsClean(Kind::Arj, b.UploadHost()));
}

INSTANTIATE_TEST_SUITE_P(Engines, Leftovers, ::testing::Values(Kind::Zip, Kind::Lzh, Kind::Arj),
                         [](const auto& info) { return rt::KindName(info.param); });

}  // namespace
