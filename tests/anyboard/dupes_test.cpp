// DUPES=FILE: an upload the board accepted before (its bytes as they came, or as Quillet left
// them) is refused under any name; the index is read and appended under a lock, and only
// accepted uploads go into it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "anyboard/anyboard.h"
#include "main/sha256.h"

namespace {

using at::Board;

std::string Digest(const std::string& path) {
  std::string hex;
  uint64_t size = 0;
  EXPECT_TRUE(Sha256OfFile(path, &hex, &size));
  return hex + " " + std::to_string(size);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

struct DupesBoard : Board {
  std::string index = root + "/DUPES.IDX";
  std::string log = root + "/QUILLET.LOG";
  std::string Keys(const std::string& more = "") const {
    return Settings("STRIP_LIST=" + stripList + "\nDUPES=" + index + "\nLOG=" + log + "\n" + more);
  }
  qt::RunResult Upload(const std::string& up, qt::RunOptions o = {}) const {
    return Run({"--upload", up, "-f", settings}, o);
  }
};

TEST(Dupes, AReUploadIsRefusedUnderAnyName) {
  DupesBoard b;
  b.Keys();
  const std::string first = b.Zip("coolgame-v1.2.zip");
  const std::string received = qt::ReadFile(first);
  const std::string receivedDigest = Digest(first);
  qt::RunResult r = b.Upload(first);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string cleanedDigest = Digest(first);
  ASSERT_NE(receivedDigest, cleanedDigest);  // the strip pass took OTHERBBS.TXT out
  // Both forms, each with the name it was accepted under.
  EXPECT_EQ(Lines(qt::ReadFile(b.index)), (std::vector<std::string>{receivedDigest + " coolgame-v1.2.zip",
                                                                     cleanedDigest + " coolgame-v1.2.zip"}));

  // The same bytes as they came, and as Quillet left them, under other names.
  const struct {
    const char* name;
    std::string bytes;
  } again[] = {{"GAME2.ZIP", received}, {"renamed.zip", qt::ReadFile(first)}};
  for (const auto& a : again) {
    const std::string up = b.files + "/" + a.name;
    qt::WriteFile(up, a.bytes);
    r = b.Upload(up);
    EXPECT_EQ(r.exitCode, 1) << a.name << r.err;
    EXPECT_NE(r.out.find(pt::Left(std::string("[") + a.name, 13) + "] "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[DUPLICATE!]"), std::string::npos) << r.out;
    for (const std::string& l : Lines(r.out))
      if (l.find("[DUPLICATE!]") != std::string::npos) {
        EXPECT_EQ(l.size(), 73u) << l;  // 72 and the CR
      }
    EXPECT_NE(r.err.find("coolgame-v1.2.zip"), std::string::npos) << r.err;
    EXPECT_TRUE(qt::ReadFile(up) == a.bytes) << a.name;  // refused as it came
  }
  EXPECT_EQ(Lines(qt::ReadFile(b.index)).size(), 2u);  // refused uploads are not added
  const std::string log = qt::ReadFile(b.log);
  EXPECT_NE(log.find("? " + pt::Left("GAME2.ZIP", 12) + " " + std::string(12, ' ') + " duplicate of coolgame-v1.2.zip\r\n"), std::string::npos) << log;

  // Other bytes are no duplicate.
  const std::string other = b.Zip("other.zip", {{"GAME.EXE", qt::BinaryData(3001, 8)}});
  r = b.Upload(other);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("DUPLICATE"), std::string::npos);
  EXPECT_EQ(Lines(qt::ReadFile(b.index)).size(), 3u);  // untouched by the passes: one line
}

TEST(Dupes, LogOnlyLetsTheUploadThrough) {
  DupesBoard b;
  b.Keys("DUPES_ACTION=log\n");
  const std::string first = b.Zip("a.zip");
  const std::string bytes = qt::ReadFile(first);
  ASSERT_EQ(b.Upload(first).exitCode, 0);
  const std::string index = qt::ReadFile(b.index);
  const std::string up = b.files + "/b.zip";
  qt::WriteFile(up, bytes);
  const qt::RunResult r = b.Upload(up);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("[b.zip       ] " + pt::Dots(36) + " [DUPLICATE, LOGGED!]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(pt::Unwanted("OTHERBBS.TXT")), std::string::npos) << r.out;  // the passes ran
  EXPECT_EQ(qt::ReadFile(b.index), index);  // both its digests were there
}

// A line cut short by a killed run, comments and lines of no form are passed over; the next
// line starts on a line of its own.
TEST(Dupes, TheIndexIsReadLineByLine) {
  DupesBoard b;
  b.Keys();
  const std::string up = b.Zip("a.zip");
  const std::string d = Digest(up);
  const std::string start = "# accepted uploads\n\n" + d.substr(0, 64) + " 1 OTHER SIZE\nnonsense\r\n" +
                            d.substr(0, 40);
  qt::WriteFile(b.index, start);
  const qt::RunResult r = b.Upload(up);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(qt::ReadFile(b.index));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], d + " a.zip");
  EXPECT_EQ(qt::ReadFile(b.index).substr(0, start.size() + 1), start + "\n");
}

struct BadIndex {
  const char* name;
  void (*setup)(DupesBoard&);
  const char* message;
};
const BadIndex kBad[] = {
    {"Link", [](DupesBoard& b) { symlink((b.root + "/elsewhere").c_str(), b.index.c_str()); },
     "a symbolic link"},
    {"HardLink", [](DupesBoard& b) {
       qt::WriteFile(b.root + "/other", "");
       link((b.root + "/other").c_str(), b.index.c_str());
     }, "more than one name"},
    {"Directory", [](DupesBoard& b) { qt::MakeDirs(b.index); }, "a directory"},
    {"NoDirectory", [](DupesBoard& b) { b.index = b.root + "/none/DUPES.IDX"; }, "no directory"},
    {"BadAction", [](DupesBoard& b) { b.Keys("DUPES_ACTION=maybe\n"); }, "DUPES_ACTION is refuse or log"},
};

class DupesStop : public ::testing::TestWithParam<BadIndex> {};

TEST_P(DupesStop, IsExitCode2WithTheUploadAsItWas) {
  DupesBoard b;
  GetParam().setup(b);
  if (std::string(GetParam().name) != "BadAction") b.Keys();
  const std::string up = b.Zip("a.zip");
  const std::string before = qt::ReadFile(up);
  const qt::RunResult r = b.Upload(up);
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(qt::ReadFile(up), before);
}

INSTANTIATE_TEST_SUITE_P(Indexes, DupesStop, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

// Another run holding the index past the wait: nothing is done.
TEST(Dupes, AnIndexHeldTooLongStopsTheRun) {
  DupesBoard b;
  b.Keys();
  qt::WriteFile(b.index, "");
  const std::string up = b.Zip("a.zip");
  const std::string before = qt::ReadFile(up);
  const int fd = open(b.index.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  qt::RunOptions o;
  o.monotonicRate = 1000;
  const qt::RunResult r = b.Upload(up, o);
  close(fd);
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_NE(r.err.find("held by another run"), std::string::npos) << r.err;
  EXPECT_EQ(qt::ReadFile(up), before);
  EXPECT_EQ(qt::ReadFile(b.index), "");
}

}  // namespace
