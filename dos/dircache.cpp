// The directory cache: what the layer read of a host directory, kept for the next operation in
// it, so that N names found or created in one directory cost one reading of it, not N.
//
// A listing answers only while it is known to be the directory's, kept one of two ways:
// - By change events (inotify). The watch is set on the very directory that is read (through
//   the descriptor it is read from) before it is read, and every event the kernel has queued is
//   applied before a listing answers. The kernel queues an event before the call that made the
//   change returns, so a change made before an operation started, by any process on this host,
//   is seen by that operation. Creates and moves into the directory add a name, erases remove
//   one; a name moved away is looked at again, since an exchange of two names (RENAME_EXCHANGE)
//   is told as two moves away and two moves in and leaves both names in place. A lost event (the
//   kernel's queue overflowing) or a change of the directory's stamp that no event accounts for
//   has the directory read again. The watch pins the directory, so its inode number cannot come
//   back for another directory before the kernel's notice that the watch is gone (read before a
//   listing is looked up by that number) has been applied.
// - By the stamp alone, where no watch can be had (the watch limit reached, no /proc): the
//   directory's device, inode, modification and change times (nanoseconds) must be as read,
//   and its change time must have been at least kOldEnough seconds before the clock when it was
//   read. A file system stamps a change with a coarse clock (a few milliseconds here, a second
//   or FAT's two elsewhere), so a change in the tick of the stamp read would leave it as it was;
//   a change well past that tick cannot. A directory changed lately is read by every operation.
// Directories on file systems where this host may not see every change (network and cluster
// file systems, FUSE, anything not known to be local) are never kept: each operation that
// needs one reads it once.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dos/internal.h"

namespace dosimpl {

namespace {

// --- The names of one directory -----------------------------------------------------------

thread_local uint64_t tSeed = 0;  // per thread, so that names cannot be picked to collide

// The 64-bit finaliser of MurmurHash3: every bit of the input moves about half of the output.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

uint64_t UpperHash(std::string_view s) {
  uint64_t h = tSeed ^ 0xcbf29ce484222325ULL;
  for (unsigned char c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    h = (h ^ c) * 0x100000001b3ULL;
  }
  return Mix(h);
}

constexpr uint32_t kEmpty = UINT32_MAX;     // a slot never used
constexpr uint32_t kGone = UINT32_MAX - 1;  // a slot whose name was removed

// The names, and two indexes on them. By upper-case spelling: every entry, so that the names
// differing only in case are found together. By 8.3 form: only the long names (those whose 8.3
// form is not their own spelling in capitals), each form with a count and the XOR of its
// entries, so that the one entry of a form is known without walking the others, also when
// thousands of long names share one form. A name that is its own 8.3 form (most names a DOS
// program makes) is found under that form through the first index.
struct NameSet {
  // Each entry is its length (two bytes, low first), a live flag and its bytes; an entry is
  // named by the offset of its record.
  std::string pool;
  std::vector<uint32_t> byUpper;  // open addressing: entries, kEmpty, kGone
  uint32_t upperUsed = 0;         // slots of byUpper not kEmpty
  struct Form {
    char key[12];  // the 8.3 form, padded with NULs (no host name holds one)
    uint32_t count;
    uint32_t xorEntry;
  };
  std::vector<Form> forms;
  std::vector<uint32_t> byForm;  // open addressing: indices into forms, kEmpty
  uint32_t live = 0, removed = 0;

