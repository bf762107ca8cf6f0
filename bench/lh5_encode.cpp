// quilarc a (the lh5 encoder through the LZH add) against jlha a1 (lh5, header level 1) on the
// same megabytes of text and of executables, in the same run. Each add starts from an empty
// archive; the two programs alternate round by round. Printed per kind: both sides' medians and
// ranges, the ratio quilarc's time / jlha's round by round (goal 0.5 or less), and the packed
// sizes and their ratio (goal: quilarc's no larger). jlha runs on the Java VM, so its times include
// the VM's start: each round also times jlha adding a one-byte file, and the ratio is given again
// against jlha's time less that start. The in-process lines time our encoder alone (LzhAddMembers
// called directly, no process start). The corpora are built at run time from files on this machine
// (text from /usr/share/doc and /usr/include, ELF executables from /usr/bin and /usr/lib).
//
// jlha's Java VM uses more than one core when it has them; for figures that can be compared
// between runs, pin the whole benchmark (taskset -c 2,3 bench_lh5_encode gives both programs
// the same two cores).
//
//   bench_lh5_encode [MiB per corpus, default 24]
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>

#include "arcsupport/arcsupport.h"
#include "bench/bench_common.h"
#include "dos/dos.h"
#include "lzh/lzh.h"

using namespace bench;

int main(int argc, char** argv) {
  const size_t mib = MegabytesArg(argc, argv, 24);
  if (mib == 0) return 2;
  const std::string quilarc = std::string(QUILLET_BIN_DIR) + "/quilarc";
  const std::string dir = MakeScratchDir("lh5enc");
  if (dir.empty()) return 1;
  const Corpora corpora = SystemCorpora(mib << 20);
  if (!WriteAll(dir + "/TEXT.TXT", corpora.text) || !WriteAll(dir + "/PROG.EXE", corpora.exe) ||
      !WriteAll(dir + "/ONE.TXT", "x")) {
    std::fprintf(stderr, "cannot write the sources into %s\n", dir.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  auto quilarcAdd = [&](const char* name) {
    return "cd " + Quote(dir) + " && " + Quote(quilarc) + " a Q.LZH " + name + " >/dev/null 2>&1";
  };
  auto jlhaAdd = [&](const char* name) {
    return "cd " + Quote(dir) + " && jlha a1q J.LZH " + name + " >/dev/null 2>&1";
  };
  const std::string q = dir + "/Q.LZH", j = dir + "/J.LZH";

  bool ok = true;
  const int rounds = 5;
  for (const auto& [kind, name, data] : {std::tuple{"text", "TEXT.TXT", &corpora.text},
                                         std::tuple{"executables", "PROG.EXE", &corpora.exe}}) {
    Times ours, peer, start, peerLessStart;
    for (int r = 0; r < rounds; ++r) {
      std::filesystem::remove(q);
      ours.Add(CommandSeconds(quilarcAdd(name), ok));
      std::filesystem::remove(j);
      peer.Add(CommandSeconds(jlhaAdd(name), ok));
      // The Java VM's start and jlha's own set-up: the same add of a one-byte file.
      std::filesystem::remove(j);
      start.Add(CommandSeconds(jlhaAdd("ONE.TXT"), ok));
      peerLessStart.Add(peer.s.back() - start.s.back());
      std::filesystem::remove(j);
      CommandSeconds(jlhaAdd(name), ok);  // the archive compared and extracted below
    }
    const size_t qSize = FileSize(q), jSize = FileSize(j);
    std::printf(
        "%s, %.1f MiB: quilarc's archive %zu bytes, jlha's %zu bytes (quilarc/jlha %.4f, goal <= "
        "1); "
        "jlha's start (a 1-byte add) %s\n",
        kind, static_cast<double>(data->size()) / 1048576.0, qSize, jSize,
        jSize ? static_cast<double>(qSize) / static_cast<double>(jSize) : 0.0,
        Spread(start).c_str());
    if (qSize > jSize) std::printf("  quilarc's archive is larger than jlha's\n");
    ReportRatio("lh5 packing vs jlha a1 (wall)", "quilarc", ours, "jlha", peer, "<= 0.5");
    ReportRatio("the same, jlha's start left out", "quilarc", ours, "jlha-start", peerLessStart);
    // Both archives must give the data back (lhasa as the referee).
    for (const std::string& a : {q, j}) {
      std::filesystem::remove_all(dir + "/out");
      std::filesystem::create_directory(dir + "/out");
      CommandSeconds("cd " + Quote(dir + "/out") + " && lhasa xq " + Quote(a) + " >/dev/null 2>&1",
                     ok);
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

  // The encoder alone, in this process: LzhAddMembers on the same files.
  setenv("DOSDRIVE_B", dir.c_str(), 1);
  DosResetForTests();
  DosChangeDir(Text("B:\\"));
  for (const char* name : {"TEXT.TXT", "PROG.EXE"}) {
    Times t;
    for (int r = 0; r < 3; ++r) {
      // A one-byte archive: the end mark alone, an empty LZH archive.
      if (!WriteAll(dir + "/IN.LZH", std::string(1, '\0'))) ok = false;
      uint16_t status = 0;
      TimeInto(t, [&] {
        LzhEngine lzh;
        LzhOpen(lzh, Text("B:\\IN.LZH"));
        status = LzhAddMembers(lzh, Text(std::string("B:\\") + name));
        LzhClose(lzh);
      });
      if (status != 0) {
        std::printf("  the in-process add of %s failed (status %u)\n", name, status);
        ok = false;
      }
    }
    std::printf("in-process LzhAddMembers %-9s %s, %s\n", name, Spread(t).c_str(),
                Rate(t, FileSize(dir + "/" + name)).c_str());
  }
  std::filesystem::remove_all(dir);
  std::printf("%s\n", ok ? "all archives extract to their sources" : "SOME ARCHIVE IS WRONG");
  return ok ? 0 : 1;
}
