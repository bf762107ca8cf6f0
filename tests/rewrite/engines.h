// The engines' rewrites called in this process on drive D: (a scratch tree, the current
// directory at its root), one call per operation as the passes make them, and whether another
// process could lock a file now.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "arcsupport/rewrite.h"
#include "arj/arj.h"
#include "lzh/lzh.h"
#include "rewrite/rewrite.h"
#include "zip/zip.h"

namespace rt {

// Opens the archive, deletes the members matching spec (when it opened), closes it: the status.
inline uint16_t DeleteIn(Kind k, const std::string& archive, const std::string& spec) {
  uint16_t st;
  if (k == Kind::Arj) {
    ArjEngine a;
    st = ArjOpen(a, Text(archive));
    if (st == 0) st = ArjDeleteMembers(a, Text(spec));
    ArjClose(a);
  } else if (k == Kind::Zip) {
    st = ZipOpen(Text(archive));
    if (st == 0) st = ZipDeleteMembers(Text(spec));
    ZipClose();
  } else {
    LzhEngine lzh;
    st = LzhOpen(lzh, Text(archive));
    if (st == 0) st = LzhDeleteMembers(lzh, Text(spec));
    LzhClose(lzh);
  }
  return st;
}

// Opens the archive, adds what spec finds (whatever the open said, as the advertisement pass
// does), closes it: the status.
inline uint16_t AddIn(Kind k, const std::string& archive, const std::string& spec) {
  uint16_t st;
  if (k == Kind::Arj) {
    ArjEngine a;
    ArjOpen(a, Text(archive));
    st = ArjAddMembers(a, Text(spec));
    ArjClose(a);
  } else if (k == Kind::Zip) {
    ZipOpen(Text(archive));
    st = ZipAddMembers(Text(spec));
    ZipClose();
  } else {
    LzhEngine lzh;
    LzhOpen(lzh, Text(archive));
    st = LzhAddMembers(lzh, Text(spec));
    LzhClose(lzh);
  }
  return st;
}

inline uint16_t RecoverIn(Kind k, const std::string& archive) {
  if (k == Kind::Arj) return ArjRecoverArchive(Text(archive));
  if (k == Kind::Zip) return ZipRecoverArchive(Text(archive));
  return LzhRecoverArchive(Text(archive));
}

inline uint16_t LockIn(Kind k, const std::string& archive, uint32_t waitMs) {
  if (k == Kind::Arj) return ArjLockArchive(Text(archive), waitMs);
  if (k == Kind::Zip) return ZipLockArchive(Text(archive), waitMs);
  return LzhLockArchive(Text(archive), waitMs);
}

// Whether an exclusive lock on the file at host path would have to wait now: someone (this
// process through the host layer included, which locks through descriptors of its own) holds
// one.
inline bool LockedNow(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return busy;
}

}  // namespace rt
