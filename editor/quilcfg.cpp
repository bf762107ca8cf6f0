// quilcfg: the settings editor. Asks the sysop nine questions at the local console and writes
// the node's settings file "quillet.<node>" in the current directory as one new record.
// --help, --version and --show NODE (editor/info.h) answer without asking or writing anything.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/console.h"
#include "dos/dos.h"
#include "editor/info.h"
#include "editor/questions.h"
#include "main/settings/settings.h"
#include "quillet_version.h"

namespace {

// The end of the input before every question was answered (a script piped in that is too
// short): the record would be half made, so the editor stops as on any read past the end, and
// nothing is written.
[[noreturn]] void EndOfInput(const char* place) {
  DosRunErrorNote(kDosReadPastEnd, place, "The input ended before the nine questions were answered; nothing was written");
}

// One key without echo: Y/y is yes, N/n is no, every other key is ignored and the wait goes on.
bool YesNo() {
  for (;;) {
    ConFlush();
    int key = ConReadKey();
    if (key < 0) EndOfInput("YesNo");
    if (key == 'Y' || key == 'y') {
      ConWriteLine("Yup");
      return true;
    }
    if (key == 'N' || key == 'n') {
      ConWriteLine("Nah");
      return false;
    }
  }
}

// A line typed with the console's line editing; the whole line is taken and cut by the caller.
Text AskLine() {
  ConFlush();
  Text line;
  if (!ConReadLine(&line, Text::kMax)) EndOfInput("ReadLine");
  return line;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A whole number as typed: blanks, an optional sign, digits, and then a blank or the end of
// the word; the rest of the line is dropped. Anything else stops the editor with 106 before
// anything is written. The byte keeps the value modulo 256 (300 is 44, -1 is 255), taken digit
// by digit so that any number of digits reads.
uint8_t AskNumber() {
  Text line = AskLine();
  int i = 0, n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  bool negative = false;
  if (i < n && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  int digits = 0;
  unsigned v = 0;
  for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) v = (v * 10 + static_cast<unsigned>(line[i] - '0')) & 0xFF;
  if (digits == 0 || (i < n && !IsBlank(line[i])))
    DosRunErrorNote(kDosInvalidNumber, "ReadNumber",
                    "\"" + line.str() + "\" is not a whole number (a percentage, 0 to 100); nothing was written");
  if (negative) v = (256 - v) & 0xFF;
  return static_cast<uint8_t>(v);
}

// Question number n (1 to 9), its prompt written without a line end.
void Prompt(int n) { ConWrite(std::string_view(kQuestions[n - 1].prompt)); }

void WriteRecord(const Text& name, const SettingsRecord& rec) {
  DosFile f;
  uint16_t err = DosCreate(f, name);
  if (err != kDosOk) DosRunError(err, "WriteSettings", name);
  err = DosWrite(f, &rec, sizeof rec);
  if (err != kDosOk) {
    DosClose(f);
    DosRunError(err, "WriteSettings", name);
  }
  err = DosClose(f);
  if (err != kDosOk) DosRunError(err, "WriteSettings", name);
}

}  // namespace

int main(int argc, char** argv) {
  // Asked for before anything else; any other first argument is the node text, as typed.
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) return QuilcfgHelp();
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) return QuilletPrintVersion("quilcfg");
  if (argc >= 2 && std::strcmp(argv[1], "--show") == 0) {
    if (argc < 3 || argv[2][0] == '\0') {
      std::fputs("quilcfg: --show needs the node: quilcfg --show NODE\n", stderr);
      return 100;
    }
    return QuilcfgShow(argv[2]);
  }
  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') {
    ConWriteLine("* Syntax: Quilcfg <Node>");
    ConFlush();
    return 100;
  }
  const Text node(argv[1]);
  const Text fileName = SettingsFileName(node);

  // Every field is asked again below; loading an existing file keeps only what its path fields
  // hold after their text.
  SettingsRecord rec;
  std::memset(&rec, 0, sizeof rec);
  DosFile probe;
  if (DosOpen(probe, fileName, DosMode::ReadOnly) == kDosOk) {
    DosClose(probe);
    LoadSettings(node, rec);
  }

  ConWriteLine("*** Config for Quillet v1.0 - beta-version ***");
  Prompt(1);
  rec.AddEnabled = YesNo() ? 1 : 0;
  Prompt(2);
  rec.RandomNames = YesNo() ? 1 : 0;
  Prompt(3);
  SetPathText(rec.AddListPath, AskLine());
  Prompt(4);
  rec.StripEnabled = YesNo() ? 1 : 0;
  Prompt(5);
  SetPathText(rec.StripListPath, AskLine());
  Prompt(6);
  rec.DeepMode = YesNo() ? 1 : 0;
  Prompt(7);
  rec.DeletePercent = AskNumber();
  Prompt(8);
  rec.LogPercent = AskNumber();
  Prompt(9);
  SetPathText(rec.LogPath, AskLine());

  WriteRecord(fileName, rec);
  ConFlush();
  return 0;
}
