#include "main/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/anyboard.h"

namespace {

std::string gProgram = "quillet";

[[noreturn]] void Fail(const std::string& what, const std::string& more = "") {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), what.c_str());
  if (!more.empty()) std::fprintf(stderr, "  %s\n", more.c_str());
  std::fflush(stderr);
  std::exit(kSweepCouldNotRun);
}

constexpr char kSweepUsage[] =
    "--sweep DIR... [-f FILE] [--jobs N] [--dry-run] [--report FILE] [--journal FILE] "
    "[--shard K/N]";
constexpr char kMergeUsage[] = "--merge-reports REPORT... [--report MERGED]";

[[noreturn]] void Usage(const std::string& what, bool merge = false) {
  Fail(what, "Usage: " + gProgram + " " + (merge ? kMergeUsage : kSweepUsage));
}

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Whole writes: a row or a journal line is one write() of its own, so that a killed sweep
// leaves whole lines only.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* to, size_t size) {
  char* p = static_cast<char*>(to);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A message between the sweep and a worker: its length (4 bytes, host order), then its bytes.
bool SendMessage(int fd, const std::string& body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::string m(reinterpret_cast<const char*>(&n), sizeof n);
  return WriteAll(fd, m + body);
}

bool ReceiveMessage(int fd, std::string* body) {
  uint32_t n = 0;
  if (!ReadAll(fd, &n, sizeof n)) return false;
  body->assign(n, '\0');
  return n == 0 || ReadAll(fd, body->data(), n);
}

// ---- The report's two forms ----------------------------------------------------------------

// No byte of an upload's name reaches a report as a control character: CSV readers and
// terminals that show the file would act on it.
std::string Masked(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

std::string CsvField(std::string_view raw) {
  const std::string s = Masked(raw);
  if (s.find_first_of(",\"") == std::string::npos &&
      (s.empty() || (s.front() != ' ' && s.back() != ' ')))
    return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Number(int64_t v) { return v < 0 ? std::string() : std::to_string(v); }

// JSON wants UTF-8: a byte that does not start a whole UTF-8 sequence (a CP437 name) is
// written as the character of the same number (\u0080 to \u00FF), every control as \u00XX.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  char hex[8];
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\u%04X", b);
      out += hex;
      ++i;
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) len = 0;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 0;
    if (len > 0) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    std::snprintf(hex, sizeof hex, "\\u%04X", b);
    out += hex;
    ++i;
  }
  return out + "\"";
}

// ---- The walk --------------------------------------------------------------------------------

struct Entry {
  std::string path;  // as the host names it
  std::string rel;   // below its DIR argument
  std::string kind;
  int64_t size = 0;
  int64_t mtimeNs = 0;
};

struct Walk {
  std::vector<Entry> files;
  std::vector<SweepRow> passed;               // what was passed over, and why
  std::set<std::pair<dev_t, ino_t>> own;      // the sweep's own files: never swept
  std::set<std::pair<dev_t, ino_t>> visited;  // directories, each once
  uint64_t noKind = 0;
};

void WalkDir(int dirFd, const std::string& path, const std::string& rel, Walk& w) {
  DIR* d = fdopendir(dirFd);
  if (!d) {
    close(dirFd);
    w.passed.push_back(
        {path, "", "unreadable", "", std::string("a directory: ") + std::strerror(errno)});
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  // The list in name order, the same on every host and run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string p = path + "/" + name;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) w.passed.push_back({p, "", "unreadable", "", std::strerror(errno)});
      continue;
    }
    if (w.own.count({st.st_dev, st.st_ino})) continue;
    if (S_ISLNK(st.st_mode)) {
      w.passed.push_back({p, "", "skipped", "", "a symbolic link, not followed"});
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!w.visited.insert({st.st_dev, st.st_ino}).second) continue;
      const int fd =
          openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        w.passed.push_back(
            {p, "", "unreadable", "", std::string("a directory: ") + std::strerror(errno)});
        continue;
      }
      WalkDir(fd, p, r, w);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;  // pipes, devices, sockets: no upload
    const Text kind = UploadKindOf(p);
    if (kind.empty()) {
      ++w.noKind;
      continue;
    }
    w.files.push_back(
        {p, r, std::string(kind.view()), static_cast<int64_t>(st.st_size), MtimeNs(st)});
  }
  closedir(d);
}

// ---- The journal ----------------------------------------------------------------------------

