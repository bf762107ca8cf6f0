// The strip pass with a strip list of 10,000 signature lines against the same pass with a list
// of 10,000 names, on uploads of 2,000 members, each run of the real program on a board tree.
// In both, one member goes (by its signature, by its name), so both make one rewrite: the ratio
// is what matching by content costs over matching by name. (A list of one name is timed too:
// the difference is the reading of a 10,000-line list.) ZIP: the signatures' sizes are those of the
// members (every member is looked up; no member data is read). LZH: the signatures' sizes are
// members' only for the one that goes (a list of other boards' advertisements rarely shares a size
// with an upload's files), so one member is copied for its CRC-32. The worst case for LZH, every
// member of a listed size, is measured against lhasa testing the whole archive (both extract every
// member). The rounds alternate the runs; the ratios are the median and the range over the rounds.
// Each run must have left 1,999 members and written one "[UNWANTED!]" line.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_board.h"

using namespace bench;

namespace {

constexpr int kMembers = 2000;
constexpr int kSignatures = 10000;
constexpr int kRounds = 5;

std::string MemberName(int i) {
  char n[16];
  std::snprintf(n, sizeof n, "M%04d.TXT", i);
  return n;
}

uint32_t Crc32(const std::string& s) {
  static uint32_t table[256];
  if (!table[1])
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      table[i] = c;
    }
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::string SigLine(size_t size, uint32_t crc) {
  char l[64];
  std::snprintf(l, sizeof l, "=%zu:%08X ; learned\r\n", size, crc);
  return l;
}

}  // namespace

