// The manual pages: each renders without a single warning of groff's, man reads the
// compressed copies the build installs, each has the NAME line whatis and apropos are made
// from, and the example in quilcfg(1) does what the page says.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "kit/example.h"
#include "support/board.h"
#include "support/oracle.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

const char* const kPages[] = {"quillet.1", "quilletfos.1", "quilcfg.1", "quilarc.1", "quillet.5"};

std::string SourcePage(const std::string& page) { return std::string(QUILLET_SOURCE_DIR) + "/man/" + page; }
std::string BuiltPage(const std::string& page) { return std::string(QUILLET_MAN_BUILD_DIR) + "/" + page + ".gz"; }

bool Have(const char* tool) {
  int rc = -1;
  qt::Sh(std::string("command -v ") + tool + " >/dev/null 2>&1", &rc);
  return rc == 0;
}

// A page rendered by man-db as a reader sees it, 80 columns, in plain text.
std::string Rendered(const std::string& file, std::string* warnings) {
  qt::TempDir dir;
  const std::string cmd = "MANWIDTH=80 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man --warnings -l " + qt::ShellQuote(file) +
                          " 2>" + qt::ShellQuote(dir / "err") + " | col -bx";
  std::string out = qt::Sh(cmd);
  *warnings = qt::ReadFile(dir / "err");
  return out;
}

class ManPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ManPage, RendersWithoutWarnings) {
  if (!Have("groff")) GTEST_SKIP() << "groff is not installed (Debian: groff-base; scripts/install-deps.sh)";
  const std::string page = GetParam();
  int rc = -1;
  // -ww: every warning; -z: no output, so what comes out is the warnings.
  const std::string warnings = qt::Sh("groff -man -Tutf8 -ww -z " + qt::ShellQuote(SourcePage(page)) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(warnings, "") << page;
}

TEST_P(ManPage, ManReadsTheInstalledCopy) {
  if (!Have("man") || !Have("col")) GTEST_SKIP() << "man-db is not installed (scripts/install-deps.sh)";
  const std::string page = GetParam();
  int rc = -1;
  EXPECT_EQ(qt::Sh("gzip -dc " + qt::ShellQuote(BuiltPage(page)), &rc), qt::ReadFile(SourcePage(page)))
      << "the build's compressed copy is not the page in man/";
  std::string warnings;
  const std::string text = Rendered(BuiltPage(page), &warnings);
  EXPECT_EQ(warnings, "") << page;
  const std::string name = page.substr(0, page.find('.'));
  const std::string section = page.substr(page.find('.') + 1);
  std::string title = name + "(" + section + ")";
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(text.rfind(title, 0), 0u) << text.substr(0, 200);
  // The NAME line, justified as man sets it: the name, blanks, a hyphen.
  EXPECT_TRUE(std::regex_search(text, std::regex("\nNAME\n {7}" + name + " +- "))) << text.substr(0, 400);
}

// lexgrog reads the NAME section the way mandb does for whatis(1) and apropos(1).
TEST_P(ManPage, WhatisLine) {
  if (!Have("lexgrog")) GTEST_SKIP() << "man-db is not installed (scripts/install-deps.sh)";
  const std::string page = GetParam();
  int rc = -1;
  const std::string out = qt::Sh("lexgrog " + qt::ShellQuote(SourcePage(page)) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
  const std::string name = page.substr(0, page.find('.'));
  EXPECT_NE(out.find(": \"" + name + " - "), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage, ::testing::ValuesIn(kPages), [](const auto& info) {
  std::string n = info.param;
  for (char& c : n)
    if (c == '.') c = '_';
  return n;
});

// The script in quilcfg(1)'s examples, as a reader copies it from the rendered page, writes
// the settings the page describes.
TEST(ManExample, QuilcfgScriptWritesWhatItSays) {
  if (!Have("man") || !Have("col")) GTEST_SKIP() << "man-db is not installed (scripts/install-deps.sh)";
  std::string warnings;
  kit::ExpectExampleWritesItsSettings(Rendered(SourcePage("quilcfg.1"), &warnings), "D:\\BBS\\");
}

// The worked example of quillet(5)'s node files is what the tests' own board writer makes of
// the same values, byte for byte: every row shown holds the record's bytes at its offset (in
// hexadecimal and as characters), and every byte not shown is 0.
TEST(ManNodeFiles, TheHexdumpIsTheRecords) {
  const std::string page = qt::ReadFile(SourcePage("quillet.5"));
  const size_t at = page.find("\n.SS A worked example\n");
  ASSERT_NE(at, std::string::npos);
  qt::SxdoorFields sx;
  sx.userName = "JOHN DOE";
  sx.location = "SPRINGFIELD, IL";
  sx.conference = "GAMES";
  sx.uploadPath = "D:\\UPLOAD\\STARFALL.ZIP";
  sx.baudRate = 33600;
  sx.comPort = 2;
  const std::string records[] = {qt::ConfigBytes({"D:\\BBS\\DOOR", "D:\\WORK"}), qt::SxdoorBytes(sx)};
  size_t from = at;
  for (const std::string& rec : records) {
    const size_t begin = page.find("\n.EX\n", from);
    const size_t end = page.find("\n.EE\n", begin);
    ASSERT_NE(end, std::string::npos);
    from = end;
    std::istringstream rows(page.substr(begin + 5, end - begin - 5));
    std::string row;
    std::vector<bool> shown(rec.size());
    int count = 0;
    while (std::getline(rows, row)) {
      if (row == "  ...") continue;
      ++count;
      char chars[17] = {};
      unsigned offset = 0, b[16];
      ASSERT_EQ(std::sscanf(row.c_str(), "%u %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x", &offset, &b[0], &b[1],
                            &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10], &b[11], &b[12], &b[13],
                            &b[14], &b[15]),
                17)
          << row;
      ASSERT_LE(offset + 16, rec.size()) << row;
      std::string text = row.substr(row.rfind("  ") + 2);
      for (size_t p; (p = text.find("\\e")) != std::string::npos;) text.replace(p, 2, "\\");
      for (int i = 0; i < 16; ++i) {
        const unsigned char c = static_cast<unsigned char>(rec[offset + i]);
        EXPECT_EQ(b[i], c) << "byte " << offset + i;
        chars[i] = c >= 32 && c < 127 ? static_cast<char>(c) : '.';
        shown[offset + i] = true;
      }
      EXPECT_EQ(text, chars) << row;
    }
    EXPECT_GT(count, 2);
    for (size_t i = 0; i < rec.size(); ++i) {
      if (!shown[i]) {
        EXPECT_EQ(rec[i], '\0') << "byte " << i << " is not shown and is not 0";
      }
    }
  }
}

}  // namespace