// One line a finished file: "size<TAB>mtime-ns<TAB>verdict<TAB>path", the path with its
// controls, "%" and tabs as %XX, so that any name fits on one line.
std::string JournalPath(const std::string& p) {
  std::string out;
  char hex[4];
  for (char c : p) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || b == '%') {
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnJournalPath(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string h = s.substr(i + 1, 2);
      char* end = nullptr;
      const long v = std::strtol(h.c_str(), &end, 16);
      if (h.size() == 2 && end == h.c_str() + 2) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct Done {
  int64_t size = 0;
  int64_t mtimeNs = 0;
};

std::unordered_map<std::string, Done> ReadJournal(const std::string& file) {
  std::unordered_map<std::string, Done> done;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return done;
  std::string line;
  int c;
  auto take = [&]() {
    // A torn last line (a power cut) has no line end and is not taken.
    size_t t1 = line.find('\t'), t2 = std::string::npos, t3 = std::string::npos;
    if (t1 != std::string::npos) t2 = line.find('\t', t1 + 1);
    if (t2 != std::string::npos) t3 = line.find('\t', t2 + 1);
    if (t3 == std::string::npos) return;
    char* end = nullptr;
    const long long size = std::strtoll(line.c_str(), &end, 10);
    if (end != line.c_str() + t1) return;
    const long long mt = std::strtoll(line.c_str() + t1 + 1, &end, 10);
    if (end != line.c_str() + t2) return;
    done[UnJournalPath(line.substr(t3 + 1))] = {size, mt};
  };
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      take();
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  std::fclose(f);
  return done;
}

// ---- The workers ----------------------------------------------------------------------------

// What became of one file, as a worker sends it back.
enum Outcome : int {
  kDone = 0,      // the run ended; code is its exit code
  kVanished = 1,  // gone before its run
  kChanging = 2,  // another size or time than when it was listed: left for the next sweep
  kCrashed = 3,   // the run ended by a signal
  kNoCopy = 4,    // a dry run's private copy could not be made
};

struct Result {
  int outcome = kDone;
  int code = 0;
  int64_t before = -1, after = -1, afterMtimeNs = 0;
  bool changed = false;
  std::string output;  // the run's lines (standard output and error)
};

std::string PackResult(const Result& r) {
  return std::to_string(r.outcome) + " " + std::to_string(r.code) + " " + std::to_string(r.before) +
         " " + std::to_string(r.after) + " " + std::to_string(r.afterMtimeNs) + " " +
         (r.changed ? "1" : "0") + "\n" + r.output;
}

bool UnpackResult(const std::string& m, Result* r) {
  const size_t nl = m.find('\n');
  if (nl == std::string::npos) return false;
  long long o, c, b, a, t, ch;
  if (std::sscanf(m.substr(0, nl).c_str(), "%lld %lld %lld %lld %lld %lld", &o, &c, &b, &a, &t,
                  &ch) != 6)
    return false;
  r->outcome = static_cast<int>(o);
  r->code = static_cast<int>(c);
  r->before = b;
  r->after = a;
  r->afterMtimeNs = t;
  r->changed = ch != 0;
  r->output = m.substr(nl + 1);
  return true;
}

constexpr size_t kMaxOutput = 256 * 1024;  // the lines kept of one run

bool SameBytes(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  char x[65536], y[65536];
  while (same) {
    const size_t na = std::fread(x, 1, sizeof x, fa), nb = std::fread(y, 1, sizeof y, fb);
    if (na != nb || std::memcmp(x, y, na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// The dry run's copy: the file's name in a directory of its own, its bytes and mode.
bool CopyFor(const std::string& from, const std::string& scratch, std::string* copy,
             std::string* dir) {
  std::string pattern = scratch + "/dry.XXXXXX";
  if (!mkdtemp(pattern.data())) return false;
  *dir = pattern;
  *copy = pattern + from.substr(from.rfind('/'));
  const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  fstat(in, &st);
  const int out = open(copy->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, std::string(buf, static_cast<size_t>(n)));
  }
  if (out >= 0) {
    if (fchmod(out, st.st_mode & 07777) != 0) ok = false;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    close(out);
  }
  close(in);
  return ok;
}

// One file in a child of its own: the engines' state is the worker's as it was forked, fresh
// for every file, and a run that ends the process ends only its file.
Result RunOne(const UploadCall& call, const std::string& path, int64_t listedSize,
              int64_t listedMtime, bool dryRun, const std::string& scratch) {
  Result r;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    r.outcome = kVanished;
    return r;
  }
  r.before = static_cast<int64_t>(st.st_size);
  if (r.before != listedSize || MtimeNs(st) != listedMtime) {
    r.outcome = kChanging;
    return r;
  }
  std::string target = path, dryDir;
  if (dryRun && !CopyFor(path, scratch, &target, &dryDir)) {
    r.outcome = kNoCopy;
    std::error_code ec;
    if (!dryDir.empty()) std::filesystem::remove_all(dryDir, ec);
    return r;
  }
  int pipeFd[2];
  if (pipe2(pipeFd, O_CLOEXEC) != 0) {
    r.outcome = kCrashed;
    return r;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFd[0]);
    dup2(pipeFd[1], 1);
    dup2(pipeFd[1], 2);
    close(pipeFd[1]);
    const int fd = open("/dev/null", O_RDONLY);
    if (fd >= 0) dup2(fd, 0);
    if (fd > 0) close(fd);
    const int code = RunUploadFile(call, target);
    std::fflush(nullptr);
    std::exit(code);
  }
  close(pipeFd[1]);
  char buf[16384];
  for (;;) {
    const ssize_t n = read(pipeFd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (r.output.size() < kMaxOutput) r.output.append(buf, static_cast<size_t>(n));
  }
  close(pipeFd[0]);
  int status = 0;
  if (pid < 0) {
    r.outcome = kCrashed;
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
      r.code = WEXITSTATUS(status);
    else
      r.outcome = kCrashed, r.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  struct stat after {};
  if (lstat(target.c_str(), &after) == 0) {
    r.after = static_cast<int64_t>(after.st_size);
    r.afterMtimeNs = MtimeNs(after);
    r.changed = dryRun ? !SameBytes(path, target)
                       : (after.st_ino != st.st_ino || after.st_size != st.st_size ||
                          MtimeNs(after) != MtimeNs(st));
    if (dryRun) r.afterMtimeNs = MtimeNs(st);
  }
  if (!dryDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dryDir, ec);
  }
  return r;
}

struct Worker {
  pid_t pid = -1;
  int toFd = -1, fromFd = -1;
  std::deque<size_t> tasks;  // the files sent to it, in order; their results come back so
};

// A worker: a task is "size mtime-ns\npath"; an empty one (or the sweep gone) ends it.
[[noreturn]] void WorkerLoop(int in, int out, const UploadCall& call, bool dryRun,
                             const std::string& scratch) {
  std::string task;
  while (ReceiveMessage(in, &task) && !task.empty()) {
    const size_t nl = task.find('\n');
    long long size = 0, mt = 0;
    if (nl == std::string::npos || std::sscanf(task.c_str(), "%lld %lld", &size, &mt) != 2) break;
    const Result r = RunOne(call, task.substr(nl + 1), size, mt, dryRun, scratch);
    if (!SendMessage(out, PackResult(r))) break;
  }
  _exit(0);
}

Worker StartWorker(const UploadCall& call, bool dryRun, const std::string& scratch,
                   const std::vector<int>& closeInChild) {
  int down[2], up[2];
  if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0)
    Fail(std::string("can't start a worker: ") + std::strerror(errno));
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) Fail(std::string("can't start a worker: ") + std::strerror(errno));
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    for (int fd : closeInChild) close(fd);
    WorkerLoop(down[0], up[1], call, dryRun, scratch);
  }
  close(down[0]);
  close(up[1]);
  Worker w;
  w.pid = pid;
  w.toFd = down[1];
  w.fromFd = up[0];
  return w;
}

// ---- The rows of one run --------------------------------------------------------------------

// A result line "[NAME        ] ........ [VERDICT]": the member as shown and the verdict.
bool ResultLineParts(const std::string& line, std::string* member, std::string* verdict) {
  if (line.size() < 4 || line[0] != '[') return false;
  const size_t close = line.find("] ");
  if (close == std::string::npos) return false;
  size_t i = close + 2;
  while (i < line.size() && line[i] == '.') ++i;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '[') return false;
  *member = line.substr(1, close - 1);
  while (!member->empty() && member->back() == ' ') member->pop_back();
  *verdict = line.substr(i);
  return true;
}

