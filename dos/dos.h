// DOS services over POSIX: the one layer of the system that touches the host.
//
// Paths are DOS paths: an optional drive letter and colon, "\" or "/" as separators, names
// matched without regard to case (exact name first, then a case-insensitive match, then the one
// entry whose 8.3 form equals the 8.3 form of the name asked for). Drive letter L maps to the
// host directory named by the environment variable DOSDRIVE_<L>; an unmapped C: is the host
// root, any other unmapped letter is an invalid drive (15). The layer keeps DOS's own state: a
// current drive and a current directory per drive. It never changes the process's working
// directory.
//
// Every operation returns a DOS error number (0 on success); nothing throws.
//
// Threads: one upload per thread. What DOS kept per program the layer keeps per thread, so that
// two threads work two uploads side by side as two processes would:
// - per thread: the drives (the DOSDRIVE_<L> mappings, read when the thread first uses the
//   layer, and those DosMapFreeDrive makes in it), the current drive and the current directory
//   of each drive; the directory cache (its listings, its change events, its test hooks); the
//   heap budget and its count (a block goes back through the thread that took it); the count
//   of bytes written and the full-disk hook; the locks on uploads (held for the process, as
//   flock holds them, but the thread's own: another thread asking for the same upload waits as
//   another process would). A directory that is another thread's current one may be removed,
//   as another process's may.
// - per process, shared and guarded: the umask (read, never changed); the exit filter; the stop
//   signals and their holds (a signal asks every thread to stop); the console (one screen; the
//   keyboard is read by one thread at a time).
// A second thread sets up nothing: it starts as the program started, on the drive that holds
// the process's working directory, and changes directory (DosChangeDir) to its own work. The
// environment is read, not written: set DOSDRIVE_<L> before the threads that use it start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/text.h"

// The one rule for a separator in a DOS path: a backslash, or a slash (DOS takes either).
inline bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

// DOS error numbers, and the run-time's I/O numbers above 99. Plain constants (not an enum),
// so that they mix with uint16_t results without conversion warnings.
inline constexpr uint16_t kDosOk = 0;
inline constexpr uint16_t kDosFileNotFound = 2;
inline constexpr uint16_t kDosPathNotFound = 3;
inline constexpr uint16_t kDosTooManyOpenFiles = 4;
inline constexpr uint16_t kDosAccessDenied = 5;
inline constexpr uint16_t kDosInvalidHandle = 6;
inline constexpr uint16_t kDosOutOfMemory = 8;
inline constexpr uint16_t kDosInvalidDrive = 15;
inline constexpr uint16_t kDosCurrentDirectory = 16;  // removing a drive's current directory
inline constexpr uint16_t kDosNotSameDevice = 17;     // renaming across drives
inline constexpr uint16_t kDosNoMoreFiles = 18;
inline constexpr uint16_t kDosReadPastEnd = 100;
inline constexpr uint16_t kDosWriteFault = 101;
inline constexpr uint16_t kDosFileNotOpen = 103;
inline constexpr uint16_t kDosInvalidNumber = 106;
inline constexpr uint16_t kDosDriveNotReady = 152;

// File attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrAnyFile = 0x3F;

enum class DosMode : uint8_t { ReadOnly, WriteOnly, ReadWrite };

struct DosWeighing;

// An open file. Plain data: copying it copies the handle (as a Pascal file variable would).
struct DosFile {
  int fd = -1;
  // DOS stamps the time given by DosSetFTime when the file is closed, so that writes before
  // the close do not overwrite it.
  bool timePending = false;
  uint32_t pendingTime = 0;
  // A sink (DosOpenSink): writes are counted and dropped, the time stamp is not kept.
  bool sink = false;
  // A weighing sink's record (DosOpenHeadSink): what it keeps of the bytes written.
  DosWeighing* weighing = nullptr;
  bool IsOpen() const { return fd >= 0; }
};

// Maps a host errno to the DOS error number; the one table of the layer.
uint16_t DosErrorFromErrno(int err);

// --- Files -------------------------------------------------------------------------------