int main() {
  const std::string bin = QUILLET_BIN_DIR;
  const std::string dir = MakeBoardDir("signatures");
  if (dir.empty()) return 1;
  bool ok = true;
  namespace fs = std::filesystem;

  // 2,000 text members of 1,000 to 2,999 bytes; member 0 is the advertisement that goes.
  const std::string text = MakeText();
  std::mt19937 rng(17);
  std::vector<std::string> members;
  for (int i = 0; i < kMembers; ++i) {
    const size_t size = 1000 + rng() % 2000;
    members.push_back(text.substr(static_cast<size_t>(i) * 3001 % (text.size() - 4000), size));
    ok = ok && WriteAll(dir + "/SRC/" + MemberName(i), members.back());
  }
  const std::string zipMaster = dir + "/MASTER.ZIP", lzhMaster = dir + "/MASTER.LZH";
  CommandSeconds("cd " + Quote(dir + "/SRC") + " && zip -q -X " + Quote(zipMaster) + " *.TXT", ok);
  CommandSeconds("cd " + Quote(dir + "/SRC") + " && " + Quote(bin + "/quilarc") + " a " +
                     Quote(lzhMaster) + " '*.TXT' >/dev/null",
                 ok);

  // The lists. Name: the advertisement's name. ZIP: 9,999 signatures of the members' sizes
  // with CRCs that are none of theirs, and the advertisement's. LZH: 9,999 of sizes no member
  // has (3,000 and up) and the advertisement's. Worst case: every member's size, other CRCs.
  std::string zipList, lzhList, worstList;
  for (int i = 1; i < kSignatures; ++i) {
    const std::string& m = members[static_cast<size_t>(i) % kMembers];
    zipList += SigLine(m.size(), Crc32(m) ^ 0x5A5A5A5Au);
    lzhList += SigLine(3000 + static_cast<size_t>(rng() % 1000000), rng());
    worstList += SigLine(m.size(), Crc32(m) ^ 0xA5A5A5A5u);
  }
  zipList += SigLine(members[0].size(), Crc32(members[0]));
  lzhList += SigLine(members[0].size(), Crc32(members[0]));
  worstList += SigLine(members[0].size(), Crc32(members[0]));
  std::string names;
  for (int i = 1; i < kSignatures; ++i) names += "OTHER" + std::to_string(i) + ".TXT\r\n";
  names += MemberName(0) + "\r\n";
  ok = ok && WriteAll(dir + "/NODE/NAME.LST", MemberName(0) + "\r\n") &&
       WriteAll(dir + "/NODE/NAMES.LST", names) && WriteAll(dir + "/NODE/ZIPSIG.LST", zipList) &&
       WriteAll(dir + "/NODE/LZHSIG.LST", lzhList) && WriteAll(dir + "/NODE/WORST.LST", worstList);

  auto board = [&](const std::string& upload, const std::string& list) {
    qt::SettingsFields s;
    s.strip = 1;
    s.stripList = dir + "/NODE/" + list;
    ok = ok && WriteNode(dir, upload, s);
  };
  if (!ok) {
    std::fprintf(stderr, "cannot lay out the board in %s\n", dir.c_str());
    fs::remove_all(dir);
    return 1;
  }

  const std::string quillet = QuilletCommand(dir, bin);
  // A run of the strip pass on a fresh copy of the master, checked afterwards.
  auto strip = [&](const std::string& upload, const std::string& master, const std::string& list) {
    board(upload, list);
    std::error_code ec;
    fs::remove(dir + "/UP/" + upload, ec);
    fs::copy_file(master, dir + "/UP/" + upload, ec);
    ok = ok && !ec;
    const double t = CommandSeconds(quillet, ok);
    const std::string out = ReadAll(dir + "/OUT");
    int lines = 0;
    for (size_t p = out.find("[UNWANTED!]"); p != std::string::npos;
         p = out.find("[UNWANTED!]", p + 1))
      ++lines;
    bool left = true;
    const std::string count =
        upload.ends_with(".ZIP")
            ? "python3 -c 'import sys,zipfile; "
              "sys.exit(len(zipfile.ZipFile(sys.argv[1]).namelist()) != " +
                  std::to_string(kMembers - 1) + ")' " + Quote(dir + "/UP/" + upload)
            : "test \"$(lsar " + Quote(dir + "/UP/" + upload) +
                  " | tail -n +2 | wc -l)\" = " + std::to_string(kMembers - 1);
    CommandSeconds(count, left);
    if (lines != 1 || !left || !fs::is_empty(dir + "/WORK")) {
      std::fprintf(stderr,
                   "%s with %s: %d lines, not %d members left, or the work directory not empty\n",
                   upload.c_str(), list.c_str(), lines, kMembers - 1);
      ok = false;
    }
    return t;
  };

  std::vector<double> zipRatio, lzhRatio, worstRatio;
  double tZipSig = 1e9, tZipName = 1e9, tLzhSig = 1e9, tLzhName = 1e9, tWorst = 1e9, tLhasa = 1e9,
         tOne = 1e9;
  for (int r = 0; r < kRounds && ok; ++r) {
    tOne = std::min(tOne, strip("GAME.ZIP", zipMaster, "NAME.LST"));
    const double zipName = strip("GAME.ZIP", zipMaster, "NAMES.LST");
    const double zipSig = strip("GAME.ZIP", zipMaster, "ZIPSIG.LST");
    const double lzhName = strip("GAME.LZH", lzhMaster, "NAMES.LST");
    const double lzhSig = strip("GAME.LZH", lzhMaster, "LZHSIG.LST");
    const double worst = strip("GAME.LZH", lzhMaster, "WORST.LST");
    const double lhasa = CommandSeconds("lhasa -tq " + Quote(lzhMaster) + " >/dev/null", ok);
    zipRatio.push_back(zipSig / zipName);
    lzhRatio.push_back(lzhSig / lzhName);
    worstRatio.push_back(worst / lhasa);
    tZipSig = std::min(tZipSig, zipSig);
    tZipName = std::min(tZipName, zipName);
    tLzhSig = std::min(tLzhSig, lzhSig);
    tLzhName = std::min(tLzhName, lzhName);
    tWorst = std::min(tWorst, worst);
    tLhasa = std::min(tLhasa, lhasa);
  }
  fs::remove_all(dir);
  if (!ok) return 1;

  std::printf(
      "uploads of %d members, lists of %d lines; best times: ZIP %.3f s by signature, %.3f s by "
      "name (%.3f s with\n"
      "  a list of one name); LZH %.3f s, %.3f s;\n",
      kMembers, kSignatures, tZipSig, tZipName, tOne, tLzhSig, tLzhName);
  std::printf("  LZH with every member of a listed size %.3f s, lhasa -t %.3f s\n", tWorst, tLhasa);
  std::printf("ZIP strip pass, 10000 signatures / 10000 names:                 %s\n",
              Spread(Of(zipRatio)).c_str());
  std::printf("LZH strip pass, 10000 signatures (1 size shared) / 10000 names:  %s\n",
              Spread(Of(lzhRatio)).c_str());
  std::printf("LZH strip pass, every member of a listed size / lhasa -t:        %s\n",
              Spread(Of(worstRatio)).c_str());
  return 0;
}