std::string MemberVerdict(const std::string& v) {
  if (v == "[UNWANTED!]") return "removed";
  if (v.find("DELETED!]") != std::string::npos && v.find("NOT DELETED") == std::string::npos)
    return "removed";
  if (v == "[ADDED!]") return "added";
  return "kept";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
    start = nl + 1;
  }
  return out;
}

// Why a run did not finish, from its lines: the stops on standard error ("quillet: ..." and
// the line after it) and the run-time error reports.
std::string WhyFrom(const std::string& output) {
  std::string why;
  const std::vector<std::string> lines = Lines(output);
  const std::string prefix = gProgram + ": ";
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    std::string part;
    if (l.compare(0, prefix.size(), prefix) == 0)
      part = l.substr(prefix.size());
    else if (l.compare(0, 8, "Runtime ") == 0 || l.compare(0, 11, "** ERROR **") == 0)
      part = l;
    else if (!why.empty() && l.compare(0, 2, "  ") == 0 && i > 0 && !lines[i - 1].empty())
      part = l.substr(l.find_first_not_of(' '));
    if (part.empty()) continue;
    why += (why.empty() ? "" : "; ") + part;
  }
  return why;
}

// ---- The sweep ------------------------------------------------------------------------------

struct Totals {
  uint64_t seen = 0, changed = 0, untouched = 0, refused = 0, busy = 0, failed = 0, vanished = 0;
  uint64_t skipped = 0, links = 0, unreadable = 0, removed = 0;
  int64_t bytesBefore = 0, bytesAfter = 0;  // of the changed files
  uint64_t bytesDone = 0;                   // of all files run
};

void CountFileRow(const SweepRow& row, Totals& t) {
  const std::string& v = row.verdict;
  if (v == "changed" || v == "would change") {
    ++t.changed;
    if (row.before >= 0 && row.after >= 0) t.bytesBefore += row.before, t.bytesAfter += row.after;
  } else if (v == "untouched") {
    ++t.untouched;
  } else if (v == "refused") {
    ++t.refused;
  } else if (v == "busy") {
    ++t.busy;
  } else if (v == "vanished" || v == "changing") {
    ++t.vanished;
  } else if (v == "skipped") {
    ++t.links;
    return;
  } else if (v == "unreadable") {
    ++t.unreadable;
    return;
  } else {
    ++t.failed;
  }
  ++t.seen;
}

