// quilarc x against lhasa x on the same lh5, lh6, lh7 and lh1 archives, in the same run:
// megabytes of text and of executables. lh5, lh6 and lh7 archives are made by jlha (level 0),
// lh1 archives by the bench-only encoder in lzh_lh1enc.h (no installed tool writes lh1). Each
// extraction runs several times, alternating the two programs: medians, ranges and the ratio
// quilarc's time / lhasa's round by round (bench_common.h); 1 or less means quilarc is at least
// as fast.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_common.h"
#include "support/lh1enc.h"

using namespace bench;

int main() {
  const std::string quilarc = std::string(QUILLET_BIN_DIR) + "/quilarc";
  const std::string dir = MakeScratchDir("lzh");
  if (dir.empty()) return 1;
  const std::string text = MakeText(), exe = MakeExe();
  bool ok = WriteAll(dir + "/text.txt", text) && WriteAll(dir + "/prog.exe", exe);

  struct Archive {
    std::string method, kind, path, name;
    const std::string* data;
  };
  std::vector<Archive> archives;
  for (const auto& [kind, name, data] :
       {std::tuple{"text", "text.txt", &text}, std::tuple{"executables", "prog.exe", &exe}}) {
    if (!ok) break;
    for (const char digit : {'5', '6', '7'}) {
      const std::string path = dir + "/" + kind + digit + ".lzh";
      CommandSeconds("cd " + Quote(dir) + " && jlha c0o" + digit + "q " + Quote(path) + " " + name +
                         " >/dev/null 2>&1",
                     ok);
      archives.push_back({std::string("-lh") + digit + "-", kind, path, name, data});
    }
    std::string lh1 = dir + "/" + kind + "1.lzh";
    ok = ok && WriteAll(lh1, lh1enc::Lh1Archive({{name, *data}}));
    archives.push_back({"-lh1-", kind, lh1, name, data});
  }
  if (!ok) {
    std::fprintf(stderr, "cannot make the archives in %s\n", dir.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }

  bool allFaster = true;
  const int runs = 5;
  const std::string out = dir + "/out";
  auto extract = [&](int tool, const Archive& a) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    return CommandSeconds(
        "cd " + Quote(out) + " && " +
            (tool == 0 ? Quote(quilarc) + " x " + Quote(a.path) : "lhasa xq " + Quote(a.path)) +
            " >/dev/null 2>&1",
        ok);
  };
  for (const Archive& a : archives) {
    Times times[2];
    for (int r = 0; r < runs; ++r)
      for (int tool = 0; tool < 2; ++tool) times[tool].Add(extract(tool, a));
    allFaster = allFaster && RatioOf(times[0], times[1]).median <= 1.0;
    char label[64];
    std::snprintf(label, sizeof label, "%s %s %.1f MB", a.method.c_str(), a.kind.c_str(),
                  static_cast<double>(a.data->size()) / 1048576.0);
    ReportRatio(label, "quilarc", times[0], "lhasa", times[1], "<= 1.0");
    // Both outputs are checked against the source once more after the timing (the stored name
    // may come back in either case).
    for (int tool = 0; tool < 2; ++tool) {
      extract(tool, a);
      std::string got = ReadAll(out + "/" + a.name);
      if (got.empty()) {
        std::string upper = a.name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        got = ReadAll(out + "/" + upper);
      }
      if (got != *a.data) {
        std::printf("  %s's output differs from the source!\n", tool == 0 ? "quilarc" : "lhasa");
        ok = false;
      }
    }
  }
  allFaster = allFaster && ok;
  std::printf("%s\n", allFaster ? "quilarc x is at least as fast as lhasa x for every archive"
                                 : "quilarc x is SLOWER than lhasa x for some archive (or wrong)");
  std::filesystem::remove_all(dir);
  return allFaster ? 0 : 1;
}
