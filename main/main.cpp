// quillet and quilletfos: the same program over the UART and the FOSSIL door back end.
//
// -h, --help and --version as the first argument are answered here, before the door starts
// up: the door would take them for a node number. Every other first argument, none included, goes
// to the run unchanged.
#include <cstring>

#include "door/door.h"
#include "main/anyboard.h"
#include "main/check.h"
#include "main/run.h"
#include "main/sweep.h"
#include "quillet_version.h"

namespace {

#ifdef QUILLET_FOSSIL_BUILD
constexpr char kProgram[] = "quilletfos";
constexpr char kHelp[] =
    "Usage: quilletfos NODE [-f FILE]\n"
    "       quilletfos --upload PATH [-f FILE] [--dropfile FILE] [--node N]\n"
    "       quilletfos --sweep DIR... [-f FILE] [--jobs N] [--dry-run] [--report FILE]\n"
    "                                 [--journal FILE] [--shard K/N]\n"
    "       quilletfos --merge-reports REPORT... [--report MERGED]\n"
    "       quilletfos --check NODE [-f FILE] | --check -f FILE [--upload PATH]\n"
    "       quilletfos -h | --help | --version\n"
    "\n"
    "Quillet for a board that hands the caller's line over already open (the FOSSIL build):\n"
    "the line is the open descriptor whose number is in FOSSIL_FD. Everything else is as\n"
    "for quillet: see quillet(1).\n";
constexpr char kFileKeys[] =
    "                SYSTEM, DOSDRIVE_<L>, FOSSIL_FD, and DIR, the directory to run in (a\n"
    "                DOS or host path; by default the file's own directory).\n";
constexpr char kLine[] =
    "  FOSSIL_FD     the number of the inherited descriptor of the caller's line (a socket\n"
    "                or a terminal, open for writing); not needed for a local log-on\n";
#else
constexpr char kProgram[] = "quillet";
constexpr char kHelp[] =
    "Usage: quillet NODE [-f FILE]\n"
    "       quillet --upload PATH [-f FILE] [--dropfile FILE] [--node N]\n"
    "       quillet --sweep DIR... [-f FILE] [--jobs N] [--dry-run] [--report FILE]\n"
    "                              [--journal FILE] [--shard K/N]\n"
    "       quillet --merge-reports REPORT... [--report MERGED]\n"
    "       quillet --check NODE [-f FILE] | --check -f FILE [--upload PATH]\n"
    "       quillet -h | --help | --version\n"
    "\n"
    "Quillet works on the file just uploaded to node NODE of a System/X board: it strips\n"
    "unwanted members from a ZIP or LZH archive, weighs the rest in deep mode, and adds the\n"
    "board's advertisement. System/X's batch file Extdiz.Bat calls it after every upload,\n"
    "in the directory that holds the node's settings file:\n"
    "\n"
    "    quillet %1\n"
    "\n"
    "NODE is the node number, 1 to 255. Quillet reads CONFIG.NODE in the SYSTEM directory\n"
    "and SXDOOR.NODE to learn what was uploaded, and its settings from quillet.NODE in the\n"
    "current directory (written by quilcfg). Every result goes to the caller's line and to\n"
    "this screen. quilletfos is the same program for a line the board hands over.\n";
constexpr char kFileKeys[] =
    "                SYSTEM, DOSDRIVE_<L>, DOSCOM<n>, DOSCOM_NODE<n>, and DIR, the\n"
    "                directory to run in (a DOS or host path; by default the file's own\n"
    "                directory).\n";
constexpr char kLine[] =
    "  DOSCOM_NODE<n>\n"
    "                the port of node n: a COM number or a device path; it comes before\n"
    "                byte 1118 of SXDOOR.NODE (0 there means COM1)\n"
    "  DOSCOM<n>     the device of COMn (default /dev/ttyS<n-1>: COM1 is /dev/ttyS0);\n"
    "                not needed for a local log-on\n";
#endif

constexpr char kOptions[] =
    "\n"
    "Options after NODE (any other argument after it is ignored):\n"
    "  -f FILE       read the start-up file FILE (a host path) before anything else: for\n"
    "                a board whose environment can't carry the settings, as under dosemu2.\n"
    "                One NAME=VALUE a line (# starts a comment), over the environment:\n";
constexpr char kOptionsTail[] =
    "                A bad line stops the start-up and is named. See quillet(5).\n";

constexpr char kCommon[] =
    "\n"
    "Environment:\n"
    "  SYSTEM        System/X's directory, where CONFIG.NODE lies (SYSTEM=D:\\BBS)\n"
    "  DOSDRIVE_<L>  the host directory of DOS drive L: (DOSDRIVE_D=/srv/bbs); an unmapped\n"
    "                C: is the host root, so plain host paths work too (a rooted path whose\n"
    "                directory exists on the host is that host directory)\n";

constexpr char kUpload[] =
    "\n"
    "Any board's upload tester (Synchronet, Mystic, ENiGMA, a DOS board under dosemu2):\n"
    "  --upload PATH   the same passes on the file at PATH: a host path (any name, any case;\n"
    "                  a name without an extension is known by its first bytes) or a DOS path\n"
    "                  with its drive letter\n"
    "  -f FILE         the start-up file: the settings keys STRIP, DEEP, ADD, RANDOM_NAMES,\n"
    "                  STRIP_LIST, ADVERT_LIST, LOG, DELETE_PERCENT, LOG_PERCENT, WORK (by\n"
    "                  default strip on with no list, deep and add off, a private work\n"
    "                  directory) and the settings above\n"
    "  --dropfile FILE the board's DOOR.SYS, DOOR32.SYS, DORINFO<n>.DEF or CHAIN.TXT: the\n"
    "                  uploader's facts; a DOOR32.SYS of comm type 2 is the caller's socket\n"
    "  --node N        the node (1 to 65535); else the drop file's, else 1\n"
    "  Exit status: 0 the upload is fine (cleaned or untouched), 1 it should be refused,\n"
    "  2 Quillet could not run (the call, the settings, the drop file, a list), the upload\n"
    "  left as it was, and why on standard error.\n";

constexpr char kSweep[] =
    "\n"
    "A whole file base:\n"
    "  --sweep DIR...  every ZIP, LZH, ARJ and text file under the directories (links not\n"
    "                  followed) through the run of --upload with the same settings (-f FILE)\n"
    "  --jobs N        N files at once (default: the processors available)\n"
    "  --dry-run       change nothing: each file is run on a private copy\n"
    "  --report FILE   one row per file and action, CSV, or JSON lines for a .jsonl name\n"
    "  --journal FILE  the files done, for a rerun to skip (default: the report's name and\n"
    "                  .journal)\n"
    "  --shard K/N     the K-th of N shares of the files (by a hash of their paths)\n"
    "  --merge-reports REPORT... [--report MERGED]  the reports of many shares as one\n"
    "  Exit status: 0 every file done, 1 some left (busy, failed, unreadable), 2 no sweep.\n";

constexpr char kCheck[] =
    "\n"
    "Before the first run:\n"
    "  --check NODE [-f FILE]  everything a run of node NODE would read (the node files, the\n"
    "                  settings, the lists and templates, the upload, the line, the\n"
    "                  directories and their rights for this user), one line a finding:\n"
    "                  \"ok   \", \"WARN \" or \"FAIL \", the thing, the host path and\n"
    "                  what was found\n"
    "  --check -f FILE [--upload PATH]  the same for quillet --upload with that start-up file\n"
    "  Nothing is written, made, locked or sent. Exit status: 0 a run would work (warnings\n"
    "  allowed), 1 a FAIL line, 2 a command line that is no check.\n";

constexpr char kTail[] =
    "\n"
    "Exit status: 0 after a run, and after every start-up message (a bad node, SYSTEM not set,\n"
    "a missing node file, a line that can't be opened); 100 when no upload is recorded or the\n"
    "work directory is missing in deep mode; otherwise the DOS number of a failed operation on\n"
    "one of Quillet's own files, shown as \"Runtime error N at PLACE.\" (2 file not found, 3 path\n"
    "not found, 5 access denied, 100 record cut short, 101 write failed, 106 invalid number),\n"
    "with a second line naming the file as the host sees it, or the setting to change; 128 + N\n"
    "when signal N (SIGTERM, SIGINT, SIGHUP) stopped a rewrite or the deep pass at a safe point\n"
    "(\"** ERROR ** Run stopped by SIGTERM\"; at any other moment the signal ends the run at "
    "once).\n"
    "\n"
    "See quillet(1), quilletfos(1), quilcfg(1) and, for the files, quillet(5).\n";

int Help() {
  std::fputs(kHelp, stdout);
  std::fputs(kOptions, stdout);
  std::fputs(kFileKeys, stdout);
  std::fputs(kOptionsTail, stdout);
  std::fputs(kCommon, stdout);
  std::fputs(kLine, stdout);
  std::fputs(kUpload, stdout);
  std::fputs(kSweep, stdout);
  std::fputs(kCheck, stdout);
  return QuilletPrint(kTail);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return Help();
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) return QuilletPrintVersion(kProgram);
  if (IsCheckCall(argc, argv)) return RunCheck(argc, argv);
  if (IsSweepCall(argc, argv)) return RunSweep(argc, argv);
  if (IsUploadCall(argc, argv)) return RunUpload(argc, argv);
  // Under the kit's own usage line, which names no program: this one and its ways in.
  DoorSetUsageNote(Text("Quillet: ") + kProgram + " NODE | " + kProgram + " --upload PATH | " +
                   kProgram + " --help");
  return RunQuillet(argc, argv);
}