  std::string_view Name(uint32_t e) const {
    const size_t lo = static_cast<unsigned char>(pool[e]);
    const size_t hi = static_cast<unsigned char>(pool[e + 1]);
    const size_t n = lo | hi << 8;
    return std::string_view(pool.data() + e + 3, n);
  }
  bool Live(uint32_t e) const { return pool[e + 2] != 0; }
  size_t RecordSize(uint32_t e) const { return 3 + Name(e).size(); }
};

size_t SlotsFor(size_t n) {
  size_t s = 16;
  while (s < n * 2) s *= 2;
  return s;
}

// The 8.3 form of a name as a key; false when the name is its own 8.3 form (nothing cut).
bool LongFormKey(std::string_view name, char key[12]) {
  std::memset(key, 0, 12);
  return ShortFormInto(name, key) != name.size();
}

uint32_t FormHash(const char* key) {
  return static_cast<uint32_t>(UpperHash(std::string_view(key, 12)));
}

void IndexUpper(NameSet& s, uint32_t e) {
  size_t mask = s.byUpper.size() - 1;
  for (size_t i = UpperHash(s.Name(e)) & mask;; i = (i + 1) & mask) {
    if (s.byUpper[i] == kEmpty || s.byUpper[i] == kGone) {
      if (s.byUpper[i] == kEmpty) ++s.upperUsed;
      s.byUpper[i] = e;
      return;
    }
  }
}

void RehashUpper(NameSet& s, size_t slots) {
  s.byUpper.assign(slots, kEmpty);
  s.upperUsed = 0;
  for (uint32_t e = 0; e < s.pool.size(); e += static_cast<uint32_t>(s.RecordSize(e)))
    if (s.Live(e)) IndexUpper(s, e);
}

void IndexForm(NameSet& s, uint32_t f) {
  size_t mask = s.byForm.size() - 1;
  size_t i = FormHash(s.forms[f].key) & mask;
  while (s.byForm[i] != kEmpty) i = (i + 1) & mask;
  s.byForm[i] = f;
}

// The index into forms of this 8.3 form, or kEmpty.
uint32_t FindForm(const NameSet& s, const char key[12]) {
  if (s.byForm.empty()) return kEmpty;
  size_t mask = s.byForm.size() - 1;
  for (size_t i = FormHash(key) & mask; s.byForm[i] != kEmpty; i = (i + 1) & mask)
    if (std::memcmp(s.forms[s.byForm[i]].key, key, 12) == 0) return s.byForm[i];
  return kEmpty;
}

// The slot of byUpper holding the live entry spelt exactly so, or kEmpty.
size_t FindExactSlot(const NameSet& s, std::string_view name) {
  if (s.byUpper.empty()) return kEmpty;
  size_t mask = s.byUpper.size() - 1;
  for (size_t i = UpperHash(name) & mask; s.byUpper[i] != kEmpty; i = (i + 1) & mask)
    if (s.byUpper[i] != kGone && s.Name(s.byUpper[i]) == name) return i;
  return kEmpty;
}

void Add(NameSet& s, std::string_view name) {
  if (name.size() > 0xFFFF || FindExactSlot(s, name) != kEmpty) return;
  const uint32_t e = static_cast<uint32_t>(s.pool.size());
  s.pool += static_cast<char>(name.size() & 0xFF);
  s.pool += static_cast<char>(name.size() >> 8);
  s.pool += '\1';
  s.pool += name;
  ++s.live;
  if ((s.upperUsed + 1) * 4 > s.byUpper.size() * 3)
    RehashUpper(s, SlotsFor(s.live));  // indexes the new entry too
  else
    IndexUpper(s, e);
  char key[12];
  if (!LongFormKey(name, key)) return;
  uint32_t f = FindForm(s, key);
  if (f == kEmpty) {
    f = static_cast<uint32_t>(s.forms.size());
    NameSet::Form form{};
    std::memcpy(form.key, key, 12);
    s.forms.push_back(form);
    if (s.forms.size() * 4 > s.byForm.size() * 3) {
      s.byForm.assign(SlotsFor(s.forms.size()), kEmpty);
      for (uint32_t i = 0; i < s.forms.size(); ++i) IndexForm(s, i);
    } else {
      IndexForm(s, f);
    }
  }
  ++s.forms[f].count;
  s.forms[f].xorEntry ^= e;
}

// Builds the set anew from its live names, with no room to spare.
void Compact(NameSet& s) {
  NameSet fresh;
  fresh.pool.reserve(s.pool.size());
  for (uint32_t r = 0; r < s.pool.size(); r += static_cast<uint32_t>(s.RecordSize(r)))
    if (s.Live(r)) Add(fresh, s.Name(r));
  fresh.pool.shrink_to_fit();
  fresh.forms.shrink_to_fit();
  s = std::move(fresh);
}

void Remove(NameSet& s, std::string_view name) {
  size_t slot = FindExactSlot(s, name);
  if (slot == kEmpty) return;
  const uint32_t e = s.byUpper[slot];
  s.byUpper[slot] = kGone;
  s.pool[e + 2] = 0;
  --s.live;
  ++s.removed;
  char key[12];
  if (LongFormKey(name, key)) {
    NameSet::Form& f = s.forms[FindForm(s, key)];
    --f.count;
    f.xorEntry ^= e;
  }
  // Mostly removed names (files made and erased one after the other): built anew, so that
  // memory follows what the directory holds.
  if (s.removed > 256 && s.removed > s.live) Compact(s);
}

// The entry that answers to name the DOS way once its exact spelling is not there.
bool Answer(const NameSet& s, std::string_view name, std::string_view* found) {
  if (s.byUpper.empty()) return false;
  const size_t mask = s.byUpper.size() - 1;
  // Every entry spelt as key but for case; *count of them, *first the smallest.
  auto anyCase = [&](std::string_view key, uint32_t* count, std::string_view* first) {
    *count = 0;
    for (size_t i = UpperHash(key) & mask; s.byUpper[i] != kEmpty; i = (i + 1) & mask) {
      if (s.byUpper[i] == kGone) continue;
      std::string_view n = s.Name(s.byUpper[i]);
      if (IEquals(n, key) && (++*count == 1 || n < *first)) *first = n;
    }
  };
  uint32_t count = 0;
  anyCase(name, &count, found);
  if (count) return true;
  // No other case of the name: the entry with the same 8.3 form, when it is the only one. (A
  // case-insensitive match has the same 8.3 form, so none is counted here.) The names that are
  // their own 8.3 form are the form in some case; the long ones are counted per form.
  char key[12];
  bool isLong = LongFormKey(name, key);
  std::string_view own;
  uint32_t owns = 0;
  if (isLong) anyCase(std::string_view(key, strnlen(key, 12)), &owns, &own);
  uint32_t f = FindForm(s, key);
  uint32_t longs = f == kEmpty ? 0 : s.forms[f].count;
  if (owns + longs != 1) return false;
  *found = owns ? own : s.Name(s.forms[f].xorEntry);
  return true;
}

// --- Listings of directories ---------------------------------------------------------------

struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {}, ctime {};  // the stamp last accepted
  int wd = -1;                         // the watch keeping it; -1: kept by the stamp
  bool valid = false;                  // false: to be read again before it answers
  bool eventsSince = false;            // events applied since the stamp was accepted
  bool stampOld = false;               // the stamp was old enough when read to be trusted
  std::vector<std::string> recheck;    // names moved away, to be looked at again
  // The changes this thread made in the directory since events were last applied (name, and
  // whether it is there now), for ListedAsMissing only; oursLost: more of them than kept.
  std::vector<std::pair<std::string, bool>> ours;
  bool oursLost = false;
  uint64_t used = 0;
  std::string path;  // the host path it was last found under
  NameSet names;
};

constexpr size_t kMaxKept = 16;               // directories kept at once
constexpr uint32_t kMaxKeptNames = 1u << 18;  // a larger directory is read for each operation
constexpr size_t kMaxRecheck = 64;
constexpr size_t kMaxOurs = 16;
constexpr time_t kOldEnough = 3;  // seconds; above the coarsest stamp (FAT's 2 s) and a tick
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// The calling thread's listings and its own queue of change events: each thread keeps its cache
// as a process of its own would, and sees another thread's changes as it sees another
// process's, through the events (or the stamps). The descriptor goes when the thread ends.
struct Cache {
  std::vector<std::unique_ptr<Listing>> kept;
  Listing scratch;  // a directory that is not kept, read for the operation at hand
  int events = -1;  // the inotify descriptor
  bool eventsTried = false;
  Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  ~Cache() {
    if (events >= 0) ::close(events);
  }
};

Cache& C() { return PerThread<Cache>::Get(); }

thread_local uint64_t tTick = 0, tReads = 0;
thread_local CacheMode tMode = CacheMode::Events;
thread_local int tClockAhead = 0;
thread_local bool tWholeSeconds = false;
thread_local bool tForked = false;

// Run in the child by the thread that forked: its cache is the one to start afresh.
void MarkForked() { tForked = true; }

// After a fork the child shares the parent's event queue: it must not read from it (the
// parent would lose those events) nor remove the parent's watches. It starts afresh.
void AfterFork() {
  if (!tForked) return;
  tForked = false;
  Cache& c = C();
  if (c.events >= 0) ::close(c.events);
  c.events = -1;
  c.eventsTried = false;
  c.kept.clear();
}

// Whether the child of a fork is told to start its cache afresh (registered once per process).
bool ForkHandled() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] { registered = pthread_atfork(nullptr, nullptr, MarkForked) == 0; });
  return registered;
}

