#include "main/anyboard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/startfile.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "main/advert.h"
#include "main/banner.h"
#include "main/bbs.h"
#include "main/deep.h"
#include "main/dupes.h"
#include "main/keywords.h"
#include "main/describe.h"
#include "main/nested.h"
#include "main/onerun.h"
#include "main/run.h"
#include "main/settings/keys.h"
#include "main/sha256.h"
#include "main/strip.h"
#include "main/textutil.h"
#include "main/upload.h"
#include "main/verdict.h"

namespace {

// The engines take names of at most 79 characters; the upload is named from a drive of its
// own ("Z:\" and the name).
constexpr size_t kMaxUploadName = 76;
constexpr long kMaxNode = 65535;

std::string gProgram = "quillet";
std::string gScratch;        // the private work directory, removed at exit
std::string gUploadHost;     // the upload as the host names it, once found
struct stat gUploadStat {};  // what it was when the run took it
bool gUploadTaken = false;
bool gSweep = false;         // the run is one file of a sweep
bool gBusy = false;          // another run held the upload for the whole wait
StripList gStripList;
bool gDupeLogged = false;  // DUPES_ACTION=log found the upload in the index

void RemoveScratch() {
  if (gScratch.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(gScratch, ec);  // links inside are removed, never followed
  gScratch.clear();
}

// Whether the upload is no longer what the run found: another file under its name (a
// rewrite), another size or another time of its last change.
bool UploadChanged() {
  if (!gUploadTaken) return false;
  struct stat now {};
  if (lstat(gUploadHost.c_str(), &now) != 0) return true;
  return now.st_ino != gUploadStat.st_ino || now.st_dev != gUploadStat.st_dev ||
         now.st_size != gUploadStat.st_size || now.st_mtim.tv_sec != gUploadStat.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != gUploadStat.st_mtim.tv_nsec;
}

// A stop before the upload is touched: what is wrong on standard error (and the line after it
// that says more), exit code 2.
[[noreturn]] void Stop(const std::string& what, const std::string& more = "") {
  ConFlush();
  std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), what.c_str());
  if (!more.empty()) std::fprintf(stderr, "  %s\n", more.c_str());
  std::fflush(nullptr);
  std::exit(kUploadCouldNotRun);
}

// Every stop of the passes' own (a run-time error, another run holding the upload) is exit
// code 2 here; the report itself is already on the local screen.
int ExitFilter(int code) {
  if (code == 0) return 0;
  // A sweep tells a file another run holds from one it could not run: it is tried again later.
  if (code == 100 && UploadInUse()) gBusy = true;
  if (gBusy && gSweep) return kUploadBusy;
  std::fprintf(stderr, "%s: stopped (%s %d); %s\n", gProgram.c_str(),
               code == 100 ? "code" : "run-time error", code,
               UploadChanged()
                   ? "the upload had been changed by the passes before: it is whole, as the last "
                     "complete rewrite left it"
                   : "the upload is as it was");
  std::fflush(stderr);
  return kUploadCouldNotRun;
}

[[noreturn]] void Usage(const std::string& what) {
  Stop(what, "Usage: " + gProgram + " --upload PATH [-f FILE] [--dropfile FILE] [--node N]");
}

bool HasDrive(const std::string& p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// A path of the command line as the host names it: one with a drive letter through the DOS
// drives, any other a host path, a relative one from the directory Quillet was started in (the
// host layer never changes the process's own directory).
std::string HostPathOf(const std::string& given, const char* what) {
  if (HasDrive(given)) {
    if (given.size() > static_cast<size_t>(Text::kMax))
      Stop(std::string(what) + " " + given + ": longer than 255 characters");
    std::string host;
    const uint16_t err = DosHostPath(Text(given), &host);
    if (err != kDosOk) Stop(std::string(what) + " " + given + ": " + DosPathNote(err, Text(given)));
    return host;
  }
  if (!given.empty() && given[0] == '/') return given;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd))
    Stop(std::string("can't tell the current directory: ") + std::strerror(errno));
  return std::string(cwd) + "/" + given;
}

