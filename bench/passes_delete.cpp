// The passes' deletions against one rewrite of the same archive: the strip pass of `quillet`
// deleting 4,000 of 4,000 members (every name on the strip list) and the deep pass deleting
// 4,000 of 4,000 text members, each in one run of the real program on a board tree. Their
// yardsticks, measured in the same rounds: `quilarc d` of one member (one rewrite that copies
// the other 3,999) and Info-ZIP's `zip -d` of every member for the strip pass; for the deep
// pass, the deep pass itself over an archive of the same sizes where one member is text and
// 3,999 are binary (the same extraction and weighing, one member deleted: one rewrite). Were
// each deletion a rewrite of its own, the ratios would grow with the number of deletions.
// The rounds alternate the programs; the ratios are the median and the range over the rounds.
// Each pass must have left the members it should and written a line for each deletion.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_board.h"

using namespace bench;

namespace {

constexpr int kMembers = 4000;
constexpr int kRounds = 5;

std::string MemberName(int i) {
  char n[16];
  std::snprintf(n, sizeof n, "M%04d.TXT", i);
  return n;
}

}  // namespace

int main() {
  const std::string bin = QUILLET_BIN_DIR;
  const std::string dir = MakeBoardDir("passes");
  if (dir.empty()) return 1;
  bool ok = true;
  namespace fs = std::filesystem;

  // 4,000 text members of 2 kB each (all printable: the deep pass deletes every one), deflated;
  // and the same with 3,999 of them binary (bytes of every value: never deleted).
  const std::string text = MakeText();
  std::string binary(1 << 20, '\0');
  std::mt19937 rng(9);
  for (char& c : binary) c = static_cast<char>(rng());
  std::string list;
  const std::string master = dir + "/MASTER.ZIP", mostlyBinary = dir + "/BINARY.ZIP";
  for (int i = 0; i < kMembers; ++i) {
    ok = ok && WriteAll(dir + "/SRC/" + MemberName(i),
                        text.substr(static_cast<size_t>(i) * 2000 % (text.size() - 4000), 2000));
    list += MemberName(i) + "\r\n";
  }
  CommandSeconds("cd " + Quote(dir + "/SRC") + " && zip -q -X " + Quote(master) + " *.TXT", ok);
  for (int i = 1; i < kMembers && ok; ++i)
    ok = WriteAll(dir + "/SRC/" + MemberName(i),
                  binary.substr(static_cast<size_t>(i) * 2000 % (binary.size() - 4000), 2000));
  CommandSeconds("cd " + Quote(dir + "/SRC") + " && zip -q -X " + Quote(mostlyBinary) + " *.TXT",
                 ok);
  const double megabytes = static_cast<double>(FileSize(master)) / 1e6;
  ok = ok && WriteAll(dir + "/NODE/STRIP.LST", list);

  auto settings = [&](bool deep) {
    qt::SettingsFields s;
    s.strip = 1;
    s.stripList = deep ? "" : dir + "/NODE/STRIP.LST";
    s.deepMode = deep ? 1 : 0;
    s.deletePercent = 90;
    s.logPercent = 50;
    return WriteNode(dir, "GAME.ZIP", s);
  };
  ok = ok && settings(false);
  if (!ok) {
    std::fprintf(stderr, "cannot lay out the board in %s\n", dir.c_str());
    fs::remove_all(dir);
    return 1;
  }

  const std::string quillet = QuilletCommand(dir, bin);
  const std::string upload = dir + "/UP/GAME.ZIP";
  auto fresh = [&](const std::string& to, const std::string& from) {
    std::error_code ec;
    fs::remove(to, ec);
    fs::copy_file(from, to, ec);
    ok = ok && !ec;
  };
  // The pass left `left` members and wrote `deleted` lines of deletions.
  auto check = [&](const char* verdict, int deleted, int left) {
    bool good = true;
    CommandSeconds(
        "python3 -c 'import sys,zipfile; sys.exit(len(zipfile.ZipFile(sys.argv[1]).namelist()) "
        "!= " +
            std::to_string(left) + ")' " + Quote(upload),
        good);
    const std::string out = ReadAll(dir + "/OUT");
    int lines = 0;
    for (size_t p = out.find(verdict); p != std::string::npos; p = out.find(verdict, p + 1))
      ++lines;
    if (!good || lines != deleted) {
      std::fprintf(stderr, "%s: %d lines, or not %d members left\n", verdict, lines, left);
      ok = false;
    }
  };
  auto deepPass = [&](const std::string& from) {
    fresh(upload, from);
    fs::remove_all(dir + "/WORK");
    fs::create_directory(dir + "/WORK");
    return CommandSeconds(quillet, ok);
  };

  std::vector<double> stripVsOne, stripVsZip, deepVsOne;
  double tStrip = 1e9, tDeep = 1e9, tDeepOne = 1e9, tOne = 1e9, tZip = 1e9;
  for (int r = 0; r < kRounds && ok; ++r) {
    ok = ok && settings(false);
    fresh(upload, master);
    const double strip = CommandSeconds(quillet, ok);
    check("[UNWANTED!]", kMembers, 0);

    fresh(dir + "/ONE.ZIP", master);
    const double one = CommandSeconds(
        Quote(bin + "/quilarc") + " d " + Quote(dir + "/ONE.ZIP") + " M0000.TXT >/dev/null", ok);

    fresh(dir + "/ALL.ZIP", master);
    const double zip =
        CommandSeconds("zip -dq " + Quote(dir + "/ALL.ZIP") + " '*' >/dev/null 2>&1", ok);

    ok = ok && settings(true);
    const double deep = deepPass(master);
    check("DELETED!]", kMembers, 0);
    const double deepOne = deepPass(mostlyBinary);
    check("DELETED!]", 1, kMembers - 1);

    stripVsOne.push_back(strip / one);
    stripVsZip.push_back(strip / zip);
    deepVsOne.push_back(deep / deepOne);
    tStrip = std::min(tStrip, strip);
    tDeep = std::min(tDeep, deep);
    tDeepOne = std::min(tDeepOne, deepOne);
    tOne = std::min(tOne, one);
    tZip = std::min(tZip, zip);
  }
  fs::remove_all(dir);
  if (!ok) return 1;

  std::printf(
      "archive: %d text members, %.1f MB; best times: strip pass %.3f s, quilarc d of one %.3f s, "
      "zip -d of all %.3f s;\n",
      kMembers, megabytes, tStrip, tOne, tZip);
  std::printf("  deep pass deleting all %.3f s, deleting one %.3f s\n", tDeep, tDeepOne);
  std::printf("strip pass, 4000 of 4000 deleted / one rewrite (quilarc d):  %s (goal about 1)\n",
              Spread(Of(stripVsOne)).c_str());
  std::printf("strip pass, 4000 of 4000 deleted / zip -d of all 4000:       %s\n",
              Spread(Of(stripVsZip)).c_str());
  std::printf("deep pass, 4000 of 4000 deleted / 1 of 4000 deleted:         %s (goal about 1)\n",
              Spread(Of(deepVsOne)).c_str());
  return 0;
}
