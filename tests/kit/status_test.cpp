// quilarc says in words what a failure's status means: on its last line, in its help, and in
// its manual page, the same words for the same numbers, for every status the engines and the
// host layer define.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support/oracle.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

std::string Source(const std::string& rel) { return qt::ReadFile(std::string(QUILLET_SOURCE_DIR) + "/" + rel); }

// The table of `quilarc --help`: number, words.
std::vector<std::pair<unsigned, std::string>> HelpTable() {
  qt::RunOptions o;
  o.args = {"--help"};
  std::istringstream in(qt::Run(qt::BinPath("quilarc"), o).out);
  std::vector<std::pair<unsigned, std::string>> rows;
  static const std::regex row(R"(^ {2,}(\d+)  (\S.*)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows.emplace_back(std::stoul(m[1]), m[2]);
  }
  return rows;
}

TEST(QuilarcStatus, LastLineSaysWhatAFailureMeans) {
  qt::TempDir dir;
  qt::WriteFile(dir / "BAD.ZIP", "not an archive at all");
  qt::WriteFile(dir / "BAD.LZH", "not an archive at all");
  // An end record and nothing else: an archive without members.
  qt::WriteFile(dir / "EMPTY.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  qt::WriteFile(dir / "A.TXT", "a member\r\n");
  int rc = -1;
  qt::Sh("cd " + qt::ShellQuote(dir.path()) + " && zip -q GOOD.ZIP A.TXT", &rc);
  ASSERT_EQ(rc, 0);
  const struct {
    std::vector<std::string> args;
    std::string last;
    int exitCode;
  } cases[] = {
      {{"l", "MISSING.ZIP"}, "status 2: file not found", 1},
      {{"t", "BAD.ZIP"}, "status 9966: not a ZIP archive (no end record)", 1},
      {{"l", "BAD.LZH"}, "status 9965: not an LZH archive (no header in the first 2048 bytes)", 1},
      {{"l", "EMPTY.ZIP"}, "status 19906: no member matches", 1},
      // x makes a missing directory; not one below a file.
      {{"x", "GOOD.ZIP", "A.TXT\\SUCH\\DIR"}, "status 3: path not found", 1},
      // Success needs no words: the line is as it always was.
      {{"t", "GOOD.ZIP"}, "status 0", 0},
  };
  for (const auto& c : cases) {
    qt::RunOptions o;
    o.args = c.args;
    o.cwd = dir.path();
    qt::RunResult r = qt::Run(qt::BinPath("quilarc"), o);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1];
    ASSERT_GE(r.out.size(), c.last.size() + 1) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.last.size() - 1), c.last + "\n") << r.out;
  }
}

// Every status the engines' and the host layer's headers define has its words, once, in
// ascending order; a code added there without words fails here.
TEST(QuilarcStatus, EveryDefinedStatusHasWords) {
  const auto rows = HelpTable();
  ASSERT_FALSE(rows.empty());
  std::map<unsigned, std::string> words;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(rows[i - 1].first, rows[i].first) << "out of order or twice: " << rows[i].first;
    }
    words[rows[i].first] = rows[i].second;
  }
  static const std::regex defined(R"(\b(kStatus\w+|kDos\w+) = (\d+)\b)");
  for (const char* header : {"arcsupport/arcsupport.h", "dos/dos.h"}) {
    const std::string text = Source(header);
    int found = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), defined), end; it != end; ++it, ++found) {
      const unsigned code = std::stoul((*it)[2]);
      if (code == 0) continue;
      EXPECT_TRUE(words.count(code)) << (*it)[1] << " = " << code << " has no words";
    }
    EXPECT_GT(found, 5) << header;
  }
}

// The manual page's table is the help's, number for number and word for word.
TEST(QuilarcStatus, ManualPageTableIsTheProgramsTable) {
  const std::string page = Source("man/quilarc.1");
  const size_t from = page.find(".SS Statuses\n");
  ASSERT_NE(from, std::string::npos);
  std::istringstream in(page.substr(from, page.find("\n.PP\n", from) - from));
  std::vector<std::pair<unsigned, std::string>> rows;
  std::string line, number, words;
  std::getline(in, line);
  while (std::getline(in, line) && line == ".TP" && std::getline(in, number) && std::getline(in, words)) {
    ASSERT_EQ(number.rfind(".B ", 0), 0u) << number;
    rows.emplace_back(std::stoul(number.substr(3)), words);
  }
  EXPECT_EQ(rows, HelpTable());
}

}  // namespace