int Events() {
  if (tMode != CacheMode::Events) return -1;
  Cache& c = C();
  if (!c.eventsTried) {
    c.eventsTried = true;
    c.events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (c.events >= 0 && !ForkHandled()) {
      ::close(c.events);
      c.events = -1;
    }
  }
  return c.events;
}

Listing* Known(dev_t dev, ino_t ino) {
  for (auto& l : C().kept)
    if (l->dev == dev && l->ino == ino) return l.get();
  return nullptr;
}

Listing* ByWatch(int wd) {
  for (auto& l : C().kept)
    if (l->wd == wd) return l.get();
  return nullptr;
}

void Forget(Listing* l, bool unwatch) {
  Cache& c = C();
  if (unwatch && l->wd >= 0 && c.events >= 0) inotify_rm_watch(c.events, l->wd);
  for (size_t i = 0; i < c.kept.size(); ++i)
    if (c.kept[i].get() == l) {
      c.kept.erase(c.kept.begin() + static_cast<long>(i));
      return;
    }
}

// No more events for this thread (the descriptor failed): listings kept by events are read
// again and from now on kept by their stamps.
void LoseEvents() {
  Cache& c = C();
  if (c.events >= 0) ::close(c.events);
  c.events = -1;
  for (auto& l : c.kept) {
    l->wd = -1;
    l->valid = false;
  }
}

