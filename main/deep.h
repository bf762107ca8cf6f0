// Deep mode: every member of the uploaded archive is decoded and its share of printable
// characters measured, from the decoder's output (no copy on the disk; the description files,
// which are kept, are extracted into the work directory). A member at or above the delete
// percentage is taken for an advertisement, logged and deleted; one above the log percentage is
// logged. Description and information files are spared (IsDescriptionFile). The work directory is
// scratch space: nothing that was there before is replaced or erased.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/text.h"
#include "main/engines.h"

// Deleted members are learned: each one deleted gets a signature line ("=SIZE:CRC ; NAME in
// UPLOAD", see strip.h) at the end of the learned-signatures file beside the log, so that a
// sysop can move recurring advertisements into the strip list. Only a member that is really gone
// gets one, and only when its copy came out clean and whole (its bytes are then the member's, as
// its own CRC says); none without a log path.
// Checks the work directory (missing: "** ERROR ** Work-directory doesn't exist" on the local
// screen, exit code 100, whatever the upload's kind), changes into it, weighs the members of a
// "ZIP" or "LHA"/"LZH" upload, and changes back to the drive and directory it started in.
// A relative logPath is taken from the work directory. An empty logPath writes no log.
// Every member that can be extracted is weighed; the members to delete go in one rewrite, and
// each line says what happened: "DELETED!" only for a member that is gone ("NOT DELETED!" when
// the engine could not rewrite the archive), "NAME TAKEN, NOT WEIGHED!" for a member whose copy
// could not be made new in the pass's own directory (a name such as "..", which names a
// directory that is there; the members weighed in memory need no copy).
// The weighing is bounded (WeighBudget in engines.h): no copy writes more than the run may
// still write. When one runs into that limit, the weighing ends there with one line, "[WEIGH
// LIMIT, NOT WEIGHED!]" for that member (its copy is erased unweighed), and one log line; the
// upload may be a bomb (a small upload of members that decode to gigabytes), so the pass then
// deletes nothing, not even a member weighed before, whose line says "NOT DELETED!": the
// upload is left as it came. A ZIP upload whose members share bytes
// (central records pointing into one member's data, the other kind of bomb) is damaged: no
// member is weighed, nothing deleted, and one line for the upload says "[OVERLAPPED, NOT
// WEIGHED!]", with a log line. budget: the run's (shared with the strip pass); none gives the
// pass a budget of the default for the upload.
// keywords (KEYWORDS=FILE of quillet --upload): a member whose weighed first 64000 bytes are
// text (no NUL byte) and score at least the list's threshold is deleted and learned as one at
// the delete percentage is, whatever its share; its line is "[ADVERT WORDS, DELETED!]" ("[ADVERT
// WORDS, NOT DELETED!]" when the rewrite failed) unless its share alone deleted it, and its log
// line ends in ", advert words SCORE of THRESHOLD".
// run: the run's one rewrite (RunRewrite), into whose plan the deletions go and whose commit
// the lines of the deletions wait for; a member the plan drops already is not weighed. None:
// the pass rewrites the upload itself at its end.
struct KeywordList;
class RunRewrite;
void DeepPass(uint8_t deletePercent, uint8_t logPercent, const Text& uploadPath,
              const Text& workDir, const Text& logPath, WeighBudget* budget = nullptr,
              const KeywordList* keywords = nullptr, RunRewrite* run = nullptr);

// The default limit of a run: 16 times the upload's size, and never less than 64 MiB. Text
// members come out of deflate at 3 to 10 times their packed size, so a sound upload is weighed
// whole; a bomb (a thousandfold and more) is cut short after a few times its own size.
constexpr uint64_t kWeighLimitFloor = uint64_t{64} << 20;
constexpr uint64_t kWeighLimitTimes = 16;
uint64_t DefaultWeighLimit(uint64_t uploadSize);
// A budget of limit bytes; 0 gives the default for the upload's size (an upload whose size
// can't be learnt counts as empty: the floor).
WeighBudget MakeWeighBudget(uint64_t limit, const Text& uploadPath);

// The learned-signatures file of a log: the log's path with the extension of its file name
// (after the last ".", when there is one) made "SIG": D:\BBS\QUILLET.LOG gives
// D:\BBS\QUILLET.SIG, DEEPLOG gives DEEPLOG.SIG. Empty for an empty log path, and for a log
// whose own extension is SIG (in any case), which would be its own learned file.
Text LearnedSignaturesPath(const Text& logPath);

// The board's description files, FILE_ID.DIZ and DESC.SDI: the last part of the stored name
// (after its last "/" or "\\"), in any case, is exactly one of them.
bool IsBoardDescription(std::string_view name);
// Puts a copy of the upload's board description into the work directory as target, fresh: a
// plain file of that name (found the DOS way, in any case; one name, not a link) is replaced
// by the copy in one rename. A symbolic link, a directory or anything else there is not
// touched and the copy is erased: false. True when the copy is in place.
bool PlaceDescription(const Text& copy, const Text& target);
// The files deep mode spares, by exact name: the board's description files, and any whose last
// part ends in .NFO, .DIZ or .INI (a release note, another board's description, a program's
// settings, which deleting would break), in any case. INFO.TXT, BBSINFO.TXT and MINING.TXT are
// weighed as every other member is.
bool IsDescriptionFile(std::string_view name);