// Opens an existing file. A read-only file (no write permission bits) opened for writing gives
// 5, also for root; a directory gives 5.
uint16_t DosOpen(DosFile& f, const Text& path, DosMode mode = DosMode::ReadWrite);
// The same for a file that has to be a regular one (an archive): anything else (a named pipe, a
// device, a socket) gives 5, and the open never waits for a pipe's writer, nor does a read.
uint16_t DosOpenRegular(DosFile& f, const Text& path, DosMode mode = DosMode::ReadWrite);
// Creates the file, or truncates an existing one, open for reading and writing. A new file is
// created under the name as given; an existing one (found the DOS way) is reused.
uint16_t DosCreate(DosFile& f, const Text& path);
// Creates a new file, open for reading and writing; never opens anything already there. Any
// entry that answers to the name (found the DOS way, or a symbolic link, dangling or not)
// gives 5, so nothing is ever written through a link or into another file. mode: the host's
// permission bits asked for (the process's umask still applies).
uint16_t DosCreateNew(DosFile& f, const Text& path, uint32_t mode = 0666);
// Opens a sink for writing: the host's null device (one descriptor, opened once for every sink
// of the process, so that opening, writing and closing a sink costs no system call). What is
// written counts in DosBytesWritten as any write does and lands nowhere; DosSetFTime on it is
// taken and not kept. An extraction into a sink decodes and checks a member without a byte on
// the disk.
uint16_t DosOpenSink(DosFile& f);
// What a weighing sink keeps of the bytes written into it, so that a member is weighed from
// the decoder's own output, never from a file: the first cap bytes in head, the count of every
// byte, and each piece written, in order, given to tap (a running checksum) when one is set.
// The sink stands for a file of the name given: an erase of that name (an extraction that
// found its output is not the member's) marks the bytes erased, and attributes set on it are
// taken and not kept; neither touches the host.
struct DosWeighing {
  uint8_t* head = nullptr;
  uint32_t cap = 0;
  Text name;
  void (*tap)(void* ctx, const uint8_t* bytes, uint32_t n) = nullptr;
  void* tapCtx = nullptr;
  // Filled in by the sink.
  bool opened = false;  // a sink was opened for it: the copy was made
  bool erased = false;  // its name was erased since: the copy is gone
  uint32_t kept = 0;    // bytes in head, at most cap
  uint64_t count = 0;   // every byte written
};
// Opens a sink (as DosOpenSink) that keeps into w.
uint16_t DosOpenHeadSink(DosFile& f, DosWeighing* w);
// While w is set (nullptr: none), every sink the calling thread opens (DosOpenSink) keeps
// into w, and w's name is the sink's (DosErase, DosSetAttr): an engine that opens its own
// sink is weighed unchanged. Set around one extraction; costs no system call.
void DosWeighSinks(DosWeighing* w);
// Opens a file the program keeps writing into (a log, a list it grows, a copy it leaves for
// the board), for reading and writing at its start: the regular file the name gives, when it
// has that one name and is not reached through a symbolic link at its last part; or, when
// nothing answers to the name, a new file (0666 less the umask). Anything else gives 5 and
// nothing is opened or written: a symbolic link (dangling or not), a file with a second name
// (a hard link, whose other name would see the writes), a directory, a pipe, a device, a
// read-only file. DosEntryWords says which.
uint16_t DosOpenOwn(DosFile& f, const Text& path);
// What answers to the name on the host, its last part not followed, in the words of a refusal:
// "a symbolic link", "a file with 2 names (a hard link)", "a directory", "a named pipe", "a
// device", "a socket", "a read-only file", "a regular file" (one name, writable), "nothing".
std::string DosEntryWords(const Text& path);
// Whether the name gives a regular file itself, not a symbolic link, pipe, device or directory
// (any number of names); true when nothing answers to it. An upload is looked at only when it is.
bool DosRegularOrMissing(const Text& path);

// A small text file of the sysop's (a start-up file, a drop file, a keyword list) read whole
// by its host path: opened non-blocking (a named pipe of the name never holds the run) and
// only when it is a regular file, read to its end, at most maxBytes. What went wrong, when
// something did: DosSmallFile::Failed with *why (the host's words, or "a directory, not a
// file" / "not a file"; *missing when nothing has the name), or DosSmallFile::TooLarge.
enum class DosSmallFile { Read, Failed, TooLarge };
DosSmallFile DosReadSmallHostFile(const std::string& hostPath, size_t maxBytes, std::string* bytes,
                                  std::string* why, bool* missing = nullptr);
