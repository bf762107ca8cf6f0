#include "editor/info.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/dos.h"
#include "editor/questions.h"
#include "main/settings/keys.h"
#include "main/settings/settings.h"
#include "quillet_version.h"

namespace {

constexpr char kUsage[] =
    "Usage: quilcfg NODE          ask the nine questions and write quillet.NODE\n"
    "       quilcfg --show NODE   show the settings in quillet.NODE, changing nothing\n"
    "       quilcfg -f FILE       ask the same and write them as NAME=VALUE lines into FILE\n"
    "       quilcfg --show -f FILE  show the settings keys in FILE, changing nothing\n"
    "       quilcfg -h | --help | --version\n"
    "\n"
    "quilcfg writes the settings file of one node: quillet.NODE, 189 bytes, in the current\n"
    "directory. Run it in the directory System/X starts Quillet in. NODE is used as typed:\n"
    "quilcfg 01 writes quillet.01, which quillet 01 reads, and quillet 1 does not. An\n"
    "existing file is read first; the new one is written only after the last answer.\n"
    "\n"
    "The questions, in this order:\n";

constexpr char kAnswers[] =
    "\n"
    "A yes/no question takes one key, Y or y, N or n, not echoed (\"Yup\" or \"Nah\" is shown);\n"
    "other keys are ignored. A number is typed alone and ended with Enter: blanks, an optional\n"
    "sign, digits; it is kept modulo 256 (300 gives 44, -1 gives 255). Anything else, \"95%\"\n"
    "or \"5.5\" or an empty line, stops the editor with \"Runtime error 106 at ReadNumber.\"\n"
    "and nothing is written. A path is a line of up to 60 characters (the rest is dropped);\n"
    "it is not checked and need not exist yet.\n"
    "\n"
    "In a script, give each yes/no answer as one character without a line end:\n"
    "\n"
    "    printf 'yn%s\\ny%s\\ny95\\n70\\n%s\\n' 'D:\\ADS.LST' 'D:\\STRIP.LST' 'QUILLET.LOG' | "
    "quilcfg 1\n"
    "\n"
    "Exit status: 0 the file was written; 100 no NODE, or the input ended before the last\n"
    "answer; 106 an answer that is not a number; otherwise the DOS number of a failed file\n"
    "operation (2, 3, 5, 100 an existing file shorter than 189 bytes, 101), shown as\n"
    "\"Runtime error N at PLACE.\". --show: 0; 2 no such file; 5 it can't be read; 100 it is\n"
    "shorter than 189 bytes.\n"
    "\n"
    "With -f FILE the answers go into the start-up file FILE (a host path) that quillet\n"
    "--upload reads, as the keys ADD, RANDOM_NAMES, ADVERT_LIST, STRIP, STRIP_LIST, DEEP,\n"
    "DELETE_PERCENT, LOG_PERCENT and LOG (yes/no, paths of up to 255 characters, percentages\n"
    "0 to 100: 101 or more is 106 here). The first line of each key is replaced, later ones\n"
    "dropped, missing ones added at the end; every other line stays as it is. Exit status as\n"
    "above; --show -f: 0; 2 no such file; 5 it can't be read; 106 a bad line.\n"
    "\n"
    "See quilcfg(1), and quillet(5) for the file and the lists it names.\n";

// The width the labels of --show are padded to: the longest question, and two blanks.
constexpr size_t kLabelWidth = 34;

void Line(int number, std::string_view words) {
  std::string head =
      "  " + std::to_string(number) + " " + std::string(QuestionLabel(kQuestions[number - 1]));
  head.resize(kLabelWidth + 4, ' ');
  ConWrite(head);
  ConWrite(words);
  ConWrite("\n");
}

// A boolean byte: any value other than 0 reads as yes; a value the editor never writes is named.
std::string Stored(uint8_t b) { return b > 1 ? " (stored as " + std::to_string(b) + ")" : ""; }
std::string YesNoWords(uint8_t b, const char* yes, const char* no) {
  return (IsYes(b) ? std::string("yes: ") + yes : std::string("no: ") + no) + Stored(b);
}

// A path field as the program takes it; a length byte beyond the field is named.
void PathLine(int number, const SettingsPath& field, const char* note = "") {
  Text text = PathText(field);
  std::string words = text.empty() ? "(empty)" : std::string(text.view());
  if (field[0] > kSettingsPathMax)
    words += " (the length byte says " + std::to_string(field[0]) +
             "; its first 60 characters are used)";
  Line(number, words + note);
}

std::string DeleteWords(uint8_t del) {
  std::string n = std::to_string(del);
  if (del == 0) return "0: every member weighed is deleted";
  if (del > 100) return n + ": nothing is deleted";
  return n + ": members " + n + " % printable or more are deleted";
}

// A member is logged when its share is above the log percentage and below the delete one.
std::string LogWords(uint8_t log, uint8_t del) {
  std::string n = std::to_string(log);
  int below = del > 100 ? 101 : del;  // the first share that is deleted (101: none is)
  if (log >= 100 || log + 1 >= below) return n + ": nothing is logged";
  if (below > 100) return n + ": members above " + n + " % printable are logged";
  if (log + 2 == below)
    return n + ": members " + std::to_string(log + 1) + " % printable are logged";
  return n + ": members " + std::to_string(log + 1) + " % to " + std::to_string(below - 1) +
         " % printable are logged";
}

// Opens and reads the record; on failure says why on standard error and gives the exit code.
int ReadRecord(const char* node, const Text& name, SettingsRecord& rec, uint32_t* size) {
  DosFile f;
  uint16_t err = DosOpen(f, name, DosMode::ReadOnly);
  std::string host;
  if (DosHostPath(name, &host) != kDosOk) host = std::string(name.view());
  if (err == kDosFileNotFound || err == kDosPathNotFound) {
    std::fprintf(stderr, "quilcfg: there is no settings file %s (quilcfg %s writes one)\n",
                 host.c_str(), node);
    return 2;
  }
  if (err != kDosOk) {
    std::fprintf(stderr, "quilcfg: the settings file %s can't be read (DOS error %u)\n",
                 host.c_str(), err);
    return 5;
  }
  uint8_t buf[kSettingsRecordSize];
  uint32_t have = 0, got = 0;
  while (have < sizeof buf &&
         (err = DosRead(f, buf + have, static_cast<uint32_t>(sizeof buf - have), &got)) == kDosOk &&
         got > 0)
    have += got;
  if (err == kDosOk) err = DosFileSize(f, size);
  DosClose(f);
  if (err != kDosOk) {
    std::fprintf(stderr, "quilcfg: the settings file %s can't be read (DOS error %u)\n",
                 host.c_str(), err);
    return 5;
  }
  if (have < sizeof buf) {
    std::fprintf(stderr,
                 "quilcfg: the settings file %s holds %u bytes, less than one record of 189; "
                 "quillet stops on it "
                 "with run-time error 100\n",
                 host.c_str(), have);
    return 100;
  }
  std::memcpy(&rec, buf, sizeof buf);
  return 0;
}

}  // namespace

