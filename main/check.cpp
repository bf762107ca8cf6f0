/*
 * Examines a setup before a real run uses it and prints one finding for each thing it looks at.
 * The findings go through one reporting function that counts warnings and failures in two shared
 * counters, and the closing summary turns those counts into the result. There are two ways in: a
 * node number follows SYSTEM to the node files, the settings record and then the lists, while a
 * start-up file alone supplies the settings by keys. In both, the start-up file is put in force
 * before the environment is consulted. A step whose data later steps need ends the check early on
 * failure; other failures are reported and the check goes on.
 */
#include "main/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/line.h"
#include "door/startfile.h"
#include "door/sxfiles.h"
#include "dos/dos.h"
#include "main/adpattern.h"
#include "main/anyboard.h"
#include "main/bbs.h"
#include "main/deep.h"
#include "main/dupes.h"
#include "main/keywords.h"
#include "main/settings/keys.h"
#include "main/settings/settings.h"
#include "main/strip.h"
#include "main/textutil.h"
#include "main/upload.h"

namespace {

// Ok and Warn leave the result of the check at 0; one Fail is enough to make it 1.
enum class Level { Ok, Warn, Fail };

// Raised in Finding and read in Summary. Nothing resets them, so they hold the totals of one check
// per program run.
int gWarns = 0;
int gFails = 0;

// What the check prints comes partly from the sysop's files (a list line, a macro): a control
// byte is shown as "?", so that no byte of them drives the terminal.
std::string Tamed(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    // The unsigned copy matters where char is signed: a byte such as 0xE4 would otherwise be
    // negative, pass the test below 0x20 and be shown as "?". Bytes from 0x80 up are printed
    // unchanged.
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

// Prints one line and does the counting, so a check reports through here and keeps no tally of
// failures itself. Both texts pass through Tamed, which also turns a line feed into "?", so one
// finding stays one line. The tags are padded to five characters to keep the things aligned.
void Finding(Level level, const std::string& thing, const std::string& what) {
  const char* tag = level == Level::Ok ? "ok   " : level == Level::Warn ? "WARN " : "FAIL ";
  if (level == Level::Warn) ++gWarns;
  if (level == Level::Fail) ++gFails;
  std::printf("%s%s: %s\n", tag, Tamed(thing).c_str(), Tamed(what).c_str());
}

// The effective user, because that is the identity Can tests with.
std::string Uid() { return "uid " + std::to_string(static_cast<long>(geteuid())); }

// AT_EACCESS asks for the effective user and group, where a plain access call would use the real
// ones. All rights in mode must be granted together, and any error, a missing file included,
// counts as no.
bool Can(const std::string& host, int mode) {
  return faccessat(AT_FDCWD, host.c_str(), mode, AT_EACCESS) == 0;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "b" gives ".", so the result can be passed to Can
// without further tests.
std::string ParentOf(const std::string& host) {
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

std::string Quoted(const Text& t) { return "\"" + t.str() + "\""; }

// Only exactly one takes the singular, so zero reads "0 names".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Where the host layer can't resolve a DOS path for want of rights: the last directory on the
// way that it reaches, when this user can't read or enter it.
std::string BlockedOnTheWay(const Text& path) {
  // Gives the index of the last separator of either kind, or -1 when there is none, which ends the
  // loop below.
  auto lastSeparator = [](const Text& t) {
    int cut = -1;
    for (int i = 0; i < t.size(); ++i)
      if (t[i] == '\\' || t[i] == '/') cut = i;
    return cut;
  };
  for (int cut = lastSeparator(path); cut > 0; cut = lastSeparator(path.first(cut))) {
    // A drive's root keeps its separator ("D:\\").
    const Text dir = path.first(cut == 2 && path[1] == ':' ? 3 : cut);
    std::string host;
    struct stat st {};
    // A prefix that can't be resolved or looked up says nothing about which directory blocks it,
    // so the walk moves one level up.
    if (DosHostPath(dir, &host) != kDosOk || stat(host.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && !Can(host, R_OK | X_OK))
      return " (the directory " + host + " can't be read or entered by " + Uid() + ")";
    // The first directory reached is the only one judged. If it is open to this user, no directory
    // is named.
    return std::string();
  }
  return std::string();
}

// DosPathNote, and the directory in the way where access was denied.
std::string PathNote(uint16_t err, const Text& path) {
  return DosPathNote(err, path) + (err == kDosAccessDenied ? BlockedOnTheWay(path) : std::string());
}

// A file of the run's own: where the DOS path leads, and whether it is a regular file that the
// user the check runs as may read (and write, when the run opens it so), of at least record
// bytes. *host is its host path. False (after a FAIL line, or a line of missingLevel for a
// file that is not there) when the run could not use it.
bool CheckFile(const std::string& thing, const Text& path, bool write, uint32_t record,
               std::string* host, Level missingLevel = Level::Fail) {
  if (path.empty()) {
    Finding(missingLevel, thing, "(an empty path): no file is named");
    return false;
  }
  // On success this fills *host, which the tests below and the caller's own read afterwards depend
  // on.
  const uint16_t err = DosHostPath(path, host);
  if (err != kDosOk) {
    // Only a path that isn't found takes the milder missingLevel; denied access and other errors
    // remain failures.
    Finding(err == kDosPathNotFound ? missingLevel : Level::Fail, thing, PathNote(err, path));
    return false;
  }
  struct stat st {};
  if (stat(host->c_str(), &st) != 0) {
    // Saved at once, since building the message may call library functions that change errno.
    const int e = errno;
    Finding(e == ENOENT ? missingLevel : Level::Fail, thing,
            *host + ": " + DosErrorWords(DosErrorFromErrno(e)) + " (" + std::strerror(e) + ")");
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    Finding(Level::Fail, thing, *host + ": access denied (a directory, not a file)");
    return false;
  }
  // Directories were handled above for their own wording; this catches what is left, such as a
  // device or a FIFO. Because stat follows links, a link to a regular file passes.
  if (!S_ISREG(st.st_mode)) {
    Finding(Level::Fail, thing,
            *host + ": access denied (" + DosEntryWords(path) + ", not a file)");
    return false;
  }
  if (!Can(*host, R_OK)) {
    Finding(Level::Fail, thing, *host + ": access denied (it can't be read by " + Uid() + ")");
    return false;
  }
  // Looks at the mode bits apart from Can, since the superuser is granted W_OK even on a file of
  // mode 0444. With this test such a file is refused for every user.
  if (write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    Finding(Level::Fail, thing,
            *host +
                ": access denied (read-only: no write permission; the run opens it for "
                "reading and writing)");
    return false;
  }
  if (write && !Can(*host, W_OK)) {
    Finding(Level::Fail, thing, *host + ": access denied (it can't be written by " + Uid() + ")");
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A record of 0 means that no least size applies, as for the lists and the upload. A file longer
  // than its record is accepted, with a note about the part that is read.
  if (record > 0 && size < record) {
    Finding(Level::Fail, thing,
            *host + ": " + std::to_string(size) + " bytes, shorter than its record of " +
                std::to_string(record) + " (run-time error 100)");
    return false;
  }
  std::string what = *host + ": " + std::to_string(size) + " bytes";
  if (record > 0 && size > record)
    what += " (the run reads its first " + std::to_string(record) + ")";
  Finding(Level::Ok, thing, what + ", " + (write ? "read and written" : "read") + " by " + Uid());
  return true;
}

// A directory the run works in: there, and open to this user for what the run does in it.
// need: what it needs (R_OK, W_OK, X_OK); why: what the run does there; missingLevel: the
// finding when it is missing or closed to the user (a FAIL where the run needs it).
bool CheckDirectory(const std::string& thing, const Text& path, int need, const std::string& why,
                    Level missingLevel = Level::Fail) {
  std::string host;
  // An empty path is given the code for a path not found, so it shares the branch below and never
  // reaches DosHostPath.
  const uint16_t err = path.empty() ? kDosPathNotFound : DosHostPath(path, &host);
  if (err != kDosOk) {
    Finding(
        missingLevel, thing,
        path.empty() ? std::string("(an empty path): no directory is named") : PathNote(err, path));
    return false;
  }
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    const int e = errno;
    // For a directory, ENOENT is worded as a path not found and not through the general errno
    // mapping.
    const uint16_t code = e == ENOENT ? kDosPathNotFound : DosErrorFromErrno(e);
    Finding(e == ENOENT ? missingLevel : Level::Fail, thing,
            host + ": " + DosErrorWords(code) + " (" + std::strerror(e) + ")");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    Finding(missingLevel, thing, host + ": path not found (not a directory)");
    return false;
  }
  std::string missing;
  // Each right is tested separately so that the message can name just the ones that are lacking.
  // Every word is added with a blank before it, which the splitting below counts on.
  if ((need & R_OK) && !Can(host, R_OK)) missing += " read";
  if ((need & W_OK) && !Can(host, W_OK)) missing += " written";
  if ((need & X_OK) && !Can(host, X_OK)) missing += " entered";
  if (!missing.empty()) {
    std::string words;
    // Starts at 1 to step over the leading blank and joins the words with "or": " read entered"
    // gives "read" from 1 to 4, then "entered" from 6 to the end, and so "read or entered".
    for (size_t i = 1; i < missing.size();) {
      const size_t next = missing.find(' ', i);
      const std::string w =
          missing.substr(i, next == std::string::npos ? std::string::npos : next - i);
      words += (words.empty() ? "" : " or ") + w;
      i = next == std::string::npos ? missing.size() : next + 1;
    }
    Finding(missingLevel, thing,
            host + ": access denied (it can't be " + words + " by " + Uid() + "); " + why);
    return false;
  }
  std::string rights = (need & W_OK) ? "read, written and entered" : "read and entered";
  Finding(Level::Ok, thing, host + ": a directory " + rights + " by " + Uid());
  return true;
}

// The nine macro names, for FindMacro: the template builder's own look-up.
MacroTable MacroNames() {
  // The same names as the table LoadBbsContext fills, and the two must stay in step. The values
  // stay unset, because the callers only ask whether FindMacro returns a pointer. Four characters
  // are copied without the terminator, since the entry's name has no room for it.
  static constexpr const char kNames[kMacroCount][5] = {"NAME", "LOCA", "BAUD", "NODE", "TBYT",
                                                        "CONF", "UPFL", "DATE", "TIME"};
  MacroTable t;
  for (int i = 0; i < kMacroCount; ++i) std::memcpy(t.entries[i].name, kNames[i], 4);
  return t;
}

// Changes ASCII letters only, whatever the locale. FindMacro compares with capitals, so a
// template's lower-case name must pass through here first.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The macros of one template line, found as the builder finds them (ExpandLine: "@", a width
// that ReadMacroWidth reads, the alignment, the name looked up with FindMacro), and what looks
// meant as one and is not: "@" with one digit and a known name after the alignment (@5LBAUD).
void CheckTemplateLine(const std::string& thing, const std::string& host, int number,
                       const Text& line, const MacroTable& names) {
  const std::string where = thing + ", line " + std::to_string(number);
  // A macro takes eight characters: "@", two for the width, one for the alignment and four for the
  // name, as in @05LBAUD. The bound keeps i + 7 inside the line.
  for (int i = 0; i + 7 < line.size(); ++i) {
    if (line[i] != '@') continue;
    int width = 0;
    if (ReadMacroWidth(line[i + 1], line[i + 2], &width)) {
      const Text name(Upper(line.sub(i + 4, 4).str()));
      if (!FindMacro(names, name)) {
        Finding(Level::Warn, where,
                host + ": " + Quoted(line.sub(i, 8)) + " is no macro (" + name.str() +
                    " is none of NAME, LOCA, BAUD, NODE, TBYT, CONF, UPFL, DATE, TIME): every "
                    "advertisement gets it as written, in capitals");
        // Moves on by one character only, so an "@" within these eight can still begin a macro of
        // its own.
        continue;
      }
      // Skips the remaining seven characters of a known macro; the loop's own step then lands just
      // after it.
      i += 7;
      continue;
    }
  }
  // A second pass for the seven-character form, with the name at i + 3 and not i + 4. For @5LBAUD
  // the suggestion is "@0", the digit "5" and the five characters "LBAUD", which makes @05LBAUD.
  for (int i = 0; i + 6 < line.size(); ++i) {
    if (line[i] != '@' || line[i + 1] < '0' || line[i + 1] > '9') continue;
    int width = 0;
    // A width that ReadMacroWidth accepts was dealt with in the first pass, so it isn't reported
    // twice.
    if (ReadMacroWidth(line[i + 1], line[i + 2], &width)) continue;
    const Text name(Upper(line.sub(i + 3, 4).str()));
    // Without a known name after it, an "@" and a digit are taken for ordinary text, such as part
    // of an address, and give no warning.
    if (!FindMacro(names, name)) continue;
    Finding(Level::Warn, where,
            host + ": " + Quoted(line.sub(i, 7)) +
                " has a width of one digit, which is no macro: "
                "every advertisement gets it as written; the width takes two digits (@0" +
                std::string(1, line[i + 1]) + line.sub(i + 2, 5).str() + ")");
  }
}

void CheckTemplate(const std::string& thing, const Text& path) {
  std::string host;
  if (!CheckFile(thing, path, false, 0, &host)) return;
  TextFile f;
  const uint16_t err = TextOpen(f, path);
  if (err != kDosOk) {
    Finding(Level::Fail, thing, PathNote(err, path));
    return;
  }
  const MacroTable names = MacroNames();
  Text line;
  int number = 0;
  while (TextReadLine(f, line)) CheckTemplateLine(thing, host, ++number, line, names);
  // The reading loop ends in the same way at the end of the file and on an error; f.error tells
  // the two apart and is kept before the file is closed.
  const uint16_t readErr = f.error;
  TextClose(f);
  if (readErr != kDosOk) Finding(Level::Fail, thing, PathNote(readErr, path));
}

// The advertisement list: its count, its entries, every template. Each template path as the
// run takes it (relative ones from the directory the run is in); without random names the
// copy goes to the work directory under the template's name, which must not be the template.
void CheckAdvertList(const Text& listPath, bool randomNames, const Text& workDir) {
  std::string host;
  if (!CheckFile("advertisement list", listPath, false, 0, &host)) return;
  TextFile f;
  uint16_t err = TextOpen(f, listPath);
  if (err != kDosOk) {
    Finding(Level::Fail, "advertisement list", PathNote(err, listPath));
    return;
  }
  // The first line holds the count and the entries follow it. Reading stops at the count or at the
  // end of the file: with a count of 3 and five lines after it, the last two are neither read nor
  // checked.
  int32_t n = 0;
  err = TextReadNumber(f, &n);
  std::vector<Text> entries;
  Text line;
  if (err == kDosOk)
    while (static_cast<int32_t>(entries.size()) < n && TextReadLine(f, line))
      entries.push_back(line);
  const uint16_t readErr = f.error;
  TextClose(f);
  // A count of zero or less is treated like text that is no number. This comes before the general
  // error test so that it gets its own wording.
  if (err == kDosInvalidNumber || (err == kDosOk && n <= 0)) {
    Finding(Level::Fail, "advertisement list",
            host + ": the first line holds no count of 1 or more (run-time error 106)");
    return;
  }
  if (err != kDosOk || readErr != kDosOk) {
    Finding(Level::Fail, "advertisement list", PathNote(err != kDosOk ? err : readErr, listPath));
    return;
  }
  if (entries.empty()) {
    Finding(Level::Fail, "advertisement list",
            host + ": a count of " + std::to_string(n) + " and no entry line (run-time error 100)");
    return;
  }
  // Too few entries is only a warning, as there is still something to draw from; no entries at all
  // was refused above.
  if (static_cast<int32_t>(entries.size()) < n)
    Finding(Level::Warn, "advertisement list",
            host + ": a count of " + std::to_string(n) + " but " + std::to_string(entries.size()) +
                " entry lines: the draw is made among those");
  else
    Finding(Level::Ok, "advertisement list", host + ": " + Count(n, "template", "templates"));
  // Templates are numbered from 1 in the findings. One that fails doesn't keep the others from
  // being checked.
  for (size_t k = 0; k < entries.size(); ++k) {
    const std::string thing = "template " + std::to_string(k + 1);
    CheckTemplate(thing, entries[k]);
    // Builds the path the copy would get: with the work directory D:\WORK, the template
    // D:\WORK\AD.TXT would be its own target. An empty workDir means the directory isn't known
    // yet, as with a private one, so there is nothing to compare.
    if (!randomNames && !workDir.empty() &&
        SameFile(AddBackslash(StripTrailingBackslash(workDir)) + FileNamePart(entries[k]),
                 entries[k]))
      Finding(Level::Fail, thing,
              DosHostPathText(entries[k]) +
                  ": lies in the work directory, where its copy would be written over it "
                  "(switch random names on, or move it)");
  }
}

// The strip list, line by line as the run reads it, and what in it looks wrong: lines that
// match no member's name although they look meant to.
// The number of text patterns ("~TEXT" lines, which the description pass uses).
int CheckStripList(const Text& path) {
  std::string host;
  if (!CheckFile("strip list", path, false, 0, &host)) return 0;
  TextFile f;
  const uint16_t err = TextOpen(f, path);
  if (err != kDosOk) {
    Finding(Level::Fail, "strip list", PathNote(err, path));
    return 0;
  }
  // Each line goes through the tests below in order and stops at the first that applies, so it
  // adds to at most one of these counts and gives at most one finding. Empty lines count in number
  // alone.
  int number = 0, names = 0, signatures = 0, patterns = 0, odd = 0;
  Text line;
  while (TextReadLine(f, line)) {
    ++number;
    const std::string thing = "strip list, line " + std::to_string(number);
    const std::string shown = host + ": " + Quoted(line);
    // For lines that are quoted whole; it also counts the line as odd, which a direct call of
    // Finding doesn't do.
    auto warn = [&](const std::string& why) {
      Finding(Level::Warn, thing, shown + " " + why);
      ++odd;
    };
    StripSignature sig;
    if (ParseSignatureLine(line, &sig)) {
      ++signatures;
      continue;
    }
    // The tests further down read the first and the last character, so an empty line has to leave
    // here.
    if (line.empty()) continue;
    int start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    if (number == 1 && line.size() >= 3 && line.byte(0) == 0xEF && line.byte(1) == 0xBB &&
        line.byte(2) == 0xBF) {
      Finding(Level::Warn, thing,
              host + ": " + Quoted(line.sub(3, Text::kMax)) +
                  " starts with a UTF-8 byte-order mark (EF BB BF), which the name then holds: "
                  "it matches no member; save the list without it");
      ++odd;
      continue;
    }
    // A proper signature has already left the loop, so an "=" here, even after blanks, is a failed
    // attempt at one. A line of blanks only has start equal to its size and goes on to the blank
    // test.
    if (start < line.size() && line[start] == '=') {
      warn(
          "is no signature line (=SIZE:CRC, the CRC-32 in 8 hexadecimal digits, then blanks "
          "and \";\" and a comment): as a name it matches nothing");
      continue;
    }
    // The "~" must be the very first character. Such a line skips the name tests below, so blanks,
    // control bytes or "*" in a pattern bring no warning.
    if (line[0] == '~') {
      if (line.size() == 1)
        warn("is a text pattern without text: it removes nothing");
      else
        ++patterns;
      continue;
    }
    bool control = false;
    // A tab is left out here because the next two tests report it as a blank when it begins or
    // ends the line.
    for (int i = 0; i < line.size(); ++i)
      control = control || (line.byte(i) < 0x20 && line[i] != '\t');
    if (control) {
      warn("holds a control byte: it matches no member's name");
      continue;
    }
    const char last = line[line.size() - 1];
    if (last == ' ' || last == '\t') {
      warn("ends in a blank, which the name keeps: it matches only a member whose name ends so");
      continue;
    }
    if (start > 0) {
      warn(
          "starts with a blank, which the name keeps: it matches only a member whose name "
          "starts so");
      continue;
    }
    if (line.find('*') >= 0 || line.find('?') >= 0) {
      warn(
          "is a mask: the list holds whole names, compared as they stand, and no member's "
          "name holds \"*\" or \"?\", so it matches nothing; list each name");
      continue;
    }
    // A name of exactly kStripNameMax characters is still kept whole and counts as a name.
    if (line.size() > kStripNameMax) {
      warn(
          "is longer than 30 characters: the list keeps its first 30, and no longer member "
          "name matches");
      continue;
    }
    ++names;
  }
  const uint16_t readErr = f.error;
  TextClose(f);
  // The patterns found before the error are still returned, so the caller can judge whether the
  // description pass would need the work directory.
  if (readErr != kDosOk) {
    Finding(Level::Fail, "strip list", PathNote(readErr, path));
    return patterns;
  }
  Finding(Level::Ok, "strip list",
          host + ": " + Count(number, "line", "lines") + ": " + Count(names, "name", "names") +
              ", " + Count(signatures, "signature", "signatures") + ", " +
              Count(patterns, "text pattern", "text patterns") +
              (odd ? ", " + std::to_string(odd) + " that match nothing" : ""));
  return patterns;
}

// The log of deep mode: appended to, so an existing file of its own that can be written, or a
// directory in which one can be made.
void CheckLog(const std::string& thing, const Text& path) {
  std::string host;
  const uint16_t err = DosHostPath(path, &host);
  if (err != kDosOk) {
    Finding(Level::Fail, thing, PathNote(err, path));
    return;
  }
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts as present even when its target is
  // missing, and it isn't mistaken for a log still to be made.
  if (lstat(host.c_str(), &st) == 0) {
    const std::string what = DosEntryWords(path);
    // Compares with the exact wording DosEntryWords uses for a plain file; a change of that
    // wording would turn every existing log into a failure.
    if (what != "a regular file")
      Finding(Level::Fail, thing,
              host + ": access denied (" + what + "; the log is a file of its own)");
    else if (!Can(host, R_OK | W_OK))
      Finding(Level::Fail, thing, host + ": access denied (it can't be written by " + Uid() + ")");
    else
      Finding(Level::Ok, thing,
              host + ": " + std::to_string(st.st_size) + " bytes, appended to by " + Uid());
    return;
  }
  // With no entry there, making the log needs the right to write and to enter its directory, so
  // that is tested in its place.
  const std::string dir = ParentOf(host);
  if (!Can(dir, W_OK | X_OK))
    Finding(Level::Fail, thing,
            host + ": not there, and " + dir + " can't be written by " + Uid() +
                " (the first line makes it)");
  else
    Finding(Level::Ok, thing, host + ": not there yet; the first line makes it");
}

// What each kind is called in the findings.
std::string KindWords(const Text& kind) {
  if (kind == "ZIP") return "a ZIP archive";
  if (kind == "LZH" || kind == "LHA") return "an LZH archive";
  if (kind == "ARJ") return "an ARJ archive";
  if (kind == "TXT") return "text";
  return "no archive and no text";
}

bool IsArchiveKind(const Text& kind) {
  return kind == "ZIP" || kind == "LZH" || kind == "LHA" || kind == "ARJ";
}

// The upload: a regular file the run reads and writes, its kind by its name (as the run takes
// it) against its kind by its bytes, and its directory, in which every rewrite makes the new
// archive. byName: the kind the run gives it; rule: how the run got that kind.
void CheckUpload(const Text& upload, const Text& byName, const std::string& rule, bool changes) {
  // rule: how the run reads the kind from the name, e.g. "the extension, in any case".
  std::string host;
  // Asked for reading and writing, since UploadRecords opens the upload that way even when no pass
  // would change it.
  if (!CheckFile("upload", upload, true, 0, &host)) return;
  const Text bytes = UploadKindByBytes(host);
  const Text name = FileNamePart(upload);
  // The two names for one kind are folded together, so that an LHA name can agree with bytes
  // recognised as LZH.
  const Text named = byName == "LHA" ? Text("LZH") : byName;
  if (named == bytes && !bytes.empty()) {
    Finding(Level::Ok, "upload kind", host + ": " + KindWords(bytes) + ", named so");
  } else if (IsArchiveKind(named) || named == "TXT") {
    // One archive kind named as another, say ZIP for ARJ bytes, is a failure. When only one side
    // is an archive, as with a ZIP name on a text or a TXT name on an archive, it is a warning.
    Finding(
        IsArchiveKind(named) && IsArchiveKind(bytes) ? Level::Fail : Level::Warn, "upload kind",
        host + ": named as " + KindWords(named) + " but its bytes are " + KindWords(bytes) +
            (IsArchiveKind(named) ? ": the passes' engine can't open it, and it is left as it is"
                                  : ""));
  } else if (!bytes.empty() && bytes != "TXT") {
    // The bytes are an archive but the name gives no kind, so the passes would skip an upload they
    // could have worked on.
    Finding(Level::Fail, "upload kind",
            host + ": its bytes are " + KindWords(bytes) + ", but the run takes the kind from " +
                rule + ", and \"" + name.str() + "\" gives none, so no pass touches it");
  } else {
    Finding(Level::Ok, "upload kind",
            host + ": of no kind the passes work on (the run takes it from " + rule +
                "); no pass touches it");
  }
  // The directory matters only when a pass may rewrite the upload; the callers pass false when
  // strip and add are both off or the kind is no archive.
  if (!changes) return;
  const std::string dir = ParentOf(host);
  if (!Can(dir, W_OK | X_OK))
    Finding(Level::Fail, "upload directory",
            dir + ": access denied (it can't be written by " + Uid() +
                "): every rewrite makes the new archive beside the upload, so nothing is deleted "
                "or added");
  else
    Finding(Level::Ok, "upload directory", dir + ": written and entered by " + Uid());
}

// WEIGH_LIMIT and the test settings, as the run reads them from the environment.
// The test settings, for what they need of the run (the test and the description pass work in
// the work directory).
CheckSettings CheckRunSettings(bool testByDefault) {
  const Text limit = DosGetEnv(kWeighLimitSetting);
  uint64_t bytes = 0;
  // An unset limit is fine and isn't parsed. The value itself is thrown away here, as only its
  // form is being checked.
  if (!limit.empty() && !ParseByteCount(limit.view(), &bytes))
    Finding(Level::Fail, kWeighLimitSetting,
            limit.str() + " is no byte count (a number, K, M or G after it): run-time error 106");
  CheckSettings cs;
  std::string reason;
  // A failure here doesn't end the check: the settings are returned as far as they were filled in,
  // and later steps still use them.
  if (!ReadCheckSettings(testByDefault, &cs, &reason))
    Finding(Level::Fail, "test settings", reason);
  return cs;
}

// Ends both kinds of check, early exits included, and gives the number that RunCheck returns.
// Warnings are shown but don't change it.
int Summary() {
  std::printf("%d failures, %d warnings: %s\n", gFails, gWarns,
              gFails ? "the run would not work as set up" : "a run would work");
  std::fflush(stdout);
  return gFails ? 1 : 0;
}

// Flushes the findings printed so far, so that they come before the message on the error stream.
// The exit code 2 keeps a wrong call apart from Summary's 0 and 1. Callers rely on it not
// returning and go straight on to use the arguments it guards.
[[noreturn]] void Usage(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr,
               "quillet: %s\n  Usage: quillet --check NODE [-f FILE] | quillet --check -f FILE "
               "[--upload PATH]\n",
               what.c_str());
  std::exit(2);
}

// As the door reads it: digits only, leading zeros allowed, 1 to 255.
bool NodeNumber(const std::string& s, int* n) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Testing the limit after each digit keeps v from overflowing on a long input: before the test
    // it is at most 255 * 10 + 9 = 2559. "007" gives 7, and "0" is turned down by the last line.
    if (v > 255) return false;
  }
  *n = v;
  return v >= 1 && v <= 255;
}

// The start-up file of a System/X run: its host settings put in force as the door puts them.
bool ReadStartFile(const std::string& file, bool (*skip)(const std::string&)) {
  // skip picks out keys to pass over: the node check gives none, while the other gives
  // IsSettingKey, because ParseSettingKeys has handled those keys already.
  std::vector<std::string> message;
  // Comes before the read, so that the handler for setting values is in place when the file's keys
  // are met.
  DoorAcceptStartKeys(CheckSettingValue);
  if (DoorReadStartFileAt(file, &message, skip)) {
    Finding(Level::Ok, "start-up file", file + ": read");
    return true;
  }
  std::string what;
  for (std::string m : message) {
    // Takes off the door's mark and one blank after it; the search below drops further blanks and
    // skips lines that are empty without them. What is left is joined by "; " into one finding.
    if (!m.empty() && m[0] == kDoorMark) m.erase(0, m.size() > 1 && m[1] == ' ' ? 2 : 1);
    const size_t first = m.find_first_not_of(' ');
    if (first != std::string::npos) what += (what.empty() ? "" : "; ") + m.substr(first);
  }
  Finding(Level::Fail, "start-up file", what.empty() ? file : what);
  return false;
}

Text RecordText(const uint8_t* rec, size_t off, int max = Text::kMax) {
  return Text::FromRecord(rec + off, max);
}

bool ReadRecordBytes(const std::string& host, uint8_t* buf, size_t size) {
  // CheckFile has looked at the file before, but it could be replaced in between: O_NONBLOCK keeps
  // the opening of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  size_t have = 0;
  while (have < size) {
    const ssize_t got = read(fd, buf + have, size - have);
    // The end of the file and an error both stop the loop; the comparison at the end then turns a
    // short read into false. A read that returns less than asked simply continues.
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  close(fd);
  return have == size;
}

int CheckSystemX(const std::string& nodeText, const std::string& startFile) {
  int number = 0;
  if (!NodeNumber(nodeText, &number)) Usage("--check " + nodeText + ": a node number is 1 to 255");
  // The node is used as typed in file names, while the door line gets the number: "03" looks for
  // Config.03 but sets line.number to 3.
  const Text node(nodeText);
  Finding(Level::Ok, "user", Uid() + ", gid " + std::to_string(static_cast<long>(getegid())));
  // The file's settings must be in force before the test settings and SYSTEM are looked up below.
  if (!startFile.empty() && !ReadStartFile(startFile, nullptr)) return Summary();
  const CheckSettings tests = CheckRunSettings(false);
  const Text system = DosGetEnv("SYSTEM");
  if (system.empty()) {
    Finding(Level::Fail, "SYSTEM", "not set: the run can't find CONFIG." + nodeText);
    return Summary();
  }
  static uint8_t config[kConfigRecordSize], sxdoor[kSxdoorRecordSize];
  std::string host;
  const Text configPath = system + "\\Config." + node;
  // Write access is asked for because LoadBbsContext opens this record for reading and writing,
  // though it only reads it. CheckFile must stand first, as it fills host for the read.
  if (!CheckFile("CONFIG." + nodeText, configPath, true, kConfigRecordSize, &host) ||
      !ReadRecordBytes(host, config, kConfigRecordSize))
    return Summary();
  // The directory comes out of the record just read, which is why a failure above ends the check.
  const Text doorPath = RecordText(config, kConfigDoorFileDir) + "\\Sxdoor." + node;
  if (!CheckFile("SXDOOR." + nodeText, doorPath, false, kSxdoorRecordSize, &host) ||
      !ReadRecordBytes(host, sxdoor, kSxdoorRecordSize))
    return Summary();
  const Text upload = RecordText(sxdoor, kSxdoorUploadPath);
  const Text work = RecordText(config, kConfigWorkDir);

  // The caller's line, as the door would open it.
  DoorNode line;
  line.number = number;
  const uint8_t* b = sxdoor + kSxdoorBaudRate;
  // The four bytes are put together lowest first: 00 96 00 00 is 0x9600, or 38400. The shifts are
  // done unsigned, since a high top byte shifted by 24 could overflow a signed int.
  line.baudRate =
      static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  line.recordPort = sxdoor[kSxdoorComPort];
  if (line.baudRate <= 0) {
    Finding(Level::Ok, "line",
            "a local log-on (speed " + std::to_string(line.baudRate) + "): no line");
  } else {
    std::string what, problem;
    if (DoorLineCheck(line, &what, &problem))
      Finding(Level::Ok, "line", what + ", at " + std::to_string(line.baudRate) + " bit/s");
    else
      Finding(Level::Fail, "line", what + ": " + problem);
  }

  // The record is read straight over this structure, so its layout in memory must match the
  // file's, and kSettingsRecordSize must not be larger than it.
  SettingsRecord s{};
  const Text settingsPath = SettingsFileName(node);
  if (!CheckFile("settings " + settingsPath.str(), settingsPath, false, kSettingsRecordSize,
                 &host) ||
      !ReadRecordBytes(host, reinterpret_cast<uint8_t*>(&s), kSettingsRecordSize))
    return Summary();
  // Deep mode counts only with strip on, so a record with deep set and strip off needs neither the
  // log nor deep mode's directory.
  const bool strip = IsYes(s.StripEnabled), deep = strip && IsYes(s.DeepMode),
             add = IsYes(s.AddEnabled);
  Finding(Level::Ok, "settings",
          std::string("strip ") + (strip ? "on" : "off") + ", deep " + (deep ? "on" : "off") +
              ", add " + (add ? "on" : "off") + ", random names " +
              (IsYes(s.RandomNames) ? "on" : "off") + ", delete at " +
              std::to_string(s.DeletePercent) + "%, log above " + std::to_string(s.LogPercent) +
              "%");
  if (!strip && !add)
    Finding(Level::Warn, "settings", "strip and add are off: a run only shows its banner");

  // The run stops at this point, but the check carries on, so that faults in the lists and
  // directories show up in the same pass.
  if (upload.empty()) {
    Finding(Level::Fail, "upload",
            "SXDOOR." + nodeText +
                " records none: the run stops with \"** ERROR ** Quillet _MUST_ "
                "be used in Extdiz.Bat\"");
  } else {
    const Text kind = UploadKind(upload);
    Text engineKind = kind;
    // IsArjUpload is asked only when the name gave none of the four other kinds.
    if (kind != "ZIP" && kind != "LHA" && kind != "LZH" && kind != "TXT" && IsArjUpload(upload))
      engineKind = Text("ARJ");
    CheckUpload(upload, engineKind,
                "the last three characters of the name, case included (ZIP, LZH, LHA, ARJ, TXT)",
                (strip || add) && IsArchiveKind(engineKind));
  }

  const Text strippedWork = StripTrailingBackslash(work);
  int patterns = 0;
  if (strip) {
    const Text list = PathText(s.StripListPath);
    if (list.empty())
      Finding(deep ? Level::Ok : Level::Warn, "strip list",
              "none named: nothing is stripped by name");
    else
      patterns = CheckStripList(list);
  }
  // The test, the description pass (text patterns, DIZ_TAG, DIZ_UPDATE) and deep mode stop the
  // run without a work directory; so does an advertisement copy kept there.
  const Text kind = upload.empty() ? Text() : UploadKind(upload);
  // Text patterns count here only if the strip list was read, which happens with strip on. Even
  // one pattern makes the work directory necessary for an archive upload.
  const bool describes =
      (patterns > 0 || !tests.dizTag.empty() || tests.dizUpdate) &&
      (kind == "ZIP" || kind == "LZH" || kind == "LHA" || (!upload.empty() && IsArjUpload(upload)));
  // The work directory is a must in these cases and a missing one is a failure. In the branch
  // below, strip works without it in a reduced way, so there it is only a warning.
  if (deep || tests.test || describes || (add && !IsYes(s.RandomNames))) {
    CheckDirectory("work directory", strippedWork, R_OK | W_OK | X_OK,
                   "the run makes its scratch directories and copies there");
  } else if (strip && !work.empty()) {
    CheckDirectory("work directory", strippedWork, R_OK | W_OK | X_OK,
                   "LZH members are matched by name only", Level::Warn);
  }
  if (deep) {
    // A log path that starts with a backslash or has a drive letter is used as it stands; any
    // other is placed in the work directory, so DEEP.LOG with D:\WORK becomes D:\WORK\DEEP.LOG.
    const Text log = PathText(s.LogPath);
    if (log.empty())
      Finding(Level::Ok, "log", "none named: deep mode logs nothing");
    else
      CheckLog("log", log[0] == '\\' || (log.size() > 1 && log[1] == ':')
                          ? log
                          : AddBackslash(strippedWork) + log);
  }
  if (add) {
    CheckAdvertList(PathText(s.AddListPath), IsYes(s.RandomNames), work);
    if (IsYes(s.RandomNames))
      CheckDirectory("start directory", DosFullCurDir(), R_OK | W_OK | X_OK,
                     "a random-named copy is kept there");
  }
  return Summary();
}

int CheckAnyBoard(const std::string& startFile, const std::string& uploadGiven) {
  Finding(Level::Ok, "user", Uid() + ", gid " + std::to_string(static_cast<long>(getegid())));
  KeySettings ks;
  std::vector<StartLine> lines;
  std::string why, reason;
  // The start-up file is read twice: first for the setting keys, which fill ks, and then by
  // ReadStartFile for the rest. Both must succeed before any path from it is checked.
  if (!ReadStartLines(startFile, &lines, &why)) {
    Finding(Level::Fail, "start-up file", startFile + ": " + why);
    return Summary();
  }
  // Index of the line at fault. A value past the last line means that the fault belongs to no
  // single line, and the finding then names only the file.
  size_t bad = 0;
  if (!ParseSettingKeys(lines, &ks, &bad, &reason)) {
    Finding(Level::Fail, "start-up file",
            startFile + (bad < lines.size() ? ", line " + std::to_string(lines[bad].number) : "") +
                ": " + reason);
    return Summary();
  }
  if (!ReadStartFile(startFile, IsSettingKey)) return Summary();
  // Only the findings matter here, as this check looks at the work directory whatever the test
  // settings say.
  CheckRunSettings(true);
  Finding(Level::Ok, "settings",
          std::string("strip ") + (ks.strip ? "on" : "off") + ", deep " + (ks.deep ? "on" : "off") +
              ", add " + (ks.add ? "on" : "off") + ", random names " +
              (ks.randomNames ? "on" : "off") + ", delete at " + std::to_string(ks.deletePercent) +
              "%, log above " + std::to_string(ks.logPercent) + "%");
  Text work;
  // Without WORK the directory doesn't exist yet, so its parent is tested. A TMPDIR that is set
  // but empty counts as unset and gives /tmp. work stays empty, which switches off the comparison
  // of template and copy in CheckAdvertList.
  if (ks.work.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = tmp && *tmp ? tmp : "/tmp";
    if (!Can(parent, W_OK | X_OK))
      Finding(Level::Fail, "work directory",
              parent + ": the private work directory is made there, and it can't be written by " +
                  Uid());
    else
      Finding(Level::Ok, "work directory", "a private one, made in " + parent + " for the run");
  } else {
    work = AbsolutePath(Text(ks.work));
    CheckDirectory("WORK", work, R_OK | W_OK | X_OK,
                   "the passes make their scratch directories there");
  }
  if (ks.strip && !ks.stripList.empty()) CheckStripList(AbsolutePath(Text(ks.stripList)));
  if (ks.add) CheckAdvertList(AbsolutePath(Text(ks.advertList)), ks.randomNames, work);
  if (!ks.log.empty()) CheckLog("LOG", AbsolutePath(Text(ks.log)));
  if (!ks.keywords.empty()) {
    std::string host;
    KeywordList words;
    // CheckFile reports on access and fills host; LoadKeywords then tries the contents, so a
    // readable file with a bad line gets an ok line and a failure.
    if (CheckFile("KEYWORDS", AbsolutePath(Text(ks.keywords)), false, 0, &host) &&
        !LoadKeywords(host, &words, &why))
      Finding(Level::Fail, "KEYWORDS", host + ": " + why);
  }
  if (!ks.dupes.empty()) {
    std::string host;
    const Text dos = AbsolutePath(Text(ks.dupes));
    const uint16_t err = DosHostPath(dos, &host);
    if (err != kDosOk)
      Finding(Level::Fail, "DUPES", PathNote(err, dos));
    else if (!CheckDupeIndex(host, &why))
      Finding(Level::Fail, "DUPES", host + ": " + why);
    else
      Finding(Level::Ok, "DUPES", host + ": read and appended to by " + Uid());
  }
  // RunCheck refuses an empty value, so empty means that no upload was given.
  if (!uploadGiven.empty()) {
    // As --upload takes it: a DOS path by its drive, any other a host path, a relative one from
    // the directory Quillet was started in (not DIR, which only the host layer enters).
    std::string given = uploadGiven;
    char cwd[4096];
    // With /home/bbs as the current directory, "a.zip" becomes "/home/bbs/a.zip", while a path
    // with a drive letter or a leading "/" is left alone. If getcwd fails, the relative path is
    // used as given.
    if (given[0] != '/' && !(given.size() > 1 && given[1] == ':') && getcwd(cwd, sizeof cwd))
      given = std::string(cwd) + "/" + given;
    const Text upload(given);
    std::string host;
    // Falls back on the text as typed so that a kind can still be worked out; CheckUpload resolves
    // the path again and reports the failure itself.
    if (DosHostPath(upload, &host) != kDosOk) host = uploadGiven;
    const Text kind = UploadKindOf(host);
    CheckUpload(upload, kind, "the extension, in any case (the bytes when there is none)",
                (ks.strip || ks.add) && IsArchiveKind(kind));
  }
  return Summary();
}

}  // namespace

// The option counts only as the first argument; anywhere else the call isn't taken for a check.
bool IsCheckCall(int argc, char** argv) {
  return argc >= 2 && std::strcmp(argv[1], "--check") == 0;
}

int RunCheck(int argc, char** argv) {
  std::string node, startFile, upload;
  bool haveStart = false, haveUpload = false;
  int i = 2;
  // The node may stand only directly after --check. An argument that begins with "-" is left for
  // the option loop, and an empty one counts as no node.
  if (i < argc && argv[i][0] != '-') node = argv[i++];
  for (; i < argc; ++i) {
    const std::string opt = argv[i];
    std::string* value = opt == "-f" ? &startFile : opt == "--upload" ? &upload : nullptr;
    // An unknown option also lands on haveUpload here, which does no harm because Usage ends the
    // program before it is looked at.
    bool* seen = opt == "-f" ? &haveStart : &haveUpload;
    if (!value) Usage("--check: unknown argument \"" + opt + "\"");
    if (*seen) Usage("--check: " + opt + " is given twice");
    // Refusing an empty value lets the functions called below read an empty string as "not given".
    if (i + 1 >= argc || argv[i + 1][0] == '\0') Usage("--check: " + opt + " needs a value");
    *value = argv[++i];
    *seen = true;
  }
  if (!node.empty() && haveUpload)
    Usage("--check NODE looks at the upload SXDOOR.NODE records; --upload goes with -f alone");
  if (node.empty() && !haveStart) Usage("--check needs a node number, or -f FILE");
  // A node decides the kind of check: with one, the start-up file only adds host settings, and
  // without one it is the source of all of them.
  if (!node.empty()) return CheckSystemX(node, startFile);
  return CheckAnyBoard(startFile, upload);
}
