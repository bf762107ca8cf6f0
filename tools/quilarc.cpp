// quilarc: picks the engine by the archive name's extension and runs one command.
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include <string_view>

#include "arcsupport/arcsupport.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "quillet_version.h"
#include "tools/quilarc.h"
#include "tools/quilarc_common.h"
#include "tools/quilarc_status.h"

namespace {

void UsageText(std::FILE* to) {
  std::fputs(
      "usage: quilarc l|v|x|t|d|a|sig ARCHIVE [ARG...]\n"
      "  l ARCHIVE           list the members' names\n"
      "  v ARCHIVE           list the members in columns (method, level or version, sizes, CRC,\n"
      "                      date and time, attributes, name)\n"
      "  x ARCHIVE [DIR]     extract every member into DIR (made, with its parents, when missing)\n"
      "  t ARCHIVE           test every member\n"
      "  d ARCHIVE NAME...   delete the members matching any NAME, in one rewrite; when a NAME\n"
      "                      matches no member, nothing is deleted (status 19906)\n"
      "  a ARCHIVE FILESPEC  add the files FILESPEC finds (ZIP: deflated, or stored when not "
      "smaller;\n"
      "                      LZH: -lh5-, or -lh0- when not smaller; ARJ: method 1, or stored when\n"
      "                      not smaller; a missing .LZH/.LHA/.ARJ is started)\n"
      "  sig ARCHIVE [NAME]  a strip-list signature line (=SIZE:CRC-32 ; name) for every member, "
      "or\n"
      "                      for the members stored as NAME (case ignored); LZH members are\n"
      "                      extracted in a scratch directory for their CRC-32; its status line\n"
      "                      goes to standard error, so that its output can be added to a strip "
      "list\n",
      to);
}

// A command line quilarc does not take: the usage, then what was wrong, on standard error.
int Usage(const char* what = nullptr) {
  UsageText(stderr);
  if (what) std::fprintf(stderr, "quilarc: %s\n", what);
  return 2;
}

// --help: the usage, and what the last line of every command says.
int Help() {
  std::fputs("quilarc: the command line of Quillet's ZIP, LZH and ARJ engines\n\n", stdout);
  UsageText(stdout);
  std::fputs(
      "  -h, --help          this text\n"
      "  --version           the version\n"
      "\n"
      "Every command ends with the line \"status N\" (sig: on standard error): 0 when all went\n"
      "well, else the code of the first failure and what it means. The exit code is 0 for\n"
      "status 0, 1 for any other, and 2 for a command line quilarc does not take; 128 + N\n"
      "when signal N (SIGTERM, SIGINT, SIGHUP) made d or a give up its rewrite. A failure is\n"
      "also said on standard error, with the archive's name (quilarc: GAME.ZIP: ...).\n"
      "The statuses:\n",
      stdout);
  for (int i = 0; i < kQuilarcStatusWordCount; ++i)
    std::printf("  %5u  %s\n", kQuilarcStatusWords[i].status, kQuilarcStatusWords[i].words);
  return QuilletPrint("\nSee quilarc(1).\n");
}

// The extension after the last dot of the last path component, compared without case.
bool HasExtension(std::string_view path, std::string_view ext) {
  size_t slash = path.find_last_of("/\\:");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return false;
  std::string_view e = path.substr(dot + 1);
  if (e.size() != ext.size()) return false;
  for (size_t i = 0; i < e.size(); ++i)
    if ((e[i] | 0x20) != (ext[i] | 0x20)) return false;
  return true;
}

// How many words a command takes after its name, the archive included; d takes any number of
// names. A word too many is refused rather than passed over, so that nothing is left undone
// while the command says status 0.
struct Arity {
  char cmd;
  int least;
  int most;  // 0: no limit
};
constexpr Arity kArity[] = {{'l', 1, 1}, {'v', 1, 1}, {'t', 1, 1}, {'x', 1, 2},
                            {'d', 2, 0}, {'a', 2, 2}, {'s', 1, 2}};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return Help();
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) return QuilletPrintVersion("quilarc");
  if (argc < 2) return Usage();
  char cmd = 0;
  if (std::strcmp(argv[1], "sig") == 0)
    cmd = 's';  // no one-letter form: s is no command
  else if (std::strlen(argv[1]) == 1 && std::strchr("lvxtda", argv[1][0]))
    cmd = argv[1][0];
  else
    return Usage("no such command (l, v, x, t, d, a, sig)");
  int nargs = argc - 2;
  for (const Arity& a : kArity) {
    if (a.cmd != cmd) continue;
    if (nargs < a.least)
      return Usage(a.least == 1 ? "the archive is missing" : "too few arguments");
    if (a.most != 0 && nargs > a.most) return Usage("too many arguments");
  }
  if (argv[2][0] == '\0') return Usage("the archive is missing");
  // A rewrite asked to stop (SIGTERM, SIGINT, SIGHUP) is given up at a safe point, its files
  // erased, rather than killed with its new archive left next to the old one.
  if (cmd == 'd' || cmd == 'a') DosCatchStopSignals();
  std::string_view archive = argv[2];
  QuilarcSetArchive(argv[2]);
  unsigned status;
  bool arj = false;
  if (HasExtension(archive, "zip")) {
    status = QuilarcZip(cmd, nargs, argv + 2);
  } else if (HasExtension(archive, "lzh") || HasExtension(archive, "lha")) {
    status = QuilarcLzh(cmd, nargs, argv + 2);
  } else if (HasExtension(archive, "arj") || QuilarcIsArj(argv[2])) {
    arj = true;
    status = QuilarcArj(cmd, nargs, argv + 2);
  } else {
    QuilarcError("not a .zip, .lzh, .lha or .arj name");
    return 2;
  }
  // quilarc is a host tool: its lines end in LF. Names go through the console so that no byte
  // of a stored name can drive the terminal. sig's status goes to standard error, so that its
  // standard output is signature lines only, ready to be added to a strip list as it stands
  // ("status 0" would be a name there).
  ConFlush();
  const int stop = DosStopSignal();
  if (stop != 0 && status != 0) status = kStatusStopped;
  // 9965 is the LZH engine's "not an archive"; the ARJ engine gives it for a file with no main
  // header, and says so in its own words.
  const Text line = arj && status == kStatusNotLzh
                        ? Text("status 9965: not an ARJ archive (no main header)\n")
                        : QuilarcStatusLine(status);
  // A failure is named on standard error with the archive, once: a command that said what
  // went wrong in its own words has said it.
  if (status != 0 && !QuilarcErrorSaid()) {
    const std::string words = line.str().substr(0, static_cast<size_t>(line.size()) - 1);
    const size_t colon = words.find(": ");
    if (colon == std::string::npos)
      QuilarcError("failed (%s)", words.c_str());
    else
      QuilarcError("%s (%s)", words.substr(colon + 2).c_str(), words.substr(0, colon).c_str());
  }
  if (cmd == 's') {
    std::fwrite(line.s, 1, static_cast<size_t>(line.size()), stderr);
  } else {
    ConWrite(line);
    ConFlush();
  }
  if (stop != 0 && status != 0) return 128 + stop;
  return status == 0 ? 0 : 1;
}
