// The banner: four lines of exactly 40 characters, the third restored from its scrambled form,
// which is all the built programs hold.
#include <gtest/gtest.h>

#include "main/banner.h"
#include "support/expected.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

TEST(Banner, FourLinesOfFortyCharacters) {
  std::string all;
  for (int i = 0; i < kBannerLines; ++i) {
    Text line = BannerLine(i);
    EXPECT_EQ(line.size(), 40) << i;
    all += line.str() + "\r\n";
  }
  EXPECT_EQ(all, qt::BannerBytes());
  EXPECT_EQ(BannerLine(2).str(), "| " + qt::kTagline + " |");
}

// Neither the third line's text nor a sizeable piece of it is in the programs as plain bytes.
TEST(Banner, TaglineIsNotInTheBinaries) {
  ASSERT_EQ(qt::kTagline.size(), 36u);
  for (const char* program : {"quillet", "quilletfos"}) {
    std::string bin = qt::ReadFile(qt::BinPath(program));
    ASSERT_GT(bin.size(), 10000u) << program;
    for (size_t at = 0; at + 12 <= qt::kTagline.size(); at += 6) {
      std::string piece = qt::kTagline.substr(at, 12);
      EXPECT_EQ(bin.find(piece), std::string::npos) << program << " holds \"" << piece << "\"";
    }
    // The title of the second line is plain, so the search itself does find text.
    EXPECT_NE(bin.find("Quillet v1.0"), std::string::npos) << program;
  }
}

}  // namespace
