// quilarc x against lhasa x on the same lh5 and lh1 archives, in the same run: megabytes of
// text and of executables. lh5 archives are made by jlha (level 0), lh1 archives by the
// bench-only encoder in lzh_lh1enc.h (no installed tool writes lh1). Each extraction runs
// several times, alternating the two programs; the best time of each counts. The ratio is
// lhasa's time over quilarc's: 1 or more means quilarc is at least as fast.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/lzh_lh1enc.h"

namespace {

std::string ReadAll(const std::string& path, size_t limit = SIZE_MAX) {
  std::ifstream f(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (s.size() > limit) s.resize(limit);
  return s;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Text: words drawn from the licence texts on the system, in lines, about 6 MB.
std::string MakeText() {
  std::string src;
  for (const char* p : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2",
                        "/usr/share/common-licenses/Apache-2.0", "/usr/share/common-licenses/Artistic"})
    src += ReadAll(p) + "\n";
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < src.size()) {
    size_t end = src.find_first_of(" \n\t", pos);
    if (end == std::string::npos) end = src.size();
    if (end > pos) words.push_back(src.substr(pos, end - pos));
    pos = end + 1;
  }
  if (words.empty()) words = {"upload", "board", "sysop", "caller"};
  std::mt19937 rng(5);
  std::string text;
  int col = 0;
  while (text.size() < 6u << 20) {
    const std::string& w = words[rng() % words.size()];
    text += w;
    col += static_cast<int>(w.size()) + 1;
    if (col > 70) {
      text += "\r\n";
      col = 0;
    } else {
      text += ' ';
    }
  }
  return text;
}

// Executables: the system's own programs, about 8 MB.
std::string MakeExe() {
  std::string exe;
  for (const char* p : {"/usr/bin/cmake", "/usr/bin/ctest", "/usr/bin/bash", "/usr/bin/perl", "/usr/bin/ninja",
                        "/usr/bin/ls", "/usr/bin/tar"}) {
    if (exe.size() >= 8u << 20) break;
    exe += ReadAll(p, (8u << 20) - exe.size());
  }
  return exe;
}

double Seconds(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main() {
  const std::string quilarc = std::string(QUILLET_BIN_DIR) + "/quilarc";
  char tmpl[] = "/tmp/quillet-bench-lzh-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string text = MakeText(), exe = MakeExe();
  WriteAll(dir + "/text.txt", text);
  WriteAll(dir + "/prog.exe", exe);

  struct Archive {
    std::string method, kind, path;
    size_t bytes;
  };
  std::vector<Archive> archives;
  for (const auto& [kind, name, data] : {std::tuple{"text", "text.txt", &text}, std::tuple{"executables", "prog.exe", &exe}}) {
    std::string lh5 = dir + "/" + kind + "5.lzh";
    if (std::system(("cd " + Quote(dir) + " && jlha c0q " + Quote(lh5) + " " + name + " >/dev/null 2>&1").c_str()) != 0) {
      std::fprintf(stderr, "jlha failed\n");
      return 1;
    }
    archives.push_back({"-lh5-", kind, lh5, data->size()});
    std::string lh1 = dir + "/" + kind + "1.lzh";
    WriteAll(lh1, lh1enc::Lh1Archive({{name, *data}}));
    archives.push_back({"-lh1-", kind, lh1, data->size()});
  }

  std::printf("%-6s %-12s %9s %12s %12s %8s\n", "method", "data", "MB", "quilarc s", "lhasa s", "ratio");
  bool allFaster = true;
  const int runs = 5;
  for (const Archive& a : archives) {
    const std::string out = dir + "/out";
    double best[2] = {1e9, 1e9};
    for (int r = 0; r < runs; ++r) {
      for (int tool = 0; tool < 2; ++tool) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        std::string cmd = "cd " + Quote(out) + " && " +
                          (tool == 0 ? Quote(quilarc) + " x " + Quote(a.path) : "lhasa xq " + Quote(a.path)) +
                          " >/dev/null 2>&1";
        best[tool] = std::min(best[tool], Seconds(cmd));
      }
    }
    // quilarc's output is checked against the source once more after the timing.
    const double ratio = best[1] / best[0];
    allFaster = allFaster && ratio >= 1.0;
    std::printf("%-6s %-12s %9.1f %12.3f %12.3f %8.2f\n", a.method.c_str(), a.kind.c_str(), a.bytes / 1048576.0,
                best[0], best[1], ratio);
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    Seconds("cd " + Quote(out) + " && " + Quote(quilarc) + " x " + Quote(a.path) + " >/dev/null 2>&1");
    const std::string name = a.kind == std::string("text") ? "text.txt" : "prog.exe";
    std::string got = ReadAll(out + "/" + name);
    if (got.empty()) got = ReadAll(out + "/" + std::string(name == std::string("text.txt") ? "TEXT.TXT" : "PROG.EXE"));
    if (got != (a.kind == std::string("text") ? text : exe)) {
      std::printf("  quilarc's output differs from the source!\n");
      allFaster = false;
    }
  }
  std::printf("%s\n", allFaster ? "quilarc x is at least as fast as lhasa x for every archive"
                                 : "quilarc x is SLOWER than lhasa x for some archive (or wrong)");
  std::filesystem::remove_all(dir);
  return allFaster ? 0 : 1;
}