int QuilcfgHelp() {
  std::fputs(kUsage, stdout);
  for (const Question& q : kQuestions) {
    std::fputs("\n  ", stdout);
    std::fwrite(q.prompt, 1, std::strlen(q.prompt) - 1, stdout);  // without the blank after ">:"
    std::fputs("\n", stdout);
    std::fputs(q.help, stdout);
  }
  return QuilletPrint(kAnswers);
}

int QuilcfgShow(const char* node) {
  const Text name = SettingsFileName(Text(node));
  SettingsRecord rec;
  uint32_t size = 0;
  if (int rc = ReadRecord(node, name, rec, &size); rc != 0) return rc;

  const bool deepRuns = IsYes(rec.StripEnabled) && IsYes(rec.DeepMode);
  const char* unused = deepRuns ? "" : " (unused: deep mode does not run)";
  ConWrite("Settings of node " + std::string(node) + " in " + std::string(name.view()) + ":\n");
  Line(1, YesNoWords(rec.AddEnabled, "an advertisement is added to every upload",
                     "no advertisement is added"));
  Line(2, YesNoWords(rec.RandomNames, "a random name, made in the start directory",
                     "the template's name, made in the work directory"));
  PathLine(3, rec.AddListPath);
  Line(4, YesNoWords(rec.StripEnabled, "members named in the strip list are deleted",
                     "nothing is stripped; deep mode does not run"));
  PathLine(5, rec.StripListPath);
  std::string deep = !IsYes(rec.DeepMode) ? "no: members are not weighed"
                     : deepRuns           ? "yes: every member is weighed after the strip pass"
                                          : "yes, but it does not run while stripping is off";
  Line(6, deep + Stored(rec.DeepMode));
  Line(7, DeleteWords(rec.DeletePercent) + unused);
  Line(8, LogWords(rec.LogPercent, rec.DeletePercent) + unused);
  PathLine(9, rec.LogPath, unused);
  if (size > kSettingsRecordSize)
    ConWrite("(the " + std::to_string(size - kSettingsRecordSize) +
             " bytes after the record are never read)\n");
  ConFlush();
  return 0;
}