// Reads up to n bytes; *got is the count read. Fewer bytes at the end of the file is no error.
uint16_t DosRead(DosFile& f, void* buf, uint32_t n, uint32_t* got);
// Writes n bytes; *put (optional) is the count written. A short write (full disk) gives 101.
uint16_t DosWrite(DosFile& f, const void* buf, uint32_t n, uint32_t* put = nullptr);
// Absolute seek; seeking past the end is allowed and a later write fills the gap with zeros.
uint16_t DosSeek(DosFile& f, uint32_t pos);
// Seek relative to the current position.
uint16_t DosSeekBy(DosFile& f, int32_t delta);
uint16_t DosTell(DosFile& f, uint32_t* pos);
uint16_t DosFileSize(DosFile& f, uint32_t* size);
// Cuts the file off at the current position.
uint16_t DosTruncate(DosFile& f);
// Copies n bytes from from's position to to's position; both positions advance. The host
// copies inside the kernel where it can (no bytes pass through the program), else through a
// buffer. *copied is the count copied: fewer than n when from ends first, which is no error
// (as with DosRead). A short write gives 101, as DosWrite does.
uint16_t DosCopyRange(DosFile& from, DosFile& to, uint32_t n, uint32_t* copied);
// Closes the file (applying a pending time stamp); closing a closed file gives 103.
uint16_t DosClose(DosFile& f);
// DOS packed time stamp: date in the high 16 bits, time in the low 16 bits, local time.
uint16_t DosGetFTime(DosFile& f, uint32_t* stamp);
uint16_t DosSetFTime(DosFile& f, uint32_t stamp);

// --- Names -------------------------------------------------------------------------------

// Erasing a read-only file gives 5; a missing one 2.
uint16_t DosErase(const Text& path);
// Never replaces an existing file: 5 when the target exists.
uint16_t DosRename(const Text& from, const Text& to);
// Attributes: read-only is a file without write permission bits; every regular file carries
// the archive bit; directories 0x10; nothing is hidden or system.
uint16_t DosGetAttr(const Text& path, uint8_t* attr);
// Only the read-only bit has an effect on the host.
uint16_t DosSetAttr(const Text& path, uint8_t attr);
uint16_t DosMkDir(const Text& path);
uint16_t DosRmDir(const Text& path);

// Directory search over 8.3 masks. The found name is the entry's 8.3 form in capitals, as DOS
// shows it, each form once: where several host entries have one form, the record is that of
// the entry the form opens (see README, "Directory search"). Volume labels are never found;
// hidden and system files do not exist on the host, so the attribute mask decides only whether
// directories are found too.
struct DosSearchRec {
  Text name;
  uint8_t attr = 0;
  uint32_t time = 0;  // DOS packed stamp, date high
  uint32_t size = 0;
  // The layer's own: the matches of FindFirst, handed out one by one.
  struct Found {
    Text name;
    uint8_t attr;
    uint32_t time;
    uint32_t size;
  };
  std::vector<Found> found;
  size_t next = 0;
};
// 2 (or 3 for a bad directory) when nothing matches; FindNext gives 18 at the end.
uint16_t DosFindFirst(const Text& mask, uint8_t attr, DosSearchRec& rec);
// The same search giving every host entry that matches, each under its 8.3 form, also where
// several have one form (DosFindFirst gives that form once, as the entry it opens): what tells
// whether a DOS name stands for one host file alone. FindNext goes on with it.
uint16_t DosFindEveryEntry(const Text& mask, uint8_t attr, DosSearchRec& rec);
uint16_t DosFindNext(DosSearchRec& rec);

// --- Drives and directories ----------------------------------------------------------------

