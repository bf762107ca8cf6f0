// quilcfg: the settings editor. Asks the sysop nine questions at the local console and writes
// the node's settings file "quillet.<node>" in the current directory as one new record.
// -h, --help, --version and --show NODE (editor/info.h) answer without asking or writing anything.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "dos/console.h"
#include "dos/dos.h"
#include "editor/info.h"
#include "editor/questions.h"
#include "main/settings/keys.h"
#include "main/settings/settings.h"
#include "quillet_version.h"

namespace {

// The end of the input before every question was answered (a script piped in that is too
// short): the record would be half made, so the editor stops as on any read past the end, and
// nothing is written.
[[noreturn]] void EndOfInput(const char* place) {
  DosRunErrorNote(kDosReadPastEnd, place,
                  "The input ended before the nine questions were answered; nothing was written");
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
  for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i, ++digits)
    v = (v * 10 + static_cast<unsigned>(line[i] - '0')) & 0xFF;
  if (digits == 0 || (i < n && !IsBlank(line[i])))
    DosRunErrorNote(kDosInvalidNumber, "ReadNumber",
                    "\"" + line.str() +
                        "\" is not a whole number (a percentage, 0 to 100); nothing was written");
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

// A percentage for the start-up file: a whole number 0 to 100, as quillet takes the key.
int AskPercent() {
  Text line = AskLine();
  std::string_view v = line.view();
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  int n = 0;
  bool ok = !v.empty() && v.size() <= 3;
  for (char c : v) {
    if (c < '0' || c > '9')
      ok = false;
    else
      n = n * 10 + (c - '0');
  }
  if (!ok || n > 100)
    DosRunErrorNote(
        kDosInvalidNumber, "ReadNumber",
        "\"" + line.str() +
            "\" is not a percentage, 0 to 100, as the start-up file takes it; nothing was written");
  return n;
}

bool ReadHostFile(const std::string& path, std::string* bytes, int* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *err = EISDIR;
    return false;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

[[noreturn]] void FileError(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "quilcfg: %s: %s; nothing was written\n", file.c_str(), what.c_str());
  std::exit(5);
}

// The new text next to the file, flushed, then renamed over it in one step: the file holds
// the old settings or the new ones, never half of them. A link keeps pointing at it.
void WriteHostFile(const std::string& file, const std::string& bytes, mode_t mode) {
  char real[4096];
  const std::string target = realpath(file.c_str(), real) ? std::string(real) : file;
  const std::string temp = target + ".quilcfg-new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) FileError(temp, std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int e = errno;
      close(fd);
      unlink(temp.c_str());
      FileError(temp, std::strerror(e));
    }
    done += static_cast<size_t>(w);
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    unlink(temp.c_str());
    FileError(target, std::strerror(e));
  }
}

// quilcfg -f FILE: the nine questions, answered into the settings keys of a start-up file.
int EditStartFile(const std::string& file) {
  std::string bytes;
  int err = 0;
  mode_t mode = 0644;
  KeySettings ks;
  if (ReadHostFile(file, &bytes, &err)) {
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
    std::vector<StartLine> lines;
    SplitStartLines(bytes, &lines);
    size_t bad = 0;
    std::string reason;
    // The keys one by one: a file whose ADD=yes lacks its list is what the editor mends.
    if (!ParseSettingKeys(lines, &ks, &bad, &reason, false)) {
      std::fprintf(stderr, "quilcfg: %s, line %d: %s; nothing was written\n  %s\n", file.c_str(),
                   lines[bad].number, reason.c_str(), lines[bad].text.c_str());
      return 106;
    }
  } else if (err != ENOENT) {
    FileError(file, err == EISDIR ? "not a file" : std::strerror(err));
  }
  ConWriteLine("*** Config for Quillet v1.0 - beta-version ***");
  Prompt(1);
  ks.add = YesNo();
  Prompt(2);
  ks.randomNames = YesNo();
  Prompt(3);
  ks.advertList = AskLine().str();
  Prompt(4);
  ks.strip = YesNo();
  Prompt(5);
  ks.stripList = AskLine().str();
  Prompt(6);
  ks.deep = YesNo();
  Prompt(7);
  ks.deletePercent = AskPercent();
  Prompt(8);
  ks.logPercent = AskPercent();
  Prompt(9);
  ks.log = AskLine().str();
  ConFlush();
  WriteHostFile(file, WithSettingKeys(bytes, ks), mode);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Asked for before anything else; any other first argument is the node text, as typed.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return QuilcfgHelp();
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) return QuilletPrintVersion("quilcfg");
  if (argc >= 2 && std::strcmp(argv[1], "-f") == 0) {
    if (argc < 3 || argv[2][0] == '\0') {
      std::fputs("quilcfg: -f needs the start-up file: quilcfg -f FILE\n", stderr);
      return 100;
    }
    return EditStartFile(argv[2]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--show") == 0) {
    if (argc >= 3 && std::strcmp(argv[2], "-f") == 0) {
      if (argc < 4 || argv[3][0] == '\0') {
        std::fputs("quilcfg: --show -f needs the start-up file: quilcfg --show -f FILE\n", stderr);
        return 100;
      }
      return QuilcfgShowFile(argv[3]);
    }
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