// A host directory made into a DOS path of a drive of its own, so that its length never
// matters to the engines.
Text DriveFor(const std::string& hostDir, const std::string& what) {
  char letter = 0;
  const uint16_t err = DosMapFreeDrive(hostDir, &letter);
  if (err == kDosPathNotFound) Stop(what + ": no such directory");
  if (err != kDosOk) Stop(what + ": every drive letter is taken (DOSDRIVE_D to DOSDRIVE_Z)");
  return Text(std::string(1, letter) + ":\\");
}

bool ParseNode(const std::string& s, int* node) {
  if (s.empty() || s.size() > 5) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > kMaxNode) return false;
  *node = static_cast<int>(v);
  return true;
}

struct Args {
  std::string upload, startFile, dropFile, node;
  bool haveUpload = false, haveStart = false, haveDrop = false, haveNode = false;
};

Args ParseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    std::string* value = nullptr;
    bool* seen = nullptr;
    if (opt == "--upload")
      value = &a.upload, seen = &a.haveUpload;
    else if (opt == "-f")
      value = &a.startFile, seen = &a.haveStart;
    else if (opt == "--dropfile")
      value = &a.dropFile, seen = &a.haveDrop;
    else if (opt == "--node")
      value = &a.node, seen = &a.haveNode;
    else
      Usage("unknown argument \"" + opt + "\"");
    if (*seen) Usage(opt + " is given twice");
    if (i + 1 >= argc || argv[i + 1][0] == '\0') Usage(opt + " needs a value");
    *value = argv[++i];
    *seen = true;
  }
  if (!a.haveUpload) Usage("--upload PATH names the upload");
  return a;
}

// The settings keys of the start-up file, then its host settings put in force (and DIR
// entered), each line checked before anything is done.
KeySettings ReadSettings(const std::string& file) {
  KeySettings ks;
  std::vector<StartLine> lines;
  std::string why, reason;
  if (!ReadStartLines(file, &lines, &why))
    Stop("can't read the settings file " + file + ": " + why);
  size_t bad = 0;
  if (!ParseSettingKeys(lines, &ks, &bad, &reason)) {
    if (bad < lines.size())
      Stop(file + ", line " + std::to_string(lines[bad].number) + ": " + reason, lines[bad].text);
    Stop(file + ": " + reason);
  }
  for (const StartLine& l : lines) {
    if (l.hasEquals && IsSettingKey(l.name)) continue;
    if (!l.hasEquals) reason = "a setting is NAME=VALUE";
    if (!l.hasEquals || !DoorCheckStartSetting(l.name, l.value, &reason)) {
      if (reason.compare(0, 15, "no such setting") == 0) {
        std::string keys;
        for (const char* k : kSettingKeyNames) keys += std::string(keys.empty() ? "" : ", ") + k;
        reason = "unknown key " + l.name + " (the keys are " + keys +
                 ", and the start-up settings SYSTEM, DOSDRIVE_<L>, DOSCOM<n>, DOSCOM_NODE<n>, "
                 "FOSSIL_FD, DIR)";
      }
      Stop(file + ", line " + std::to_string(l.number) + ": " + reason, l.text);
    }
  }
  std::vector<std::string> message;
  if (!DoorReadStartFileAt(file, &message, IsSettingKey)) {
    std::string first = message.empty() ? file : message[0];
    // Without the kit's mark (CP437 0xFE), which is no character of standard error.
    if (!first.empty() && first[0] == static_cast<char>(0xFE))
      first.erase(0, first.size() > 1 && first[1] == ' ' ? 2 : 1);
    Stop(first, message.size() > 1 ? message[1].substr(message[1].find_first_not_of(' ')) : "");
  }
  return ks;
}