// The printable share of a file's first 64000 bytes, 0 to 100, and the file erased. Bytes 0x20
// to 0x7E are printable, CR and LF are not counted at all, every other byte counts as not
// printable. An empty file, or one whose first 64000 bytes are all CR and LF, has the share
// 100. A copy that can't be opened, read or erased stops the program with a run-time error
// at MeasureText; a read-only copy has the attribute taken off before it is erased.
int MeasureText(const Text& path);
// Erases a copy the passes made, the read-only attribute taken off first when the erase is
// refused for it (the LZH engine gives copies their stored attributes). 0 or the DOS error.
uint16_t EraseCopy(const Text& path);
// Whether anything answers to the name: a file or a directory found the DOS way (another case,
// the same 8.3 form), or a symbolic link of exactly that name, dangling or not, which the DOS
// lookup does not see. A copy is made only where nothing does.
bool NameTaken(const Text& path);
// The same count over bytes in memory.
int PrintableShare(const uint8_t* data, uint32_t n);
// Test hook: the deep pass weighs every member from a copy it extracts into its scratch
// directory, reads back and erases (true), as it weighs the names a sink does not take ("."
// and "..", a name with a NUL byte), instead of from the decoder's output (false, the default).
void DeepWeighOnDiskForTests(bool onDisk);

// Adds the line and CR LF at the end of the log file (created when missing). A 0x1A as the
// file's last byte (an editor's end mark) is written over, so the line is part of the text.
// Failures stop the program with a run-time error at AppendLog. Runs of other nodes may append
// to the same file at the same moment: each append holds an exclusive lock (flock) on it from
// the look at its last byte to the write, waiting at most 10 seconds for another's (then it
// writes all the same), and writes the line with its CR LF in one write.
void AppendLog(const Text& logPath, const Text& line);

// Why a file the passes keep writing into (the log, the learned signatures, the advertisement
// copy) is refused: empty when it is a regular file of one name, missing, or a read-only file
// or a directory (refused as ever, "access denied (a directory, not a file)"); otherwise the
// line that names it as the host sees it and says what it is ("/srv/bbs/WORK/QUILLET.LOG: a
// symbolic link, not a file of its own; nothing is written to it").
std::string NotOwnFileNote(const Text& path);

// The log line: "! " (deleted) or "? " (logged only, or not deleted), the upload's file name
// padded to 12, a space, the member's whole stored name padded to 12, a space, the share and
// "% Ascii"; control bytes of the names written as "?".
Text DeepLogLine(bool deleted, const Text& uploadPath, const Text& memberName, int share);

enum class DeepOutcome {
  Deleted,
  NotDeleted,
  Logged,
  NameTaken,
  WeighLimit,
  Overlapped,
  NotPlaced
};
// The caller's line, 72 characters: "[NAME        ] .... [ 97% ASCII, DELETED!]", "[ 97% ASCII,
// NOT DELETED!]", "[ 97% ASCII, LOGGED!]", or, with no share, "[NAME TAKEN, NOT WEIGHED!]",
// "[WEIGH LIMIT, NOT WEIGHED!]" and "[OVERLAPPED, NOT WEIGHED!]" (the name then the upload's),
// and "[NAME TAKEN, NOT PLACED!]" for a description file that could not be placed.
Text DeepResultLine(DeepOutcome outcome, const Text& memberName, int share);

// The log line of a weighing that ended unfinished: "? ", the upload's file name padded to 12,
// a space, the member's name padded to 12 (the first one not weighed; none for an upload
// whose members overlap), a space and the reason: "weigh limit of N bytes reached, nothing
// deleted" or "members overlap, nothing weighed"; control bytes of the names as "?".
Text DeepStopLogLine(DeepOutcome outcome, const Text& uploadPath, const Text& memberName,
                     uint64_t limit);

// A fresh, empty directory of the passes' own below parent ("" for the current directory), the
// first of QUILLET.000 to QUILLET.999 that does not exist; empty when none can be made. Its
// path, with parent's drive and directories.
// The directory carries a marker of the run (the host layer's DosMkRunDir), and directories of
// that name pattern whose run is gone (killed) are removed from parent first.
Text MakeScratchDirectory(const Text& parent);
// A scratch directory's name: QUILLET. and three digits, in capitals.
bool IsScratchName(std::string_view name);

// "** ERROR ** Work-directory doesn't exist" on the local screen, the directory looked for on the
// line after it (ShowDirectoryNote), and exit code 100.
[[noreturn]] void RefuseWorkDirectory(const Text& dir);

// The current drive and its directory, and the current directory of the drive of a path about
// to be changed into, when that is another drive: what a change of directory would move.
struct DirState {
  uint8_t drive = 0;
  Text here;        // the current directory, with its drive
  bool other = false;
  Text otherDrive;  // "E:"
  Text otherDir;    // E:'s current directory, without drive and leading backslash
};
DirState SaveDirs(const Text& target);
void RestoreDirs(const DirState& st);

// True when the current directory can be changed into dir. The current drive, its current
// directory and the current directory of dir's own drive are given back afterwards.
bool DirExists(const Text& dir);
// Drops one trailing backslash (StripTrailingBackslash), makes the path's drive the current
// drive when it starts with a drive letter and a colon, and changes into the directory. A
// failure is ignored.
void ChangeDir(const Text& dir);
// The text without its one trailing backslash when it is longer than one character and the
// backslash does not follow a colon (C:\ and \ stay).
Text StripTrailingBackslash(const Text& t);