std::string Clock(double seconds) {
  if (seconds < 0) seconds = 0;
  const long s = static_cast<long>(seconds + 0.5);
  char b[32];
  std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return b;
}

std::string SummaryText(const Totals& t, bool dryRun, const std::string& time) {
  std::string s;
  s += "Files seen:      " + std::to_string(t.seen) + "\n";
  s += std::string(dryRun ? "Would change:    " : "Changed:         ") + std::to_string(t.changed) +
       "\n";
  s += "Untouched:       " + std::to_string(t.untouched) + "\n";
  s += "Refused:         " + std::to_string(t.refused) + "\n";
  s += "Busy:            " + std::to_string(t.busy) + "\n";
  s += "Failed:          " + std::to_string(t.failed) + "\n";
  s += "Vanished:        " + std::to_string(t.vanished) + " (gone or changed while listed)\n";
  if (t.skipped)
    s += "Done before:     " + std::to_string(t.skipped) + " (in the journal, unchanged)\n";
  s +=
      "Unreadable:      " + std::to_string(t.unreadable) + " (files and directories passed over)\n";
  s += "Links:           " + std::to_string(t.links) + " (not followed)\n";
  s += std::string(dryRun ? "Would remove:    " : "Members removed: ") + std::to_string(t.removed) +
       "\n";
  s += std::string(dryRun ? "Would save:      " : "Bytes saved:     ") +
       std::to_string(t.bytesBefore - t.bytesAfter) + "\n";
  s += "Time:            " + time + "\n";
  return s;
}

struct SweepArgs {
  std::vector<std::string> dirs;
  std::string startFile, report, journal;
  bool haveStart = false, dryRun = false;
  int jobs = 0;
  uint64_t shardK = 0, shardN = 0;
};

bool ParseCount(const std::string& s, uint64_t max, uint64_t* v) {
  if (s.empty() || s.size() > 9) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n < 1 || n > max) return false;
  *v = n;
  return true;
}

SweepArgs ParseSweepArgs(int argc, char** argv) {
  SweepArgs a;
  bool sweep = false, haveJobs = false, haveShard = false, haveReport = false, haveJournal = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    auto value = [&](bool* seen) {
      if (*seen) Usage(opt + " is given twice");
      if (i + 1 >= argc || argv[i + 1][0] == '\0') Usage(opt + " needs a value");
      *seen = true;
      return std::string(argv[++i]);
    };
    if (opt == "--sweep") {
      if (sweep) Usage("--sweep is given twice");
      sweep = true;
    } else if (opt == "-f") {
      a.startFile = value(&a.haveStart);
    } else if (opt == "--report") {
      a.report = value(&haveReport);
    } else if (opt == "--journal") {
      a.journal = value(&haveJournal);
    } else if (opt == "--jobs") {
      const std::string v = value(&haveJobs);
      uint64_t n = 0;
      if (!ParseCount(v, 1024, &n)) Usage("--jobs " + v + ": a number of workers is 1 to 1024");
      a.jobs = static_cast<int>(n);
    } else if (opt == "--shard") {
      const std::string v = value(&haveShard);
      const size_t slash = v.find('/');
      if (slash == std::string::npos || !ParseCount(v.substr(0, slash), 1000000, &a.shardK) ||
          !ParseCount(v.substr(slash + 1), 1000000, &a.shardN) || a.shardK > a.shardN)
        Usage("--shard " + v + ": K/N with 1 <= K <= N");
    } else if (opt == "--dry-run") {
      if (a.dryRun) Usage("--dry-run is given twice");
      a.dryRun = true;
    } else if (!opt.empty() && opt[0] == '-') {
      Usage("unknown argument \"" + opt + "\"");
    } else if (sweep) {
      a.dirs.push_back(opt);
    } else {
      Usage("\"" + opt + "\" before --sweep");
    }
  }
  if (a.dirs.empty()) Usage("--sweep DIR... names the directories to sweep");
  return a;
}

int Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// A file of the sweep's own (report, journal): opened for appending, made if missing.
int OpenOwn(const std::string& path, const char* what, Walk& w) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    Fail(std::string("can't open the ") + what + " " + path + ": " + std::strerror(errno));
  struct stat st {};
  fstat(fd, &st);
  if (!S_ISREG(st.st_mode)) Fail(std::string("the ") + what + " " + path + " is not a file");
  w.own.insert({st.st_dev, st.st_ino});
  return fd;
}

std::string HostAbsolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd))
    Fail(std::string("can't tell the current directory: ") + std::strerror(errno));
  return std::string(cwd) + "/" + p;
}