// The kind of the upload: its extension in any case ("ZIP", "LZH" or "LHA", "ARJ", "TXT"); a
// name without an extension by its first bytes (a ZIP, an LZH or an ARJ header, or text); any other
// extension says what the file is, and no pass touches it.
Text KindOf(const std::string& host, const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (ext == "ZIP") return Text("ZIP");
    if (ext == "LZH" || ext == "LHA") return Text("LZH");
    if (ext == "ARJ") return Text("ARJ");
    if (ext == "TXT") return Text("TXT");
    return Text();
  }
  unsigned char b[4096];
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Text();
  ssize_t n = read(fd, b, sizeof b);
  close(fd);
  if (n >= 4 && b[0] == 'P' && b[1] == 'K' &&
      ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6)))
    return Text("ZIP");
  // An LZH header: its size and sum (or a 16-bit size), then the method "-lh5-", "-lz4-", ...
  if (n >= 7 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-')
    return Text("LZH");
  // An ARJ main header at the start: its id 0x60 0xEA (a self-extractor is a program).
  if (n >= 4 && b[0] == 0x60 && b[1] == 0xEA) return Text("ARJ");
  if (n <= 0) return Text();
  // Text: no control byte but tab, line ends and form feed (a 0x1A only as the end mark).
  for (ssize_t i = 0; i < n; ++i) {
    const unsigned char c = b[i];
    if (c == '\t' || c == '\r' || c == '\n' || c == '\f') continue;
    if (c == 0x1A) {
      for (ssize_t j = i; j < n; ++j)
        if (b[j] != 0x1A) return Text();
      break;
    }
    if (c < 0x20 || c == 0x7F) return Text();
  }
  return Text("TXT");
}

// The upload, checked before anything is done: a regular file (not a link, a directory or a
// device) that can be read and written, whose name the engines can take. Its DOS path.
Text FindUpload(const std::string& given) {
  if (given.empty()) Usage("--upload needs the upload's path");
  std::string host = HostPathOf(given, "the upload");
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  const size_t slash = host.rfind('/');
  const std::string dir = slash == 0 ? "/" : host.substr(0, slash);
  const std::string name = host.substr(slash + 1);
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0)
    Stop("the upload " + host + " can't be found: " + std::strerror(errno) + "; nothing was done");
  if (S_ISLNK(st.st_mode))
    Stop("the upload " + host + " is a symbolic link: Quillet never works through a link");
  if (S_ISDIR(st.st_mode)) Stop("the upload " + host + " is a directory, not a file");
  if (!S_ISREG(st.st_mode)) Stop("the upload " + host + " is not a regular file");
  // Opened and closed again, nothing read or written: what the passes will need of it.
  int fd = open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    Stop("the upload " + host +
         " can't be opened for reading and writing: " + std::strerror(errno));
  close(fd);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    Stop("the upload " + host + " is read-only (no write permission)");
  if (name.size() > kMaxUploadName)
    Stop("the upload's name " + name + " is longer than 76 characters");
  if (name.find('\\') != std::string::npos)
    Stop("the upload's name " + name + " holds a backslash");
  gUploadHost = host;
  return DriveFor(dir, "the upload's directory " + dir) + name;
}

Text WorkDirectory(const std::string& work) {
  if (work.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillet.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp makes the directory with mode 0700: nobody else reads what is extracted there.
    if (!mkdtemp(buf.data()))
      Stop("can't make a work directory " + pattern + ": " + std::strerror(errno));
    gScratch = buf.data();
    std::atexit(RemoveScratch);
    return DriveFor(gScratch, "the work directory " + gScratch);
  }
  std::string host = HostPathOf(work, "WORK");
  struct stat st {};
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    Stop("WORK=" + work + ": " + host + " is no directory");
  return DriveFor(host, "WORK=" + work);
}

// A log that could not be written would stop the run after a pass had changed the upload:
// it is looked at first (written to, or its directory, without writing anything).
void CheckLog(const Text& log) {
  std::string host;
  const uint16_t err = DosHostPath(log, &host);
  if (err != kDosOk) Stop("LOG=" + log.str() + ": " + DosPathNote(err, log));
  struct stat st {};
  if (stat(host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) Stop("LOG=" + log.str() + ": " + host + " is not a file");
    int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
      Stop("LOG=" + log.str() + ": " + host + " can't be written: " + std::strerror(errno));
    close(fd);
    return;
  }
  const std::string dir = host.substr(0, host.rfind('/') == 0 ? 1 : host.rfind('/'));
  if (access(dir.c_str(), W_OK) != 0) Stop("LOG=" + log.str() + ": no file can be made in " + dir);
}

