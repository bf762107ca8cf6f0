// The host layer's names in one directory, by the thousand: files created through the layer
// (DosCreate, DosClose), found again under another spelling (DosGetAttr of the name in lower
// case, which the directory's listing answers) and erased (DosErase), against the bare host
// calls doing the same (open with O_EXCL, close, stat, unlink), in the same run. Rounds
// alternate the two sides; each line gives the median and the range of the rounds' ratios
// (layer time over host time). The last line compares the time per file at the two counts: a
// cost that grows with the directory's size shows there as a ratio above 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "dos/dos.h"

using namespace bench;

namespace {


std::string Name(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "F%07d.DAT", i);
  return b;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Through the layer, in the host directory dir (reached through the unmapped C:, the host
// root). False on any failure.
bool LayerRound(const std::string& dir, int n) {
  const std::string dos = "C:" + dir + "\\";
  for (int i = 0; i < n; ++i) {
    DosFile f;
    if (DosCreate(f, Text(dos + Name(i))) != kDosOk || DosClose(f) != kDosOk) return false;
  }
  for (int i = 0; i < n; ++i) {
    uint8_t attr = 0;
    if (DosGetAttr(Text(dos + Lower(Name(i))), &attr) != kDosOk) return false;
  }
  for (int i = 0; i < n; ++i)
    if (DosErase(Text(dos + Name(i))) != kDosOk) return false;
  return true;
}

bool HostRound(const std::string& dir, int n) {
  for (int i = 0; i < n; ++i) {
    int fd = open((dir + "/" + Name(i)).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || close(fd) != 0) return false;
  }
  for (int i = 0; i < n; ++i) {
    struct stat st;
    if (stat((dir + "/" + Name(i)).c_str(), &st) != 0) return false;
  }
  for (int i = 0; i < n; ++i)
    if (unlink((dir + "/" + Name(i)).c_str()) != 0) return false;
  return true;
}

}  // namespace

int main() {
  const std::string root = MakeScratchDir("names");
  if (root.empty()) return 1;
  const int counts[] = {1000, 10000};
  const int rounds = 7;
  double perFile[2][rounds];
  bool ok = true;
  std::printf("%-8s %12s %12s %22s\n", "files", "layer s", "host s", "ratio median [range]");
  for (int c = 0; c < 2 && ok; ++c) {
    const int n = counts[c];
    std::vector<double> ratios, layer, host;
    for (int r = 0; r < rounds && ok; ++r) {
      // A fresh directory for each side and round: an erased name leaves room behind in some
      // file systems' directories.
      const std::string a = root + "/layer" + std::to_string(n) + "_" + std::to_string(r);
      const std::string b = root + "/host" + std::to_string(n) + "_" + std::to_string(r);
      std::filesystem::create_directory(a);
      std::filesystem::create_directory(b);
      auto t0 = Clock::now();
      ok = LayerRound(a, n);
      double tl = SecondsSince(t0);
      t0 = Clock::now();
      ok = ok && HostRound(b, n);
      double th = SecondsSince(t0);
      layer.push_back(tl);
      host.push_back(th);
      ratios.push_back(tl / th);
      perFile[c][r] = tl / n;
    }
    if (!ok) break;
    const Ratio l = Of(layer), h = Of(host), q = Of(ratios);
    std::printf("%-8d %12.4f %12.4f %8.2f [%.2f-%.2f]\n", n, l.median, h.median, q.median, q.lo,
                q.hi);
  }
  std::filesystem::remove_all(root);
  if (!ok) {
    std::fprintf(stderr, "a layer or host call failed\n");
    return 1;
  }
  std::vector<double> growth;
  for (int r = 0; r < rounds; ++r) growth.push_back(perFile[1][r] / perFile[0][r]);
  const Ratio g = Of(growth);
  std::printf(
      "layer time per file, %d files over %d: %.2f [%.2f-%.2f] (target <= 1.5: linear in the "
      "files)\n",
      counts[1], counts[0], g.median, g.lo, g.hi);
  return 0;
}