// Current drive, 0 for A:.
uint8_t DosGetDrive();
// 15 when the drive is neither mapped nor C:.
uint16_t DosSetDrive(uint8_t drive);
// Current directory of a drive (0 the current drive, 1 A:, ...), as DOS function 47h gives
// it: without the drive and without a leading backslash ("" at the root).
uint16_t DosGetCurDir(uint8_t drive, Text* dir);
// The current directory of the current drive as a full path with its drive: "C:\BBS\WORK".
Text DosFullCurDir();
// Changes the current directory of the path's drive (the current drive when none is given),
// as DOS function 3Bh does: the current drive itself does not change. 3 when it is missing.
uint16_t DosChDir(const Text& path);
// Pascal's ChDir: the path's drive becomes the current drive too (a drive letter and a colon,
// or the drive that holds a host path).
uint16_t DosChangeDir(const Text& path);

// The host path a DOS path stands for. For a missing last component (a file to create) the
// name is appended as given. Gives the DOS error when a directory on the way is missing (3) or
// the drive is invalid (15).
//
// A rooted path without a drive letter ("\BBS\CONFIG.1", "/srv/bbs/CONFIG.1") is a host path
// when the path itself, or the path without its last name, is an existing host directory other
// than the host root, spelt as on the host ("\" read as "/"): it is then that host directory,
// on the drive that holds it (the longest mapping; an unmapped C: is the host root). Any other
// rooted path starts at the root of the current drive, as on DOS.
uint16_t DosHostPath(const Text& path, std::string* host);

// Maps a drive letter that neither DOSDRIVE_<L> nor C: holds to an existing host directory,
// for the rest of the run (of the calling thread), so that a file in a directory of any length
// has a short DOS path ("Z:\\coolgame-v1.2.zip"). The last free letter from Z: down to D: is
// taken; *letter is it.
// 3 when hostDir is no directory, 15 when every letter is taken.
uint16_t DosMapFreeDrive(const std::string& hostDir, char* letter);

// Test hook: forgets the calling thread's drive state, so that its next call reads DOSDRIVE_<L>
// and the working directory again (as at program start). Nothing else is reset.
void DosResetForTests();

// --- Clock and environment --------------------------------------------------------------------

struct DosDateTime {
  uint16_t year;
  uint8_t month, day, dayOfWeek;
  uint8_t hour, minute, second, hundredths;
};
DosDateTime DosNow();
uint32_t DosPackTime(const DosDateTime& t);
DosDateTime DosUnpackTime(uint32_t stamp);
// The DOS stamp, in local time, of a moment given as seconds since 1970-01-01 UTC (as archive
// formats of Unix descent store it); clamped as a file's stamp is.
uint32_t DosStampOfUnixTime(int64_t seconds);
// The value of an environment variable, cut to 255 bytes; empty when unset.
Text DosGetEnv(const char* name);

// --- Memory ---------------------------------------------------------------------------------

// The heap: allocations draw on a budget kept by the layer for each thread (large by default),
// so that a shortage can be made real in tests. A failed allocation returns nullptr. A block is
// given back by the thread that took it.
void* DosGetMem(size_t n);
void DosFreeMem(void* p, size_t n);
// Free bytes left in the budget, and the largest block that can be had (the same here).
size_t DosMemAvail();
size_t DosMaxAvail();
// Bytes currently allocated (by the calling thread), for leak checks.
size_t DosHeapInUse();
// Test hooks, for the calling thread: the budget in bytes (0 = the default); the n-th
// allocation from now fails (1 = the next one; 0 = none).
void DosSetHeapBudget(size_t bytes);
void DosFailNthAlloc(uint32_t n);

// Test hook for a full disk: after this many more bytes written (to any file, by the calling
// thread), every write of that thread comes up short with 101. A negative value switches it off.
void DosFailWritesAfter(long long bytes);

// Every byte the calling thread has written through DosWrite since it started (to any file;
// kernel copies of DosCopyRange included): what a step wrote is the difference, whatever became
// of the file afterwards (an extraction that fails erases its output).
uint64_t DosBytesWritten();

// --- Durable replacement, owner and mode, and the lock on an upload -------------------------
//
// What a rewrite needs beyond DOS: a file and the directory entry naming it flushed to the
// disk, a rename that replaces its target in one step (DOS renames never replace; the host's
// rename does, atomically), the old file's owner and mode for the new one, and an exclusive
// lock that keeps other processes off one upload for the length of a run.