void Apply(const struct inotify_event& ev) {
  if (ev.mask & IN_Q_OVERFLOW) {
    for (auto& l : C().kept)
      if (l->wd >= 0) l->valid = false;
    return;
  }
  Listing* l = ByWatch(ev.wd);
  if (!l) return;
  if (ev.mask & IN_IGNORED) {  // the directory is gone (or its file system unmounted)
    Forget(l, false);
    return;
  }
  if (!l->valid || ev.len == 0) return;
  std::string_view name(ev.name, strnlen(ev.name, ev.len));
  l->eventsSince = true;
  if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
    Add(l->names, name);
  } else if (ev.mask & IN_DELETE) {
    Remove(l->names, name);
  } else if (ev.mask & IN_MOVED_FROM) {
    Remove(l->names, name);
    if (l->recheck.size() < kMaxRecheck)
      l->recheck.emplace_back(name);
    else
      l->valid = false;
  }
}

// Applies every event queued so far: the changes of this thread among them.
void Drain() {
  Cache& c = C();
  for (auto& l : c.kept) {
    l->ours.clear();
    l->oursLost = false;
  }
  const int events = c.events;
  if (events < 0) return;
  alignas(struct inotify_event) char buf[16384];
  constexpr size_t kLargest = sizeof(struct inotify_event) + NAME_MAX + 1;
  for (;;) {
    ssize_t n = ::read(events, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      LoseEvents();
      return;
    }
    for (ssize_t i = 0; i < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + i);
      Apply(*ev);
      i += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
    }
    // A read that left room for the largest event emptied the queue.
    if (static_cast<size_t>(n) + kLargest <= sizeof buf) return;
  }
}