// The caller's line of a DOOR32.SYS that names one: the descriptor must be open for writing
// and be what the comm type says (a socket for telnet, a terminal for serial).
void OpenLine(const DropFacts& f, const std::string& dropFile) {
  if (f.form != DropForm::Door32 || f.commType == 0) return;
  const int fd = f.handle;
  const std::string where = dropFile + ", line 2: descriptor " + std::to_string(fd);
  const int flags = fcntl(fd, F_GETFL);
  if (fcntl(fd, F_GETFD) < 0 || flags < 0)
    Stop(where + " is not open in Quillet",
         "the board must leave the caller's line open for the program it starts");
  if ((flags & O_ACCMODE) == O_RDONLY) Stop(where + " is open for reading only");
  struct stat st {
  }, out{};
  fstat(fd, &st);
  if (f.commType == 2 && !S_ISSOCK(st.st_mode))
    Stop(where + " is not a socket (comm type 2 is a telnet line)");
  if (f.commType == 1 && !isatty(fd))
    Stop(where + " is not a terminal (comm type 1 is a serial line)");
  // A line that is standard output itself already gets every line from the local screen.
  if (fstat(1, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) return;
  DoorUseDescriptorLine(fd);
}

}  // namespace

bool IsUploadCall(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string first = argv[1];
  if (first == "--upload") return true;
  if (first != "-f" && first != "--dropfile" && first != "--node") return false;
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--upload") == 0) return true;
  return false;
}

void SetUploadProgram(const char* argv0) {
  if (!argv0) return;
  gProgram = argv0;
  const size_t slash = gProgram.rfind('/');
  if (slash != std::string::npos) gProgram.erase(0, slash + 1);
}

KeySettings ReadUploadSettings(const std::string& startFile) {
  DoorAcceptStartKeys(CheckSettingValue);
  return ReadSettings(startFile);
}

Text UploadKindOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  return KindOf(hostPath, slash == std::string::npos ? hostPath : hostPath.substr(slash + 1));
}

Text UploadKindByBytes(const std::string& hostPath) { return KindOf(hostPath, std::string()); }

int RunUpload(int argc, char** argv) {
  if (argc > 0) SetUploadProgram(argv[0]);
  // A caller who hangs up must not end the run half-way through a rewrite.
  signal(SIGPIPE, SIG_IGN);
  DosSetExitFilter(ExitFilter);
  const Args args = ParseArgs(argc, argv);

  // Everything that can be wrong with the call is found before the upload is looked at.
  UploadCall call;
  DoorAcceptStartKeys(CheckSettingValue);
  if (args.haveStart) call.keys = ReadSettings(args.startFile);
  if (args.haveDrop) {
    const std::string host = HostPathOf(args.dropFile, "the drop file");
    std::string why;
    if (!ReadDropFile(host, &call.facts, &why)) Stop("the drop file " + host + ": " + why);
    call.haveFacts = true;
  }
  if (args.haveNode) {
    if (!ParseNode(args.node, &call.node))
      Usage("--node " + args.node + ": a node number is 1 to 65535");
  } else if (call.haveFacts && call.facts.node > 0) {
    call.node = call.facts.node;
  }
  if (call.haveFacts) OpenLine(call.facts, args.dropFile);
  return RunUploadFile(call, args.upload);
}