// DOS's "sharing violation": the file is in use by another process (here: another holds its
// lock past the wait).
inline constexpr uint16_t kDosSharingViolation = 32;

// Flushes the file's data and its own metadata to the disk.
uint16_t DosFlush(DosFile& f);
// Flushes the directory that holds path (the path's last part need not exist), so that a name
// given or taken there survives a power cut. A file system that cannot flush a directory
// counts as done.
uint16_t DosFlushDirectory(const Text& path);

// What a name stands for on the host, a symbolic link at its last part not followed: nothing,
// a regular file, or anything else (a link, dangling or not, a directory, a device).
enum class DosEntry : uint8_t { None, File, Other };
DosEntry DosEntryKind(const Text& path);

// Renames from, which must still be the file f, to to, replacing what to names in one step:
// at every moment to names either its old file or f. 5 when from is no longer f's file or to
// names something other than a regular file; 17 across drives.
uint16_t DosReplaceWith(DosFile& f, const Text& from, const Text& to);
// Erases path only while it is still the file f (5 when another file has taken the name).
uint16_t DosEraseOwn(DosFile& f, const Text& path);

// Gives to the owner, group and permission bits of from, as far as the host allows: a process
// that may not give a file away (not root) keeps itself as owner, and the old group when it is
// a member of it. Set-user-ID and set-group-ID bits are kept only with the owner and group
// they belong to.
uint16_t DosCopyOwnerAndMode(DosFile& from, DosFile& to);

// Takes an exclusive lock on the file at path for the rest of the process (or until it is
// dropped), waiting up to waitMs while another process holds it. The lock is on the file
// itself, not on its name: after locking, the name is checked to still be that file, and the
// lock is taken again when it is not. A missing path locks the first of the standIns that
// exists instead (the file that will take the name back). 0 when locked, also when nothing is
// there to lock (no regular file) and on a file system without locks; 32 when another process
// (or another thread of this one: another upload) held it for the whole wait; else the host's
// error.
uint16_t DosLockUpload(const Text& path, const Text* standIns, int standInCount, uint32_t waitMs);
// Whether the calling thread holds a lock on f's file; how many locks it holds. (Each lock is
// the thread's that took it, for its upload; the functions below act on the thread's own.)
bool DosLockHeld(DosFile& f);
int DosLocksHeld();
// Locks f's file too, without waiting (32 when another process holds it). The lock stays when
// f is closed.
uint16_t DosLockAlso(DosFile& f);
// Releases the lock on f's file, if this process holds one.
void DosLockDrop(DosFile& f);
// Releases every lock on a file that no name refers to any more (replaced or erased): the lock
// goes with the upload, not with the old file.
void DosLockDropUnnamed();
// Test hook: releases every lock this process holds, in every thread.
void DosUnlockAllForTests();

// --- Directories of a run's own ----------------------------------------------------------------
//
// Scratch space a run makes beside the board's files (in a work directory that every node may
// share) and removes again; a run that is killed leaves its directory behind, and a later run
// removes it once it is sure the run that made it is gone.

// A new directory, as DosMkDir makes it, with a marker of the run inside: a file QUILLET:RUN
// (a name no archive member's copy can take, since a colon ends a DOS directory part) holding
// "quillet-run", the host's name, the process-number space, the process number and its start
// time.
uint16_t DosMkRunDir(const Text& path);
// Removes such a directory with everything still in it (a link in it as a name, never what it
// leads to). 16 while it is some drive's current directory; 3 when it is no directory.
uint16_t DosRmRunDir(const Text& path);
// Removes the directories in parent (the current directory for "") whose name ours accepts and
// whose marker names a run of this host and process-number space that is gone: no process of
// that number, or one started at another time. Nothing else is touched: an entry without the
// marker, a link of such a name, a run that is alive or of another machine. Gives the count.
int DosRemoveAbandonedRunDirs(const Text& parent, bool (*ours)(std::string_view name));