class Progress {
 public:
  // On a terminal the line is drawn at the first file already.
  Progress(size_t total, bool tty)
      : total_(total), tty_(tty), start_(Now()), last_(tty ? 0 : start_) {}
  void Tick(size_t done, uint64_t removed, uint64_t bytes, bool force = false) {
    const double now = Now();
    if (!force && now - last_ < (tty_ ? 0.25 : 5.0)) return;
    last_ = now;
    const double el = now - start_;
    const double rate = el > 0 ? static_cast<double>(bytes) / 1e6 / el : 0;
    const double eta =
        done > 0 ? el / static_cast<double>(done) * static_cast<double>(total_ - done) : 0;
    char line[160];
    std::snprintf(line, sizeof line, "%zu/%zu files, %llu members removed, %.1f MB/s, ETA %s", done,
                  total_, static_cast<unsigned long long>(removed), rate, Clock(eta).c_str());
    if (tty_)
      std::printf("\r%s\033[K", line);
    else
      std::printf("%s\n", line);
    std::fflush(stdout);
    drawn_ = true;
  }
  void Clear() {
    if (tty_ && drawn_) std::printf("\r\033[K");
    std::fflush(stdout);
  }
  double Elapsed() const { return Now() - start_; }

 private:
  size_t total_;
  bool tty_;
  double start_, last_;
  bool drawn_ = false;
};