// File systems on which every change to a directory goes through this host's kernel (so that it
// raises the events, and stamps the change with this host's clock).
bool LocalFileSystem(int fd) {
  struct statfs sf;
  if (fstatfs(fd, &sf) != 0) return false;
  switch (static_cast<uint32_t>(sf.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0xCA451A4E:  // bcachefs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlayfs
    case 0x4D44:      // msdos, vfat
    case 0x2011BAB0:  // exfat
    case 0x7366746E:  // ntfs3
    case 0x5346544E:  // ntfs
    case 0x482B:      // hfsplus
    case 0x3434:      // nilfs2
    case 0x9660:      // iso9660
    case 0x73717368:  // squashfs
    case 0xE0F5E1E2:  // erofs
    case 0x15013346:  // udf
      return true;
    default:
      return false;
  }
}

// A stamp as kept: in nanoseconds, unless a test asks for a coarser file system.
struct timespec Kept(const struct timespec& t) {
  struct timespec k = t;
  if (tWholeSeconds) k.tv_nsec = 0;
  return k;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the directory at path into a listing: the one kept for the directory opened (made when
// there is none and it may be kept), else the scratch one. Null when it cannot be read (errno).
Listing* Read(const std::string& path) {
  Cache& c = C();
  if (tSeed == 0) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const uint64_t mixed = static_cast<uint64_t>(t.tv_nsec) ^
                           static_cast<uint64_t>(t.tv_sec) << 32 ^ reinterpret_cast<uintptr_t>(&c);
    tSeed = Mix(mixed) | 1;
  }
  // The clock before the stamp: any change after the stamp is read is stamped with this or a
  // later time.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += tClockAhead;
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return nullptr;
  }
  // The directory opened, which is the path's directory now even if another was there when
  // the caller looked.
  Listing* l = Known(st.st_dev, st.st_ino);
  if (!l && LocalFileSystem(fd)) {
    if (c.kept.size() >= kMaxKept) {
      Listing* oldest = c.kept.front().get();
      for (auto& k : c.kept)
        if (k->used < oldest->used) oldest = k.get();
      Forget(oldest, true);
    }
    c.kept.push_back(std::make_unique<Listing>());
    l = c.kept.back().get();
  }
  if (!l) l = &c.scratch;
  if (l != &c.scratch && l->wd < 0 && Events() >= 0) {
    // Set before the reading, so that every change the reading may miss raises an event.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int wd = inotify_add_watch(c.events, self.c_str(), kWatchMask);
    l->wd = wd >= 0 && !ByWatch(wd) ? wd : -1;
  }
  l->dev = st.st_dev;
  l->ino = st.st_ino;
  l->mtime = Kept(st.st_mtim);
  l->ctime = Kept(st.st_ctim);
  l->stampOld = st.st_ctim.tv_sec + kOldEnough < now.tv_sec ||
                (st.st_ctim.tv_sec + kOldEnough == now.tv_sec && st.st_ctim.tv_nsec <= now.tv_nsec);
  l->valid = true;
  l->eventsSince = false;
  l->recheck.clear();
  l->ours.clear();
  l->oursLost = false;
  l->names = NameSet();
  DIR* d = fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    l->valid = false;
    errno = e;
    return nullptr;
  }
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") Add(l->names, n);
  }
  // A reading cut short by an error answers this operation only.
  if (errno != 0) l->valid = false;
  closedir(d);
  l->names.pool.shrink_to_fit();
  l->names.forms.shrink_to_fit();
  ++tReads;
  if (l != &c.scratch && l->names.live > kMaxKeptNames) {
    std::swap(c.scratch.names, l->names);
    Forget(l, true);
    l = &c.scratch;
  }
  l->path = path;
  l->used = ++tTick;
  return l;
}

// Looks again at the names moved away since the last reading: an exchange left them in place.
// False when one cannot be told.
bool Recheck(Listing& l, const std::string& path) {
  for (const std::string& n : l.recheck) {
    struct stat st;
    if (lstat(JoinHost(path, n).c_str(), &st) == 0)
      Add(l.names, n);
    else if (errno != ENOENT)
      return false;
  }
  l.recheck.clear();
  return true;
}