int RunUploadFile(const UploadCall& call, const std::string& uploadGiven) {
  signal(SIGPIPE, SIG_IGN);
  DosSetExitFilter(ExitFilter);
  gSweep = call.sweep;
  const KeySettings& ks = call.keys;
  const DropFacts& facts = call.facts;
  const int node = call.node;
  // The upload checks' settings (TEST and the rest), on by default for --upload and sweeps.
  UploadChecks checks;
  {
    std::string reason;
    if (!ReadCheckSettings(true, &checks.settings, &reason)) Stop(reason);
    // The quarantine is found before the upload is looked at, from the run's own directory.
    std::string& q = checks.settings.quarantine;
    if (!q.empty()) {
      q = HostPathOf(q, "QUARANTINE");
      struct stat st {};
      if (stat(q.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        Stop("QUARANTINE=" + q + ": no such directory");
    }
  }

  // Paths of the settings are taken from the directory the run is in (DIR), also the log,
  // which the passes would otherwise take from the work directory.
  const Text stripList = ks.stripList.empty() ? Text() : AbsolutePath(Text(ks.stripList));
  const Text advertList = ks.advertList.empty() ? Text() : AbsolutePath(Text(ks.advertList));
  const Text log = ks.log.empty() ? Text() : AbsolutePath(Text(ks.log));
  // The words of advertisements are weighed in the deep pass's weighing, which they start
  // even with DEEP=no (the shares then delete and log nothing).
  KeywordList keywords;
  if (!ks.keywords.empty()) {
    const Text dos = AbsolutePath(Text(ks.keywords));
    std::string host, why;
    const uint16_t err = DosHostPath(dos, &host);
    if (err != kDosOk) Stop("KEYWORDS=" + ks.keywords + ": " + DosPathNote(err, dos));
    if (!LoadKeywords(host, &keywords, &why))
      Stop("KEYWORDS=" + ks.keywords + ": " + host + ": " + why);
  }
  const bool deep = ks.strip && (ks.deep || !keywords.empty());
  if ((deep || !ks.dupes.empty() || checks.settings.test) && !log.empty()) CheckLog(log);
  std::string dupes;
  if (!ks.dupes.empty()) {
    const Text dos = AbsolutePath(Text(ks.dupes));
    const uint16_t err = DosHostPath(dos, &dupes);
    if (err != kDosOk) Stop("DUPES=" + ks.dupes + ": " + DosPathNote(err, dos));
    std::string why;
    if (!CheckDupeIndex(dupes, &why)) Stop("DUPES=" + ks.dupes + ": " + dupes + ": " + why);
  }

  const Text upload = FindUpload(uploadGiven);
  const Text kind = KindOf(gUploadHost, std::string(FileNamePart(upload).view()));
  SetUploadKind(upload, kind);
  const Text work = WorkDirectory(ks.work);
  checks.workDir = work;
  checks.logPath = log;
  checks.limit = WeighLimitSetting();

  LockUpload(upload, call.lockWaitMs);
  if (lstat(gUploadHost.c_str(), &gUploadStat) != 0 || !S_ISREG(gUploadStat.st_mode))
    Stop("the upload " + gUploadHost + " is gone");
  gUploadTaken = true;

  // The upload's bytes as they came: a re-upload arrives so, whatever name it has now.
  const std::string acceptedName = gUploadHost.substr(gUploadHost.rfind('/') + 1);
  std::vector<DupeEntry> accepted;
  if (!dupes.empty()) {
    DupeEntry received;
    received.name = acceptedName;
    if (!Sha256OfFile(gUploadHost, &received.sha256, &received.size))
      Stop("the upload " + gUploadHost + " can't be read: " + std::strerror(errno));
    DupeEntry earlier;
    std::string why;
    const DupeLookup found = FindDupe(dupes, received.sha256, received.size, &earlier, &why);
    if (found == DupeLookup::Failed) Stop("DUPES=" + ks.dupes + ": " + dupes + ": " + why);
    if (found == DupeLookup::Found) {
      if (!log.empty())
        AppendLog(log, ControlsTamed(Text("? ") + PadText(FileNamePart(upload), 12, Align::Left) +
                                     " " + PadText(Text(), 12, Align::Left) + " duplicate of " +
                                     Text(earlier.name)));
      if (ks.dupesRefuse) {
        ShowBanner();
        DoorWriteLine(ResultLine(FileNamePart(upload), Text("[DUPLICATE!]")));
        DoorWriteLine(Text());
        ConFlush();
        std::fprintf(stderr,
                     "%s: the upload %s is refused: its bytes are those of %s, accepted before "
                     "(%s)\n",
                     gProgram.c_str(), gUploadHost.c_str(), earlier.name.c_str(), dupes.c_str());
        return kUploadRefused;
      }
    }
    accepted.push_back(received);
    gDupeLogged = found == DupeLookup::Found;
  }

  // The macro values, as the node files give them in a System/X run. The upload's size and
  // the clock are taken once, before any pass.
  // An empty value would leave the macro's own text ("@20LLOCA") in the advertisement: a fact
  // that is not known is written as blanks of the macro's width instead.
  auto known = [](const std::string& v) { return Text(v.empty() ? std::string(" ") : v); };
  const DosDateTime now = DosNow();
  const Text values[kMacroCount] = {
      known(facts.name),
      known(facts.location),
      known(facts.baud),
      NumText(node),
      NumText(static_cast<uint32_t>(gUploadStat.st_size / 128)),
      known(facts.conference),
      FileNamePart(upload),
      DateText(now),
      TimeText(now),
  };
  MacroTable macros;
  static constexpr const char kNames[kMacroCount][5] = {"NAME", "LOCA", "BAUD", "NODE", "TBYT",
                                                        "CONF", "UPFL", "DATE", "TIME"};
  for (int i = 0; i < kMacroCount; ++i) {
    std::memcpy(macros.entries[i].name, kNames[i], 4);
    macros.entries[i].value = values[i];
  }

  // The lists and the advertisement are made ready before the first pass, so that a missing
  // list or template stops the run with the upload untouched. The copy is made in the work
  // directory (a random name too), never in the directory the run is in.
  if (ks.strip) gStripList = LoadStripList(stripList);
  Text copy;
  std::vector<Text> templates;
  if (ks.add) {
    for (const Text& t : AdvertTemplates(advertList)) templates.push_back(AbsolutePath(t));
    SeedRandomFromClock();
    const Text templ = AbsolutePath(PickAdvert(advertList));
    const DirState st = SaveDirs(work);
    ChangeDir(work);
    copy = AbsolutePath(BuildAdvert(ks.randomNames, templ, work, macros, upload));
    RestoreDirs(st);
  }

  ShowBanner();
  std::string why;
  if (JudgeUpload(upload, kind, checks, &why) == UploadVerdict::Refuse) {
    if (!copy.empty()) EraseCopy(copy);
    DoorWriteLine(Text());
    ConFlush();
    std::fprintf(stderr, "%s: the upload %s is refused: %s\n", gProgram.c_str(),
                 gUploadHost.c_str(), why.c_str());
    return kUploadRefused;
  }
  if (gDupeLogged) DoorWriteLine(ResultLine(FileNamePart(upload), Text("[DUPLICATE, LOGGED!]")));
  // The passes' changes go into one plan, committed as one rewrite after the last pass.
  RunRewrite run;
  if (ks.strip) {
    // One budget for all the copies the run makes to weigh members, in both passes.
    WeighBudget budget = MakeWeighBudget(WeighLimitSetting(), upload);
    StripPass(gStripList, upload, work, &budget, &run);
    if (deep)
      DeepPass(static_cast<uint8_t>(ks.deep ? ks.deletePercent : 101),
               static_cast<uint8_t>(ks.deep ? ks.logPercent : 100), upload, work, log, &budget,
               &keywords, &run);
    // NESTED (default 1): archives inside the upload, worked by the same passes.
    if (checks.settings.nested > 0) {
      NestedJob job;
      job.list = &gStripList;
      job.deep = deep;
      job.deletePercent = static_cast<uint8_t>(ks.deep ? ks.deletePercent : 101);
      job.logPercent = static_cast<uint8_t>(ks.deep ? ks.logPercent : 100);
      job.log = log;
      job.keywords = &keywords;
      job.work = work;
      job.budget = &budget;
      job.levels = checks.settings.nested;
      NestedPass(job, upload, run);
    }
  }
  const StripList* patterns = ks.strip && gStripList.patterns ? &gStripList : nullptr;
  if (patterns || !checks.settings.dizTag.empty() || checks.settings.dizUpdate) {
    WeighBudget budget = MakeWeighBudget(checks.limit, upload);
    DescriptionPass(patterns, upload, work, checks.settings.dizTag, checks.settings.dizUpdate,
                    &budget, &run);
  }
  if (ks.add) InsertAdvert(copy, upload, templates, &run);
  run.CommitAndSay(upload);
  DoorWriteLine(Text());
  ConFlush();
  // The upload is accepted: its bytes as received, and as the passes left them, go into the
  // index, so that a re-upload of either is known.
  if (!dupes.empty()) {
    DupeEntry cleaned;
    cleaned.name = acceptedName;
    if (UploadChanged() && Sha256OfFile(gUploadHost, &cleaned.sha256, &cleaned.size))
      accepted.push_back(cleaned);
    std::string why;
    if (!AppendDupes(dupes, accepted, &why))
      std::fprintf(stderr, "%s: DUPES=%s: %s: the upload is not in the index: %s\n",
                   gProgram.c_str(), ks.dupes.c_str(), dupes.c_str(), why.c_str());
  }
  return kUploadFine;
}