int Sweep(int argc, char** argv) {
  const SweepArgs a = ParseSweepArgs(argc, argv);
  std::vector<std::string> roots;
  for (const std::string& d : a.dirs) {
    std::string p = HostAbsolute(d);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      Fail("the directory " + p +
           " can't be swept: " + (errno ? std::strerror(errno) : "not a directory"));
    roots.push_back(p);
  }
  const std::string report = a.report.empty() ? "" : HostAbsolute(a.report);
  std::string journal =
      a.journal.empty() ? (report.empty() ? "" : report + ".journal") : HostAbsolute(a.journal);

  // The settings, as quillet --upload reads them; every file's run gets them already read.
  UploadCall call;
  if (a.haveStart) call.keys = ReadUploadSettings(a.startFile);
  call.sweep = true;
  call.lockWaitMs = kSweepLockWaitMs;
  if (a.dryRun) {
    // Nothing written anywhere: no log, and the runs' work in a private directory.
    call.keys.log.clear();
    call.keys.work.clear();
  }

  Walk w;
  int reportFd = -1, journalFd = -1;
  const bool json = SweepReportIsJson(report);
  if (!report.empty()) {
    reportFd = OpenOwn(report, "report", w);
    struct stat st {};
    fstat(reportFd, &st);
    if (st.st_size == 0 && !json) WriteAll(reportFd, SweepCsvHeader());
  }
  std::unordered_map<std::string, Done> done;
  if (!journal.empty()) {
    done = ReadJournal(journal);
    if (!a.dryRun)
      journalFd = OpenOwn(journal, "journal", w);
    else {
      struct stat st {};
      if (stat(journal.c_str(), &st) == 0) w.own.insert({st.st_dev, st.st_ino});
    }
  }

  // Scratch space for the runs (their private work directories, the dry run's copies): one
  // directory, removed at the end.
  const char* tmp = std::getenv("TMPDIR");
  std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillet-sweep.XXXXXX";
  if (!mkdtemp(scratch.data()))
    Fail("can't make a scratch directory " + scratch + ": " + std::strerror(errno));
  setenv("TMPDIR", scratch.c_str(), 1);
  struct stat scratchStat {};
  if (stat(scratch.c_str(), &scratchStat) == 0)
    w.visited.insert({scratchStat.st_dev, scratchStat.st_ino});  // never swept, also in the tree

  const int jobs = a.jobs > 0 ? a.jobs : Processors();
  signal(SIGPIPE, SIG_IGN);
  std::vector<Worker> workers;
  std::vector<int> own;
  if (reportFd >= 0) own.push_back(reportFd);
  if (journalFd >= 0) own.push_back(journalFd);
  // Workers are started before the list is made: each is small, and so is every fork of it.
  for (int i = 0; i < jobs; ++i) {
    std::vector<int> closeFds = own;
    for (const Worker& o : workers) closeFds.push_back(o.toFd), closeFds.push_back(o.fromFd);
    workers.push_back(StartWorker(call, a.dryRun, scratch, closeFds));
  }

  for (size_t i = 0; i < roots.size(); ++i) {
    const int fd = open(roots[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      w.passed.push_back(
          {roots[i], "", "unreadable", "", std::string("a directory: ") + std::strerror(errno)});
      continue;
    }
    struct stat st {};
    fstat(fd, &st);
    w.visited.insert({st.st_dev, st.st_ino});
    WalkDir(fd, roots[i], "", w);
  }

  Totals t;
  auto emit = [&](const std::vector<SweepRow>& rows) {
    if (reportFd < 0 || rows.empty()) return;
    std::string bytes;
    for (const SweepRow& r : rows) bytes += json ? SweepJsonRow(r) : SweepCsvRow(r);
    if (!WriteAll(reportFd, bytes))
      Fail("the report " + report + " can't be written: " + std::strerror(errno));
  };
  for (const SweepRow& r : w.passed) CountFileRow(r, t);
  emit(w.passed);

  std::vector<const Entry*> tasks;
  for (const Entry& e : w.files) {
    if (a.shardN > 0 && SweepPathHash(e.rel) % a.shardN != a.shardK - 1) continue;
    const auto j = done.find(e.path);
    if (j != done.end() && j->second.size == e.size && j->second.mtimeNs == e.mtimeNs) {
      ++t.skipped;
      continue;
    }
    tasks.push_back(&e);
  }

  Progress progress(tasks.size(), isatty(1) != 0);
  double lastSync = Now();
  size_t next = 0, finished = 0;
  auto finish = [&](const Entry& e, const Result& r) {
    std::vector<SweepRow> rows;
    SweepRow file{e.path, e.kind, "", "", "", r.before, r.after};
    uint64_t removedHere = 0;
    if (r.outcome == kDone && (r.code == kUploadFine || r.code == kUploadRefused)) {
      for (const std::string& l : Lines(r.output)) {
        std::string member, verdict;
        if (!ResultLineParts(l, &member, &verdict)) continue;
        const std::string mv = MemberVerdict(verdict);
        if (mv == "removed") ++removedHere;
        rows.push_back({e.path, e.kind, mv, Masked(member), verdict, -1, -1});
      }
    }
    bool journalIt = false;
    if (r.outcome == kVanished) {
      file.verdict = "vanished", file.reason = "gone before its run";
    } else if (r.outcome == kChanging) {
      file.verdict = "changing", file.reason = "changed since the sweep listed it; left alone";
    } else if (r.outcome == kNoCopy) {
      file.verdict = "failed", file.reason = "no private copy could be made for the dry run";
    } else if (r.outcome == kCrashed) {
      file.verdict = "failed", file.reason = "the run ended by signal " + std::to_string(r.code);
    } else if (r.code == kUploadFine) {
      file.verdict = r.changed ? (a.dryRun ? "would change" : "changed") : "untouched";
      journalIt = true;
    } else if (r.code == kUploadRefused) {
      file.verdict = "refused", file.reason = WhyFrom(r.output);
      journalIt = true;
    } else if (r.code == kUploadBusy) {
      file.verdict = "busy", file.reason = "another run held it for " +
                                           std::to_string(kSweepLockWaitMs / 1000) +
                                           " seconds; left as it is";
    } else {
      file.verdict = "failed", file.reason = WhyFrom(r.output);
      if (file.reason.empty()) file.reason = "exit code " + std::to_string(r.code);
    }
    file.reason = Masked(file.reason);
    rows.insert(rows.begin(), file);
    CountFileRow(file, t);
    t.removed += removedHere;
    if (r.before > 0) t.bytesDone += static_cast<uint64_t>(r.before);
    emit(rows);
    if (journalIt && journalFd >= 0) {
      const std::string line = std::to_string(r.after) + "\t" + std::to_string(r.afterMtimeNs) +
                               "\t" + file.verdict + "\t" + JournalPath(e.path) + "\n";
      if (!WriteAll(journalFd, line))
        Fail("the journal " + journal + " can't be written: " + std::strerror(errno));
      // A power cut may lose the last second's lines; those files are run again, which finds
      // nothing left to do in them.
      if (Now() - lastSync > 1.0) {
        fdatasync(journalFd);
        lastSync = Now();
      }
    }
    ++finished;
  };

  // Each worker has its next file already while it runs one: the hand-over costs it no wait.
  constexpr size_t kQueued = 2;
  size_t alive = workers.size();
  std::deque<size_t> lost;  // files queued to a worker that died, for the others
  // A worker that died: the file it had begun is reported, the ones queued behind it go to the
  // others.
  auto bury = [&](Worker& wk) {
    close(wk.toFd);
    close(wk.fromFd);
    waitpid(wk.pid, nullptr, 0);
    wk.pid = -1;
    --alive;
    if (wk.tasks.empty()) return;
    Result r;
    r.outcome = kCrashed;
    finish(*tasks[wk.tasks.front()], r);
    wk.tasks.pop_front();
    lost.insert(lost.end(), wk.tasks.begin(), wk.tasks.end());
    wk.tasks.clear();
  };
  while (finished < tasks.size()) {
    for (Worker& wk : workers) {
      while (wk.pid >= 0 && wk.tasks.size() < kQueued && (!lost.empty() || next < tasks.size())) {
        const size_t k = lost.empty() ? next : lost.front();
        const Entry& e = *tasks[k];
        if (!SendMessage(wk.toFd, std::to_string(e.size) + " " + std::to_string(e.mtimeNs) + "\n" +
                                      e.path)) {
          bury(wk);
          break;
        }
        if (lost.empty())
          ++next;
        else
          lost.pop_front();
        wk.tasks.push_back(k);
      }
    }
    if (alive == 0) Fail("every worker has ended; the journal holds the files done");
    std::vector<pollfd> fds;
    std::vector<Worker*> of;
    for (Worker& wk : workers)
      if (wk.pid >= 0 && !wk.tasks.empty())
        fds.push_back({wk.fromFd, POLLIN, 0}), of.push_back(&wk);
    if (fds.empty()) continue;
    const int n = poll(fds.data(), fds.size(), 250);
    if (n < 0 && errno != EINTR) Fail(std::string("poll: ") + std::strerror(errno));
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Worker& wk = *of[i];
      std::string m;
      Result r;
      if (ReceiveMessage(wk.fromFd, &m) && UnpackResult(m, &r)) {
        finish(*tasks[wk.tasks.front()], r);
        wk.tasks.pop_front();
      } else {
        bury(wk);
      }
    }
    progress.Tick(finished, t.removed, t.bytesDone);
  }
  for (Worker& wk : workers) {
    if (wk.pid < 0) continue;
    SendMessage(wk.toFd, "");
    close(wk.toFd);
    close(wk.fromFd);
    waitpid(wk.pid, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);

  const double seconds = progress.Elapsed();
  progress.Clear();
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f", seconds);
  std::string shard = a.shardN ? std::to_string(a.shardK) + "/" + std::to_string(a.shardN) : "1/1";
  emit({{"", "", "summary", "",
         "seconds=" + std::string(secs) + " jobs=" + std::to_string(jobs) + " shard=" + shard +
             (a.dryRun ? " dry-run" : ""),
         t.bytesBefore, t.bytesAfter}});
  if (reportFd >= 0) {
    fsync(reportFd);
    close(reportFd);
  }
  if (journalFd >= 0) {
    fdatasync(journalFd);
    close(journalFd);
  }
  char timeText[64];
  std::snprintf(timeText, sizeof timeText, "%.1f s with %d workers", seconds, jobs);
  std::fputs(SummaryText(t, a.dryRun, timeText).c_str(), stdout);
  std::fflush(stdout);
  return t.busy + t.failed + t.vanished + t.unreadable > 0 ? kSweepSomeLeft : kSweepAllDone;
}

// ---- Merging the reports of many shares -----------------------------------------------------

bool ReadRows(const std::string& file, std::vector<SweepRow>* rows) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  const bool json = SweepReportIsJson(file);
  std::string line;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    SweepRow r;
    if (json ? SweepParseJsonRow(line, &r) : SweepParseCsvRow(line, &r)) rows->push_back(r);
    line.clear();
  }
  std::fclose(f);
  return true;
}