// The listing of the directory at path (st: a stat of it taken before this call, so that the
// kernel's notice of a removed directory is read before its inode number is looked up), read
// again when it cannot be trusted or when readNow asks for it. *read tells whether it was read
// now. Null when the directory cannot be read (errno).
Listing* Current(const std::string& path, const struct stat& st, bool readNow, bool* read) {
  AfterFork();
  Cache& c = C();
  if (!c.scratch.names.pool.empty()) c.scratch.names = NameSet();
  Drain();
  Listing* l = Known(st.st_dev, st.st_ino);
  if (l && l->valid && !readNow) {
    bool same = SameTime(Kept(st.st_mtim), l->mtime) && SameTime(Kept(st.st_ctim), l->ctime);
    if (l->wd >= 0) {
      // Changes come with events; a changed stamp that none accounts for is a change the
      // events did not tell.
      if (!same && l->eventsSince) {
        l->mtime = Kept(st.st_mtim);
        l->ctime = Kept(st.st_ctim);
        l->eventsSince = false;
      } else if (!same) {
        l->valid = false;
      }
    } else if (!same || !l->stampOld) {
      l->valid = false;
    }
    if (l->valid && Recheck(*l, path)) {
      l->path = path;
      l->used = ++tTick;
      *read = false;
      return l;
    }
  }
  *read = true;
  return Read(path);
}

}  // namespace

bool ListedAsMissing(const std::string& dir, std::string_view name) {
  for (auto& l : C().kept) {
    if (!l->valid || l->path != dir) continue;
    for (size_t i = l->ours.size(); i-- > 0;)
      if (l->ours[i].first == name) return !l->ours[i].second;
    return !l->oursLost && FindExactSlot(l->names, name) == kEmpty;
  }
  return false;
}

bool FindOtherSpelling(const std::string& dir, const struct stat* dirSt, std::string_view name,
                       std::string* found, struct stat* st, bool* dirMissing, bool exactToo,
                       bool* exactListed) {
  *dirMissing = false;
  struct stat own;
  if (!dirSt) {
    if (stat(dir.c_str(), &own) != 0) {
      *dirMissing = true;
      return false;
    }
    dirSt = &own;
  }
  if (!S_ISDIR(dirSt->st_mode)) {
    *dirMissing = true;
    return false;
  }
  for (bool readNow = false;; readNow = true) {
    bool read = false;
    Listing* l = Current(dir, *dirSt, readNow, &read);
    if (!l) {
      *dirMissing = true;
      return false;
    }
    if (exactToo && FindExactSlot(l->names, name) != kEmpty) {
      *exactListed = true;
      return false;
    }
    std::string_view hit;
    if (!Answer(l->names, name, &hit)) return false;
    *found = std::string(hit);
    if (stat(JoinHost(dir, *found).c_str(), st) == 0) return true;
    // The entry read just now cannot be looked at (a link to nothing); one from a listing kept
    // from before is looked for in the directory as it is now.
    if (read) return false;
  }
}

bool ForEachEntry(const std::string& dir, const struct stat& dirSt,
                  void (*visit)(std::string_view, void*), void* ctx) {
  bool read = false;
  Listing* l = Current(dir, dirSt, false, &read);
  if (!l) return false;
  const NameSet& s = l->names;
  for (uint32_t e = 0; e < s.pool.size(); e += static_cast<uint32_t>(s.RecordSize(e)))
    if (s.Live(e)) visit(s.Name(e), ctx);
  return true;
}

void EntryChanged(const std::string& hostPath, bool present) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return;
  std::string dir = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
  for (auto& l : C().kept) {
    if (l->path != dir) continue;
    if (l->wd < 0) {
      l->valid = false;
    } else if (l->ours.size() < kMaxOurs) {
      // The change's event is applied with the next operation's; until then the guess of
      // ListedAsMissing takes the change from here.
      l->ours.emplace_back(hostPath.substr(slash + 1), present);
    } else {
      l->oursLost = true;
    }
  }
}

void DirCacheForTests(CacheMode mode, int clockAheadSeconds, bool wholeSeconds) {
  AfterFork();
  Cache& c = C();
  while (!c.kept.empty()) Forget(c.kept.back().get(), true);
  tMode = mode;
  tClockAhead = clockAheadSeconds;
  tWholeSeconds = wholeSeconds;
}

uint64_t DirReadsForTests() { return tReads; }

}  // namespace dosimpl
