// What the benchmark programs share: whole files in and out, the corpora built at run time from
// files on this machine, shell commands for the peers, and the timer. Header-only, because every
// bench/*.cpp is a program of its own.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// The file's bytes, at most limit of them ("" when it cannot be read).
inline std::string ReadAll(const std::string& path, size_t limit = SIZE_MAX) {
  std::ifstream f(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (s.size() > limit) s.resize(limit);
  return s;
}

// False when the file could not be written whole (a full disk would otherwise show up later as
// a wrong extraction, or as a fast one).
inline bool WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  return static_cast<bool>(f);
}

inline size_t FileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

// A word for /bin/sh: single-quoted, an inner quote closed, escaped and reopened.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A fresh scratch directory under /tmp named after the benchmark ("" when none can be made).
inline std::string MakeScratchDir(const std::string& tag) {
  std::string tmpl = "/tmp/quillet-bench-" + tag + "-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Text: words drawn from the licence texts on the system, in lines of about 70 columns ending
// in CR LF, 6 MiB. Seeded, so every run and both sides get the same bytes.
inline std::string MakeText() {
  std::string src;
  for (const char* p :
       {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2",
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

// Executables: the system's own programs one after the other, 8 MiB.
inline std::string MakeExe() {
  std::string exe;
  for (const char* p : {"/usr/bin/cmake", "/usr/bin/ctest", "/usr/bin/bash", "/usr/bin/perl",
                        "/usr/bin/ninja", "/usr/bin/ls", "/usr/bin/tar"}) {
    if (exe.size() >= 8u << 20) break;
    exe += ReadAll(p, (8u << 20) - exe.size());
  }
  return exe;
}

// The regular files below the roots (symbolic links left out), in name order, joined until want
// bytes. Text leaves out the compressed kinds (.gz .xz .bz2 .png); executables take only ELF
// files.
inline std::string Gather(const std::vector<std::string>& roots, size_t want, bool executables) {
  namespace fs = std::filesystem;
  std::string out;
  for (const std::string& root : roots) {
    std::error_code ec;
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      std::string p = it->path().string();
      if (!executables &&
          (p.ends_with(".gz") || p.ends_with(".xz") || p.ends_with(".bz2") || p.ends_with(".png")))
        continue;
      files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& p : files) {
      std::string b = ReadAll(p);
      if (executables && b.compare(0, 4, "\x7f" "ELF") != 0) continue;
      out += b;
      if (out.size() >= want) {
        out.resize(want);
        return out;
      }
    }
  }
  return out;
}

// The two corpora of the deflate benchmarks, want bytes each: text from /usr/share/doc and
// /usr/include, ELF executables from /usr/bin and /usr/lib.
struct Corpora {
  std::string text, exe;
};
inline Corpora SystemCorpora(size_t want) {
  return {Gather({"/usr/share/doc", "/usr/include"}, want, false),
          Gather({"/usr/bin", "/usr/lib"}, want, true)};
}

// The optional first argument: MiB per corpus, 1 to 1024 (fallback when absent). 0 after the
// usage line was printed.
inline size_t MegabytesArg(int argc, char** argv, size_t fallback) {
  if (argc < 2) return fallback;
  char* end = nullptr;
  const unsigned long mb = std::strtoul(argv[1], &end, 10);
  if (argc > 2 || *end != '\0' || mb == 0 || mb > 1024) {
    std::printf("usage: %s [MiB per corpus, 1 to 1024]\n", argv[0]);
    return 0;
  }
  return mb;
}

inline double SecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// --- Rounds and their spread ------------------------------------------------------------------
//
// Every side of a benchmark runs once per round, the sides in turn inside the round, so that a
// noisy moment of the shared machine hits all of them alike. A row reports each side's median
// and range (fastest and slowest round) and the ratio ours / peer taken round by round (our
// round against the peer's round next to it): its median and its range. Below 1 we are faster.

// The seconds one side took in each round, in round order.
struct Times {
  std::vector<double> s;
  void Add(double seconds) { s.push_back(seconds); }
  bool Empty() const { return s.empty(); }
  double Median() const { return MedianOf(s); }
  double Min() const { return s.empty() ? 0 : *std::min_element(s.begin(), s.end()); }
  double Max() const { return s.empty() ? 0 : *std::max_element(s.begin(), s.end()); }
  // The middle value (the mean of the two middle ones for an even count); 0 for none.
  static double MedianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
};

// Runs f once and adds its wall-clock seconds to t.
template <typename F>
void TimeInto(Times& t, F&& f) {
  const auto t0 = Clock::now();
  f();
  t.Add(SecondsSince(t0));
}

// The per-round ratios ours / peer (rounds paired by their order): median and range.
struct Ratio {
  double median = 0, lo = 0, hi = 0;
};
inline Ratio RatioOf(const Times& ours, const Times& peer) {
  std::vector<double> r;
  for (size_t i = 0; i < ours.s.size() && i < peer.s.size(); ++i)
    if (peer.s[i] > 0) r.push_back(ours.s[i] / peer.s[i]);
  if (r.empty()) return {};
  return {Times::MedianOf(r), *std::min_element(r.begin(), r.end()),
          *std::max_element(r.begin(), r.end())};
}

// "512.3 ms [498.0-560.1]" or "2.512 s [2.498-2.560]": a side's median and range.
inline std::string Spread(const Times& t) {
  char b[96];
  if (t.Median() < 1)
    std::snprintf(b, sizeof b, "%.1f ms [%.1f-%.1f]", t.Median() * 1e3, t.Min() * 1e3,
                  t.Max() * 1e3);
  else
    std::snprintf(b, sizeof b, "%.3f s [%.3f-%.3f]", t.Median(), t.Min(), t.Max());
  return b;
}
// "1.09 [1.02-1.13]": a ratio's median and range.
inline std::string Spread(const Ratio& r) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f [%.2f-%.2f]", r.median, r.lo, r.hi);
  return b;
}

// One row: both sides' medians and ranges, and the ratio ours / peer with its range; goal is the
// target for that ratio as text ("<= 1.0"), or "" for none.
inline void ReportRatio(const std::string& label, const std::string& oursName, const Times& ours,
                        const std::string& peerName, const Times& peer,
                        const std::string& goal = "") {
  const std::string target = goal.empty() ? "" : " (goal " + goal + ")";
  std::printf("  %-32s %s %s, %s %s; %s/%s %s%s, %zu rounds\n", label.c_str(), oursName.c_str(),
              Spread(ours).c_str(), peerName.c_str(), Spread(peer).c_str(), oursName.c_str(),
              peerName.c_str(), Spread(RatioOf(ours, peer)).c_str(), target.c_str(), ours.s.size());
}

// Throughput of size bytes at a side's median, and the range the rounds give: "51.4 MB/s
// [47.0-55.1]".
inline std::string Rate(const Times& t, size_t bytes) {
  const double mb = static_cast<double>(bytes) / 1e6;
  char b[80];
  std::snprintf(b, sizeof b, "%.1f MB/s [%.1f-%.1f]", t.Median() > 0 ? mb / t.Median() : 0,
                t.Max() > 0 ? mb / t.Max() : 0, t.Min() > 0 ? mb / t.Min() : 0);
  return b;
}

// The median and the range of values taken round by round (ratios a benchmark worked out
// itself, or the times of one side).
inline Ratio Of(const std::vector<double>& v) {
  if (v.empty()) return {};
  return {Times::MedianOf(v), *std::min_element(v.begin(), v.end()),
          *std::max_element(v.begin(), v.end())};
}

// Wall-clock seconds of a shell command. A command that fails clears ok: its time is no
// measurement (a tool that gives up at once looks fast).
inline double CommandSeconds(const std::string& cmd, bool& ok) {
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = SecondsSince(t0);
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    ok = false;
  }
  return s;
}

}  // namespace bench