int Merge(int argc, char** argv) {
  std::vector<std::string> inputs;
  std::string out;
  bool haveOut = false;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--report") {
      if (haveOut) Usage("--report is given twice", true);
      if (i + 1 >= argc || argv[i + 1][0] == '\0') Usage("--report needs a value", true);
      out = argv[++i];
      haveOut = true;
    } else if (!opt.empty() && opt[0] == '-') {
      Usage("unknown argument \"" + opt + "\"", true);
    } else {
      inputs.push_back(opt);
    }
  }
  if (inputs.empty()) Usage("--merge-reports REPORT... names the reports to join", true);
  std::vector<SweepRow> rows;
  for (const std::string& in : inputs)
    if (!ReadRows(in, &rows)) Fail("can't read the report " + in + ": " + std::strerror(errno));

  // The summary counts each file once: its last row (a resumed sweep may have run it twice),
  // changed when any of its runs changed it.
  Totals t;
  std::map<std::string, SweepRow> last;
  std::map<std::string, bool> everChanged;
  double longest = 0, all = 0;
  for (const SweepRow& r : rows) {
    if (r.verdict == "summary") {
      const size_t at = r.reason.find("seconds=");
      if (at != std::string::npos) {
        const double s = std::atof(r.reason.c_str() + at + 8);
        longest = std::max(longest, s);
        all += s;
      }
      continue;
    }
    if (!r.member.empty()) {
      if (r.verdict == "removed") ++t.removed;
      continue;
    }
    last[r.path] = r;
    if (r.verdict == "changed" || r.verdict == "would change") everChanged[r.path] = true;
  }
  bool dry = false;
  for (auto& [path, r] : last) {
    if (everChanged[path] && r.verdict == "untouched") r.verdict = "changed";
    if (r.verdict == "would change") dry = true;
    CountFileRow(r, t);
  }
  const bool json = haveOut ? SweepReportIsJson(out) : SweepReportIsJson(inputs[0]);
  std::string bytes = json ? "" : SweepCsvHeader();
  for (const SweepRow& r : rows) bytes += json ? SweepJsonRow(r) : SweepCsvRow(r);
  FILE* summaryTo = stdout;
  if (haveOut) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 || !WriteAll(fd, bytes) || fsync(fd) != 0)
      Fail("can't write the report " + out + ": " + std::strerror(errno));
    close(fd);
  } else {
    WriteAll(1, bytes);
    summaryTo = stderr;  // standard output is the merged report alone
  }
  char timeText[96];
  std::snprintf(timeText, sizeof timeText, "%.1f s the longest share, %.1f s all %zu reports",
                longest, all, inputs.size());
  std::fputs(SummaryText(t, dry, timeText).c_str(), summaryTo);
  std::fflush(summaryTo);
  return kSweepAllDone;
}

// ---- Reading a row back ---------------------------------------------------------------------

bool ToNumber(const std::string& s, int64_t* v) {
  if (s.empty()) {
    *v = -1;
    return true;
  }
  char* end = nullptr;
  const long long n = std::strtoll(s.c_str(), &end, 10);
  if (end != s.c_str() + s.size()) return false;
  *v = n;
  return true;
}

