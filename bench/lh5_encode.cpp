// quilarc a (the lh5 encoder through the LZH add) against jlha a at its lh5 default, on the
// same megabytes of text and of executables, in the same run. Each add starts from an empty
// archive and runs several times, alternating the two programs; the best time of each counts.
// Printed: seconds, throughput, packed size of the archive, and the ratio of jlha's time over
// quilarc's (1 or more: quilarc at least as fast). jlha runs on the Java VM, so its times
// include the VM's start (about half a second); the in-process line measures our encoder alone
// (LzhAddMembers called directly, no process start).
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

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/lzh.h"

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

size_t FileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

}  // namespace

int main() {
  const std::string quilarc = std::string(QUILLET_BIN_DIR) + "/quilarc";
  char tmpl[] = "/tmp/quillet-bench-lh5enc-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string text = MakeText(), exe = MakeExe();
  WriteAll(dir + "/TEXT.TXT", text);
  WriteAll(dir + "/PROG.EXE", exe);

  std::printf("%-12s %6s %10s %10s %9s %9s %11s %11s %7s\n", "data", "MB", "quilarc s", "jlha s", "q MB/s",
              "j MB/s", "q packed", "j packed", "ratio");
  bool ok = true;
  const int runs = 3;
  for (const auto& [kind, name, data] : {std::tuple{"text", "TEXT.TXT", &text}, std::tuple{"executables", "PROG.EXE", &exe}}) {
    const std::string q = dir + "/Q.LZH", j = dir + "/J.LZH";
    double best[2] = {1e9, 1e9};
    for (int r = 0; r < runs; ++r) {
      std::filesystem::remove(q);
      best[0] = std::min(best[0], Seconds("cd " + Quote(dir) + " && " + Quote(quilarc) + " a Q.LZH " + name + " >/dev/null 2>&1"));
      std::filesystem::remove(j);
      best[1] = std::min(best[1], Seconds("cd " + Quote(dir) + " && jlha aq J.LZH " + name + " >/dev/null 2>&1"));
    }
    const double mb = static_cast<double>(data->size()) / 1048576.0;
    std::printf("%-12s %6.1f %10.3f %10.3f %9.2f %9.2f %11zu %11zu %7.2f\n", kind, mb, best[0], best[1], mb / best[0],
                mb / best[1], FileSize(q), FileSize(j), best[1] / best[0]);
    // Both archives must give the data back (lhasa as the referee).
    for (const std::string& a : {q, j}) {
      std::filesystem::remove_all(dir + "/out");
      std::filesystem::create_directory(dir + "/out");
      Seconds("cd " + Quote(dir + "/out") + " && lhasa xq " + Quote(a) + " >/dev/null 2>&1");
      std::string got = ReadAll(dir + "/out/" + name);
      if (got.empty()) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        got = ReadAll(dir + "/out/" + lower);
      }
      if (got != *data) {
        std::printf("  %s does not extract to the source!\n", a.c_str());
        ok = false;
      }
    }
  }

  // The encoder alone, in this process: LzhAddMembers on the same files, best of three.
  setenv("DOSDRIVE_B", dir.c_str(), 1);
  DosResetForTests();
  DosChangeDir(Text("B:\\"));
  for (const char* name : {"TEXT.TXT", "PROG.EXE"}) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
      WriteAll(dir + "/IN.LZH", std::string(1, '\0'));
      auto t0 = std::chrono::steady_clock::now();
      LzhOpen(Text("B:\\IN.LZH"));
      LzhAddMembers(Text(std::string("B:\\") + name));
      const uint16_t status = ArchiveStatus;
      LzhClose();
      auto t1 = std::chrono::steady_clock::now();
      if (status != 0) ok = false;
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    const double mb = static_cast<double>(FileSize(dir + "/" + name)) / 1048576.0;
    std::printf("in-process LzhAddMembers %-9s %6.1f MB  %7.3f s  %7.2f MB/s\n", name, mb, best, mb / best);
  }
  std::filesystem::remove_all(dir);
  std::printf("%s\n", ok ? "all archives extract to their sources" : "SOME ARCHIVE IS WRONG");
  return ok ? 0 : 1;
}
