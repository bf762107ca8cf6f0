// quilarc a (the lh5 encoder through the LZH add) against jlha a at its lh5 default, on the
// same megabytes of text and of executables, in the same run. Each add starts from an empty
// archive and runs several times, alternating the two programs; the best time of each counts.
// Printed: seconds, throughput, packed size of the archive, and the ratio of jlha's time over
// quilarc's (1 or more: quilarc at least as fast). jlha runs on the Java VM, so its times
// include the VM's start: a line after the table times jlha adding a one-byte file and gives
// the ratio again without that start. The in-process lines measure our encoder alone
// (LzhAddMembers called directly, no process start).
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>

#include "arcsupport/arcsupport.h"
#include "bench/bench_common.h"
#include "dos/dos.h"
#include "lzh/lzh.h"

using namespace bench;

int main() {
  const std::string quilarc = std::string(QUILLET_BIN_DIR) + "/quilarc";
  const std::string dir = MakeScratchDir("lh5enc");
  if (dir.empty()) return 1;
  const std::string text = MakeText(), exe = MakeExe();
  if (!WriteAll(dir + "/TEXT.TXT", text) || !WriteAll(dir + "/PROG.EXE", exe) || !WriteAll(dir + "/ONE.TXT", "x")) {
    std::fprintf(stderr, "cannot write the sources into %s\n", dir.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  auto quilarcAdd = [&](const char* name) {
    return "cd " + Quote(dir) + " && " + Quote(quilarc) + " a Q.LZH " + name + " >/dev/null 2>&1";
  };
  auto jlhaAdd = [&](const char* name) { return "cd " + Quote(dir) + " && jlha aq J.LZH " + name + " >/dev/null 2>&1"; };
  const std::string q = dir + "/Q.LZH", j = dir + "/J.LZH";

  std::printf("%-12s %6s %10s %10s %9s %9s %11s %11s %7s\n", "data", "MB", "quilarc s", "jlha s", "q MB/s",
              "j MB/s", "q packed", "j packed", "ratio");
  bool ok = true;
  const int runs = 3;
  double ratioTime[2][2] = {};  // per kind: quilarc's and jlha's best seconds
  int k = 0;
  for (const auto& [kind, name, data] : {std::tuple{"text", "TEXT.TXT", &text}, std::tuple{"executables", "PROG.EXE", &exe}}) {
    double best[2] = {1e9, 1e9};
    for (int r = 0; r < runs; ++r) {
      std::filesystem::remove(q);
      best[0] = std::min(best[0], CommandSeconds(quilarcAdd(name), ok));
      std::filesystem::remove(j);
      best[1] = std::min(best[1], CommandSeconds(jlhaAdd(name), ok));
    }
    ratioTime[k][0] = best[0];
    ratioTime[k][1] = best[1];
    ++k;
    const double mb = static_cast<double>(data->size()) / 1048576.0;
    std::printf("%-12s %6.1f %10.3f %10.3f %9.2f %9.2f %11zu %11zu %7.2f\n", kind, mb, best[0], best[1], mb / best[0],
                mb / best[1], FileSize(q), FileSize(j), best[1] / best[0]);
    // Both archives must give the data back (lhasa as the referee).
    for (const std::string& a : {q, j}) {
      std::filesystem::remove_all(dir + "/out");
      std::filesystem::create_directory(dir + "/out");
      CommandSeconds("cd " + Quote(dir + "/out") + " && lhasa xq " + Quote(a) + " >/dev/null 2>&1", ok);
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
  // The Java VM's start and jlha's own set-up: the same add of a one-byte file.
  double start = 1e9;
  for (int r = 0; r < runs; ++r) {
    std::filesystem::remove(j);
    start = std::min(start, CommandSeconds(jlhaAdd("ONE.TXT"), ok));
  }
  std::printf("jlha adding a 1-byte file %.3f s; without that start the ratio is %.2f (text) and %.2f (executables)\n",
              start, (ratioTime[0][1] - start) / ratioTime[0][0], (ratioTime[1][1] - start) / ratioTime[1][0]);

  // The encoder alone, in this process: LzhAddMembers on the same files, best of three.
  setenv("DOSDRIVE_B", dir.c_str(), 1);
  DosResetForTests();
  DosChangeDir(Text("B:\\"));
  for (const char* name : {"TEXT.TXT", "PROG.EXE"}) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
      // A one-byte archive: the end mark alone, an empty LZH archive.
      if (!WriteAll(dir + "/IN.LZH", std::string(1, '\0'))) ok = false;
      const auto t0 = Clock::now();
      LzhOpen(Text("B:\\IN.LZH"));
      LzhAddMembers(Text(std::string("B:\\") + name));
      const uint16_t status = ArchiveStatus;
      LzhClose();
      best = std::min(best, SecondsSince(t0));
      if (status != 0) {
        std::printf("  the in-process add of %s failed (status %u)\n", name, status);
        ok = false;
      }
    }
    const double mb = static_cast<double>(FileSize(dir + "/" + name)) / 1048576.0;
    std::printf("in-process LzhAddMembers %-9s %6.1f MB  %7.3f s  %7.2f MB/s\n", name, mb, best, mb / best);
  }
  std::filesystem::remove_all(dir);
  std::printf("%s\n", ok ? "all archives extract to their sources" : "SOME ARCHIVE IS WRONG");
  return ok ? 0 : 1;
}