namespace {

std::string Flag(bool b, int line, const char* yes, const char* no) {
  return (b ? std::string("yes: ") + yes : std::string("no: ") + no) +
         (line ? "" : " (the default)");
}

std::string PathWords(const std::string& p, int line, const char* none) {
  if (p.empty()) return std::string("(none): ") + none + (line ? "" : " (the default)");
  return p;
}

}  // namespace

int QuilcfgShowFile(const char* file) {
  std::vector<StartLine> lines;
  std::string why, reason;
  bool missing = false;
  if (!ReadStartLines(file, &lines, &why, &missing)) {
    std::fprintf(stderr, "quilcfg: %s %s: %s\n",
                 missing ? "there is no start-up file" : "the start-up file can't be read,", file,
                 why.c_str());
    return missing ? 2 : 5;
  }
  KeySettings k;
  size_t bad = 0;
  if (!ParseSettingKeys(lines, &k, &bad, &reason)) {
    if (bad < lines.size())
      std::fprintf(stderr, "quilcfg: %s, line %d: %s\n  %s\n", file, lines[bad].number,
                   reason.c_str(), lines[bad].text.c_str());
    else
      std::fprintf(stderr, "quilcfg: %s: %s\n", file, reason.c_str());
    return 106;
  }
  const bool deepRuns = k.strip && k.deep;
  const char* unused = deepRuns ? "" : " (unused: deep mode does not run)";
  auto pct = [](int line) { return line ? "" : " (the default)"; };
  ConWrite("Settings keys in " + std::string(file) + ":\n");
  Line(1, Flag(k.add, k.line[kKeyAdd], "an advertisement is added to every upload",
               "no advertisement is added"));
  Line(2, Flag(k.randomNames, k.line[kKeyRandomNames], "a random name, made in the work directory",
               "the template's name, made in the work directory"));
  Line(3, PathWords(k.advertList, k.line[kKeyAdvertList], "no advertisement list"));
  Line(4, Flag(k.strip, k.line[kKeyStrip], "members named in the strip list are deleted",
               "nothing is stripped; deep mode does not run"));
  Line(5, PathWords(k.stripList, k.line[kKeyStripList], "no names; signatures and deep mode only"));
  Line(6, Flag(k.deep, k.line[kKeyDeep],
               deepRuns ? "every member is weighed after the strip pass"
                        : "but it does not run while stripping is off",
               "members are not weighed"));
  Line(7, DeleteWords(static_cast<uint8_t>(k.deletePercent)) + pct(k.line[kKeyDeletePercent]) +
              unused);
  Line(8, LogWords(static_cast<uint8_t>(k.logPercent), static_cast<uint8_t>(k.deletePercent)) +
              pct(k.line[kKeyLogPercent]) + unused);
  Line(9, PathWords(k.log, k.line[kKeyLog], "no log") + unused);
  std::string head = "  Work directory (WORK)";
  head.resize(kLabelWidth + 4, ' ');
  ConWrite(head +
           (k.work.empty()
                ? std::string("(none): a private one, made for each run and removed after it")
                : k.work) +
           "\n");
  std::string others;
  for (const StartLine& l : lines)
    if (!l.hasEquals || !IsSettingKey(l.name))
      others += (others.empty() ? "" : ", ") + (l.hasEquals ? l.name : l.text);
  if (!others.empty()) ConWrite("(other lines, checked by quillet: " + others + ")\n");
  ConFlush();
  return 0;
}