// What ties a leftover of a rewrite to its upload: a file's size, modification time and
// identity on the host (device and inode), as lstat gives them.
struct DosFileFacts {
  uint64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
};
// The facts of f's file.
uint16_t DosFactsOf(DosFile& f, DosFileFacts* facts);
// The facts of the directory that holds path (its last part need not exist).
uint16_t DosDirectoryFacts(const Text& path, DosFileFacts* facts);
// Reads up to n bytes at pos without moving f's position.
uint16_t DosReadAt(DosFile& f, uint64_t pos, void* buf, uint32_t n, uint32_t* got);
// For names of the program's own that only the host sees (a rewrite's temporary files): the
// last part of path is taken exactly as given, never as another spelling or 8.3 form that
// answers to it. What the name stands for (as DosEntryKind), and a new file created under it
// (as DosCreateNew: nothing already there is ever opened).
DosEntry DosEntryKindExact(const Text& path);
uint16_t DosCreateNewExact(DosFile& f, const Text& path, uint32_t mode);
// The names in the directory that holds path (its last part need not exist) that begin with
// prefix, exactly as the host spells them, sorted. The directory is read afresh.
uint16_t DosNamesBeginningWith(const Text& path, std::string_view prefix,
                               std::vector<std::string>* names);

// --- Stop requests --------------------------------------------------------------------------
//
// DOS's Ctrl-Break on the host. A signal that asks the run to end (SIGTERM, SIGINT, SIGHUP)
// while the program holds stops (a rewrite under way, a pass with scratch files) only notes
// itself: the holder gives up at its next safe point, cleans up, and the program ends there
// (DosStopSignal says why). At any other moment the run ends at once, as the signal would have
// ended it, after a line on the local screen ("** ERROR ** Run stopped by SIGTERM").

// From now on SIGTERM, SIGINT and SIGHUP are handled so, each unless the process ignores it (as
// nohup makes it): the handling they had until now (the door's, which gives the serial port
// back, or the default) is what ends the run at once. Calls under way when a noted signal comes
// are restarted (SA_RESTART): nothing of the host layer sees an interruption. Call it after the
// door has set up its own handling.
void DosCatchStopSignals();
// Holds a stop request (noted, not acted on) until the matching release; holds nest.
void DosHoldStops(bool hold);
// The signal that asked the run to stop; 0 while none has.
int DosStopSignal();
// Test hook: as if sig had come (0 takes the request back).
void DosRequestStopForTests(int sig);

// --- Run-time errors ----------------------------------------------------------------------

// Every stop of the program's own (a run-time error below, and the main program's fatal
// refusals with exit code 100) ends through DosExit. A run that promises its caller other exit
// codes installs a filter that turns the code into its own (and may say more on standard
// error); by default the code is the exit code.
void DosSetExitFilter(int (*filter)(int code));
[[noreturn]] void DosExit(int code);

// Stops the program as the run-time library did on a failed file operation of its own:
// "Runtime error <code> at <place>." on the local screen, exit code <code>.
[[noreturn]] void DosRunError(uint16_t code, const char* place);
// The same report and exit, with a second line on the local screen that says what to fix: the
// file as the host sees it (DosPathNote) and what the number means for it.
[[noreturn]] void DosRunError(uint16_t code, const char* place, const Text& path);
// The same report and exit, with the caller's own second line (a setting to change).
[[noreturn]] void DosRunErrorNote(uint16_t code, const char* place, std::string_view note);

// A DOS error number in words ("file not found", "access denied").
const char* DosErrorWords(uint16_t code);
// The host path of a DOS path (as DosHostPath gives it), or the path as given when it leads
// nowhere on the host.
std::string DosHostPathText(const Text& path);
// Where a DOS path leads on the host and what the error number means there: the host path in
// the host's own case (a missing last name as given), a directory that is missing on the way,
// or a drive that is not mapped, e.g. "/srv/bbs/NODE1/quillet.1: file not found".
std::string DosPathNote(uint16_t code, const Text& path);

// For a rooted path without a drive letter that is a host path (see DosHostPath): the same
// path with the drive that holds it, from that drive's root, in the host's names
// ("/srv/bbs/up/GAME.ZIP" is "D:\\up\\GAME.ZIP" when D: is /srv/bbs). False for any other path
// (which depends on the current drive or has its letter), or when the result would be longer
// than a text.
bool DosDrivePath(const Text& path, Text* withDrive);