bool RowFrom(const std::vector<std::string>& f, SweepRow* row) {
  if (f.size() != 7) return false;
  row->path = f[0];
  row->kind = f[1];
  row->verdict = f[2];
  row->member = f[3];
  row->reason = f[4];
  return !row->verdict.empty() && ToNumber(f[5], &row->before) && ToNumber(f[6], &row->after);
}

}  // namespace

uint64_t SweepPathHash(std::string_view relativePath) {
  uint64_t h = 14695981039346656037ull;
  for (char c : relativePath) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

bool SweepReportIsJson(const std::string& path) {
  auto ends = [&](const char* e) {
    const size_t n = std::strlen(e);
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = path[path.size() - n + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != e[i]) return false;
    }
    return true;
  };
  return ends(".jsonl") || ends(".json");
}

std::string SweepCsvHeader() {
  return "path,kind,verdict,member,reason,bytes_before,bytes_after\r\n";
}

std::string SweepCsvRow(const SweepRow& r) {
  return CsvField(r.path) + "," + CsvField(r.kind) + "," + CsvField(r.verdict) + "," +
         CsvField(r.member) + "," + CsvField(r.reason) + "," + Number(r.before) + "," +
         Number(r.after) + "\r\n";
}

std::string SweepJsonRow(const SweepRow& r) {
  auto num = [](int64_t v) { return v < 0 ? std::string("null") : std::to_string(v); };
  return "{\"path\":" + JsonString(r.path) + ",\"kind\":" + JsonString(r.kind) +
         ",\"verdict\":" + JsonString(r.verdict) + ",\"member\":" + JsonString(r.member) +
         ",\"reason\":" + JsonString(r.reason) + ",\"bytes_before\":" + num(r.before) +
         ",\"bytes_after\":" + num(r.after) + "}\n";
}

bool SweepParseCsvRow(const std::string& line, SweepRow* row) {
  std::vector<std::string> f(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        f.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        f.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      f.emplace_back();
    } else {
      f.back() += c;
    }
  }
  if (quoted) return false;
  if (f.size() == 7 && f[0] == "path" && f[2] == "verdict") return false;
  return RowFrom(f, row);
}

bool SweepParseJsonRow(const std::string& line, SweepRow* row) {
  static const char* const kKeys[7] = {"path",   "kind",         "verdict",    "member",
                                       "reason", "bytes_before", "bytes_after"};
  std::vector<std::string> f(7);
  std::vector<bool> seen(7, false);
  size_t i = 0;
  auto blanks = [&]() {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  auto str = [&](std::string* out) {
    if (i >= line.size() || line[i] != '"') return false;
    ++i;
    while (i < line.size() && line[i] != '"') {
      if (line[i] != '\\') {
        *out += line[i++];
        continue;
      }
      if (++i >= line.size()) return false;
      const char e = line[i++];
      if (e == 'u') {
        if (i + 4 > line.size()) return false;
        const unsigned v =
            static_cast<unsigned>(std::strtoul(line.substr(i, 4).c_str(), nullptr, 16));
        i += 4;
        // Only the escapes these reports write: a byte of the same number.
        if (v > 0xFF) return false;
        *out += static_cast<char>(v);
      } else if (e == 'n') {
        *out += '\n';
      } else if (e == 't') {
        *out += '\t';
      } else if (e == 'r') {
        *out += '\r';
      } else {
        *out += e;
      }
    }
    if (i >= line.size()) return false;
    ++i;
    return true;
  };
  blanks();
  if (i >= line.size() || line[i] != '{') return false;
  ++i;
  for (;;) {
    blanks();
    std::string key;
    if (!str(&key)) return false;
    blanks();
    if (i >= line.size() || line[i] != ':') return false;
    ++i;
    blanks();
    int k = -1;
    for (int j = 0; j < 7; ++j)
      if (key == kKeys[j]) k = j;
    std::string value;
    if (i < line.size() && line[i] == '"') {
      if (!str(&value)) return false;
    } else {
      while (i < line.size() && line[i] != ',' && line[i] != '}' && line[i] != ' ')
        value += line[i++];
      if (value == "null") value.clear();
    }
    if (k >= 0) f[static_cast<size_t>(k)] = value, seen[static_cast<size_t>(k)] = true;
    blanks();
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    if (i < line.size() && line[i] == '}') break;
    return false;
  }
  for (bool s : seen)
    if (!s) return false;
  return RowFrom(f, row);
}

bool IsSweepCall(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string first = argv[1];
  if (first == "--sweep" || first == "--merge-reports") return true;
  static const char* const kOptions[] = {"-f",       "--jobs",    "--dry-run",
                                         "--report", "--journal", "--shard"};
  bool option = false;
  for (const char* o : kOptions) option = option || first == o;
  if (!option) return false;
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--sweep") == 0) return true;
  return false;
}

int RunSweep(int argc, char** argv) {
  if (argc > 0 && argv[0]) {
    gProgram = argv[0];
    const size_t slash = gProgram.rfind('/');
    if (slash != std::string::npos) gProgram.erase(0, slash + 1);
    SetUploadProgram(argv[0]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--merge-reports") == 0) return Merge(argc, argv);
  return Sweep(argc, argv);
}
