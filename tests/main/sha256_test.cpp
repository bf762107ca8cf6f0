// SHA-256 against the published vectors and against sha256sum, at every length around the
// padding's block boundary; the duplicate index's line form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "main/dupes.h"
#include "main/sha256.h"
#include "support/oracle.h"
#include "support/tempdir.h"

namespace {

std::string Hex(const std::string& bytes) {
  Sha256 h;
  h.Update(bytes.data(), bytes.size());
  return h.HexFinal();
}

TEST(Sha256, KnownVectors) {
  const struct {
    std::string in;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
       "mnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.in), c.digest) << c.in.size();
}

// Fed in pieces of every size the result is the same as at once.
TEST(Sha256, PiecesGiveTheSameDigest) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 37 + 11);
  const std::string whole = Hex(data);
  for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 200u}) {
    Sha256 h;
    for (size_t at = 0; at < data.size(); at += piece) h.Update(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(h.HexFinal(), whole) << piece;
  }
}

TEST(Sha256, FilesAsSha256sumSeesThem) {
  qt::TempDir dir;
  for (size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 65535u, 65536u, 65537u, 300001u}) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string path = dir.path() + "/f" + std::to_string(n);
    qt::WriteFile(path, bytes);
    std::string hex;
    uint64_t size = 0;
    ASSERT_TRUE(Sha256OfFile(path, &hex, &size));
    EXPECT_EQ(size, n);
    const std::string peer = qt::Sh("sha256sum " + qt::ShellQuote(path)).substr(0, 64);
    EXPECT_EQ(hex, peer) << n;
  }
  std::string hex;
  uint64_t size = 0;
  EXPECT_FALSE(Sha256OfFile(dir.path() + "/none", &hex, &size));
}

TEST(DupeLines, Form) {
  const std::string h(64, 'a');
  const struct {
    std::string line;
    bool ok;
    uint64_t size;
    const char* name;
  } cases[] = {
      {h + " 123 GAME.ZIP", true, 123, "GAME.ZIP"},
      {h + " 123 my game v1.2.zip\r", true, 123, "my game v1.2.zip"},
      {std::string(64, 'A') + " 0 X", true, 0, "X"},
      {h + " 18446744073709551615 BIG", true, 18446744073709551615u, "BIG"},
      {h + " 18446744073709551616 TOO", false, 0, ""},
      {h + " 12", true, 12, ""},
      {h + "  12 X", false, 0, ""},
      {h + " 12x X", false, 0, ""},
      {std::string(63, 'a') + " 12 X", false, 0, ""},
      {std::string(63, 'a') + "g 12 X", false, 0, ""},
      {"# " + h + " 12 X", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    DupeEntry e;
    EXPECT_EQ(ParseDupeLine(c.line, &e), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(e.sha256, h);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.name, c.name);
  }
  DupeEntry e{h, 7, "A\x1B[2J.ZIP"};
  EXPECT_EQ(DupeLine(e), h + " 7 A?[2J.ZIP\n");
}

}  // namespace
