// Open files: what a host could get wrong where DOS and POSIX differ.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos_fixture.h"

namespace {

using dostest::DosTest;

class DosFiles : public DosTest {};

TEST_F(DosFiles, CreateWriteReadBackAndShortReadAtEnd) {
  DosFile f;
  ASSERT_EQ(DosCreate(f, "D:\\New.Bin"), kDosOk);
  uint32_t put = 0;
  ASSERT_EQ(DosWrite(f, "0123456789", 10, &put), kDosOk);
  EXPECT_EQ(put, 10u);
  uint32_t pos = 0, size = 0;
  ASSERT_EQ(DosTell(f, &pos), kDosOk);
  EXPECT_EQ(pos, 10u);
  ASSERT_EQ(DosSeek(f, 4), kDosOk);
  char buf[16] = {};
  uint32_t got = 0;
  // Six bytes are left: asking for 16 gives those six and no error.
  ASSERT_EQ(DosRead(f, buf, 16, &got), kDosOk);
  EXPECT_EQ(std::string(buf, got), "456789");
  ASSERT_EQ(DosRead(f, buf, 16, &got), kDosOk);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(DosSeekBy(f, -3), kDosOk);
  ASSERT_EQ(DosTell(f, &pos), kDosOk);
  EXPECT_EQ(pos, 7u);
  // Before the start is refused and the position stays.
  EXPECT_NE(DosSeekBy(f, -8), kDosOk);
  ASSERT_EQ(DosTell(f, &pos), kDosOk);
  EXPECT_EQ(pos, 7u);
  ASSERT_EQ(DosTruncate(f), kDosOk);
  ASSERT_EQ(DosFileSize(f, &size), kDosOk);
  EXPECT_EQ(size, 7u);
  ASSERT_EQ(DosClose(f), kDosOk);
  EXPECT_FALSE(f.IsOpen());
  // The new file got the name as given.
  EXPECT_EQ(tree_.Read("New.Bin"), "0123456");
}

// A fresh file only: whatever already answers to the name, a link above all, is left alone.
TEST_F(DosFiles, CreateNewNeverOpensWhatIsThere) {
  tree_.Write("target.bin", "keep");
  tree_.Write("game.zip", "old");
  ASSERT_EQ(symlink(tree_.Host("target.bin").c_str(), tree_.Host("LINK.)2(").c_str()), 0);
  ASSERT_EQ(symlink(tree_.Host("nowhere").c_str(), tree_.Host("DANGLING.!!!").c_str()), 0);
  struct Case {
    const char* path;
    uint16_t want;
  } cases[] = {
      {"D:\\LINK.)2(", kDosAccessDenied},      // a link to a file
      {"D:\\DANGLING.!!!", kDosAccessDenied},  // a link to nothing
      {"D:\\GAME.ZIP", kDosAccessDenied},      // a file found the DOS way
      {"D:\\NOSUCH\\A.BIN", kDosPathNotFound},
  };
  for (const Case& c : cases) {
    DosFile f;
    EXPECT_EQ(DosCreateNew(f, c.path), c.want) << c.path;
    EXPECT_FALSE(f.IsOpen()) << c.path;
  }
  EXPECT_EQ(tree_.Read("target.bin"), "keep");
  EXPECT_EQ(tree_.Read("game.zip"), "old");
  EXPECT_FALSE(tree_.Exists("nowhere"));
  DosFile f;
  ASSERT_EQ(DosCreateNew(f, "D:\\Fresh.Bin"), kDosOk);
  ASSERT_EQ(DosWrite(f, "x", 1), kDosOk);
  ASSERT_EQ(DosClose(f), kDosOk);
  EXPECT_EQ(tree_.Read("Fresh.Bin"), "x");
}

TEST_F(DosFiles, CreateTruncatesTheExistingFileFoundTheDosWay) {
  tree_.Write("game.zip", "old contents");
  DosFile f;
  ASSERT_EQ(DosCreate(f, "D:\\GAME.ZIP"), kDosOk);
  ASSERT_EQ(DosWrite(f, "new", 3), kDosOk);
  ASSERT_EQ(DosClose(f), kDosOk);
  EXPECT_EQ(tree_.Read("game.zip"), "new");
  EXPECT_FALSE(tree_.Exists("GAME.ZIP"));
}

TEST_F(DosFiles, SeekPastTheEndThenWriteFillsTheGapWithZeros) {
  tree_.Write("gap.dat", "AB");
  DosFile f;
  ASSERT_EQ(DosOpen(f, "D:\\GAP.DAT", DosMode::ReadWrite), kDosOk);
  ASSERT_EQ(DosSeek(f, 10), kDosOk);
  ASSERT_EQ(DosWrite(f, "Z", 1), kDosOk);
  ASSERT_EQ(DosClose(f), kDosOk);
  EXPECT_EQ(tree_.Read("gap.dat"), std::string("AB") + std::string(8, '\0') + "Z");
}


// A sink takes every byte and keeps none: the writes count as writes (and come up short where
// the full-disk hook says so), a copy into it reads its source to the end of what is asked, its
// time stamp is taken and dropped, nothing can be read from it, and a sink closed and opened
// again many times leaves no descriptor behind (every sink is the same null device).
TEST_F(DosFiles, ASinkCountsWhatIsWrittenAndKeepsNothing) {
  tree_.Write("src.dat", "0123456789");
  const uint64_t before = DosBytesWritten();
  DosFile sink, other;
  ASSERT_EQ(DosOpenSink(sink), kDosOk);
  ASSERT_EQ(DosOpenSink(other), kDosOk);
  EXPECT_EQ(sink.fd, other.fd);
  uint32_t put = 0;
  EXPECT_EQ(DosWrite(sink, "abcdef", 6, &put), kDosOk);
  EXPECT_EQ(put, 6u);
  DosFile src;
  ASSERT_EQ(DosOpen(src, "D:\\SRC.DAT", DosMode::ReadOnly), kDosOk);
  ASSERT_EQ(DosSeek(src, 2), kDosOk);
  uint32_t copied = 0;
  EXPECT_EQ(DosCopyRange(src, sink, 100, &copied), kDosOk);
  EXPECT_EQ(copied, 8u);
  uint32_t pos = 0;
  EXPECT_EQ(DosTell(src, &pos), kDosOk);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(DosClose(src), kDosOk);
  EXPECT_EQ(DosBytesWritten() - before, 14u);
  EXPECT_EQ(DosSetFTime(sink, 0x12345678), kDosOk);
  char buf[4];
  uint32_t got = 9;
  EXPECT_EQ(DosRead(sink, buf, sizeof buf, &got), kDosAccessDenied);
  EXPECT_EQ(got, 0u);
  DosFailWritesAfter(3);
  EXPECT_EQ(DosWrite(other, "abcdef", 6, &put), kDosWriteFault);
  EXPECT_EQ(put, 3u);
  DosFailWritesAfter(-1);
  EXPECT_EQ(DosClose(sink), kDosOk);
  EXPECT_EQ(DosClose(other), kDosOk);
  EXPECT_EQ(DosClose(sink), kDosFileNotOpen);
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  for (int i = 0; i < 2000; ++i) {
    DosFile s;
    ASSERT_EQ(DosOpenSink(s), kDosOk);
    ASSERT_EQ(DosWrite(s, "x", 1), kDosOk);
    ASSERT_EQ(DosClose(s), kDosOk);
  }
  const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, probe) << "a sink left a descriptor open";
  ::close(after);
}
// Tests run as root, which the kernel lets write anything: the layer must check the bits.
TEST_F(DosFiles, ReadOnlyFileRefusesWritingEvenForRoot) {
  tree_.Write("ro.txt", "keep");
  ASSERT_EQ(chmod(tree_.Host("ro.txt").c_str(), 0444), 0);
  DosFile f;
  EXPECT_EQ(DosOpen(f, "D:\\RO.TXT", DosMode::ReadWrite), kDosAccessDenied);
  EXPECT_EQ(DosOpen(f, "D:\\RO.TXT", DosMode::WriteOnly), kDosAccessDenied);
  EXPECT_EQ(DosCreate(f, "D:\\RO.TXT"), kDosAccessDenied);
  EXPECT_FALSE(f.IsOpen());
  ASSERT_EQ(DosOpen(f, "D:\\RO.TXT", DosMode::ReadOnly), kDosOk);
  EXPECT_EQ(DosClose(f), kDosOk);
  EXPECT_EQ(tree_.Read("ro.txt"), "keep");
  uint8_t attr = 0;
  ASSERT_EQ(DosGetAttr("D:\\RO.TXT", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrReadOnly | kAttrArchive);

  // Clearing the attribute makes it writable again; setting it takes every write bit away.
  ASSERT_EQ(DosSetAttr("D:\\RO.TXT", kAttrArchive), kDosOk);
  ASSERT_EQ(DosOpen(f, "D:\\RO.TXT", DosMode::ReadWrite), kDosOk);
  EXPECT_EQ(DosClose(f), kDosOk);
  ASSERT_EQ(DosSetAttr("D:\\RO.TXT", kAttrReadOnly | kAttrArchive), kDosOk);
  struct stat st;
  ASSERT_EQ(stat(tree_.Host("ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(DosFiles, DirectoryOpenedAsAFileIsAccessDenied) {
  tree_.MkDir("SUB");
  DosFile f;
  EXPECT_EQ(DosOpen(f, "D:\\SUB", DosMode::ReadOnly), kDosAccessDenied);
  EXPECT_EQ(DosCreate(f, "D:\\sub"), kDosAccessDenied);
  EXPECT_EQ(DosOpen(f, "D:\\", DosMode::ReadOnly), kDosAccessDenied);
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(DosFiles, MissingFileIsTwoAndMissingDirectoryOnTheWayIsThree) {
  tree_.Write("file.txt", "x");
  struct Case {
    const char* path;
    uint16_t open, create;
  } cases[] = {
      {"D:\\NOFILE.TXT", kDosFileNotFound, kDosOk},
      {"D:\\NODIR\\FILE.TXT", kDosPathNotFound, kDosPathNotFound},
      {"D:\\NODIR\\DEEPER\\FILE.TXT", kDosPathNotFound, kDosPathNotFound},
      // A file used as a directory is a missing path too.
      {"D:\\FILE.TXT\\X", kDosPathNotFound, kDosPathNotFound},
      {"Q:\\FILE.TXT", kDosInvalidDrive, kDosInvalidDrive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DosFile f;
    EXPECT_EQ(DosOpen(f, c.path, DosMode::ReadOnly), c.open);
    uint16_t e = DosCreate(f, c.path);
    EXPECT_EQ(e, c.create);
    if (e == kDosOk) {
      EXPECT_EQ(DosClose(f), kDosOk);
    }
  }
  // Nothing was made on the way.
  EXPECT_FALSE(tree_.Exists("NODIR"));
}

TEST_F(DosFiles, OperationsOnAClosedFileGive103) {
  DosFile f;
  char b[4];
  uint32_t n = 0;
  EXPECT_EQ(DosRead(f, b, 4, &n), kDosFileNotOpen);
  EXPECT_EQ(DosWrite(f, b, 4, &n), kDosFileNotOpen);
  EXPECT_EQ(DosSeek(f, 0), kDosFileNotOpen);
  EXPECT_EQ(DosFileSize(f, &n), kDosFileNotOpen);
  EXPECT_EQ(DosClose(f), kDosFileNotOpen);
  ASSERT_EQ(DosCreate(f, "D:\\ONCE"), kDosOk);
  EXPECT_EQ(DosClose(f), kDosOk);
  EXPECT_EQ(DosClose(f), kDosFileNotOpen);
}

TEST_F(DosFiles, FullDiskHookGivesShortWriteWith101AndTheCountWritten) {
  DosFile f;
  ASSERT_EQ(DosCreate(f, "D:\\FULL.DAT"), kDosOk);
  DosFailWritesAfter(5);
  uint32_t put = 99;
  EXPECT_EQ(DosWrite(f, "abc", 3, &put), kDosOk);
  EXPECT_EQ(put, 3u);
  EXPECT_EQ(DosWrite(f, "defgh", 5, &put), kDosWriteFault);
  EXPECT_EQ(put, 2u);
  EXPECT_EQ(DosWrite(f, "x", 1, &put), kDosWriteFault);
  EXPECT_EQ(put, 0u);
  DosFailWritesAfter(-1);
  EXPECT_EQ(DosWrite(f, "!", 1, &put), kDosOk);
  ASSERT_EQ(DosClose(f), kDosOk);
  EXPECT_EQ(tree_.Read("FULL.DAT"), "abcde!");
}

// A real full device: /dev/full fails every write with ENOSPC.
TEST_F(DosFiles, RealFullDeviceGives101) {
  DosFile f;
  if (DosOpen(f, "C:\\dev\\full", DosMode::WriteOnly) != kDosOk) GTEST_SKIP() << "no /dev/full";
  uint32_t put = 99;
  EXPECT_EQ(DosWrite(f, "abc", 3, &put), kDosWriteFault);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(DosClose(f), kDosOk);
}

TEST(DosErrno, OneTable) {
  struct Case {
    int err;
    uint16_t dos;
  } cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},
      {EROFS, 5},   {EISDIR, 5},  {EEXIST, 5},   {EBADF, 6},   {ENOSPC, 101}, {EFBIG, 101},
      {EDQUOT, 101}, {EIO, 152},  {EXDEV, 17},   {EINVAL, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.dos) << strerror(c.err);
}

// --- Time stamps -----------------------------------------------------------------------------

// A fixed zone three hours east of UTC without summer time, so that local time is testable.
class DosTimes : public DosTest {
 protected:
  DosTimes() : tz_("TZ", "XYZ-3") { tzset(); }
  ~DosTimes() override { tzset(); }
  dostest::EnvVar tz_;
};

TEST_F(DosTimes, StampAppliedAtCloseSurvivesLaterWritesAndIsLocalTime) {
  // 2001-02-03 04:05:06 local: date (21 << 9 | 2 << 5 | 3), time (4 << 11 | 5 << 5 | 3).
  const uint32_t stamp = (21u << 9 | 2u << 5 | 3u) << 16 | (4u << 11 | 5u << 5 | 3u);
  DosFile f;
  ASSERT_EQ(DosCreate(f, "D:\\STAMP.DAT"), kDosOk);
  ASSERT_EQ(DosSetFTime(f, stamp), kDosOk);
  ASSERT_EQ(DosWrite(f, "after", 5), kDosOk);
  uint32_t back = 0;
  ASSERT_EQ(DosGetFTime(f, &back), kDosOk);
  EXPECT_EQ(back, stamp);
  ASSERT_EQ(DosClose(f), kDosOk);

  struct stat st;
  ASSERT_EQ(stat(tree_.Host("STAMP.DAT").c_str(), &st), 0);
  struct tm utc {};
  utc.tm_year = 101;
  utc.tm_mon = 1;
  utc.tm_mday = 3;
  utc.tm_hour = 4;
  utc.tm_min = 5;
  utc.tm_sec = 6;
  EXPECT_EQ(st.st_mtime, timegm(&utc) - 3 * 3600);

  ASSERT_EQ(DosOpen(f, "D:\\STAMP.DAT", DosMode::ReadOnly), kDosOk);
  ASSERT_EQ(DosGetFTime(f, &back), kDosOk);
  EXPECT_EQ(back, stamp);
  EXPECT_EQ(DosClose(f), kDosOk);
}

TEST_F(DosTimes, HostTimesBecomeTwoSecondStampsAndOldOnesClampTo1980) {
  struct Case {
    int year, mon, day, hour, min, sec;
    uint32_t stamp;
  } cases[] = {
      // Odd seconds round down to the 2-second unit.
      {2024, 12, 31, 23, 59, 59, (44u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u)},
      {1980, 1, 1, 0, 0, 0, (0u << 9 | 1u << 5 | 1u) << 16},
      {1979, 12, 31, 23, 59, 58, (0u << 9 | 1u << 5 | 1u) << 16},
      {1970, 1, 2, 0, 0, 0, (0u << 9 | 1u << 5 | 1u) << 16},
  };
  tree_.Write("T.DAT", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    struct tm utc {};
    utc.tm_year = c.year - 1900;
    utc.tm_mon = c.mon - 1;
    utc.tm_mday = c.day;
    utc.tm_hour = c.hour;
    utc.tm_min = c.min;
    utc.tm_sec = c.sec;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = timegm(&utc) - 3 * 3600;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, tree_.Host("T.DAT").c_str(), ts, 0), 0);
    DosFile f;
    ASSERT_EQ(DosOpen(f, "D:\\T.DAT", DosMode::ReadOnly), kDosOk);
    uint32_t stamp = 0;
    ASSERT_EQ(DosGetFTime(f, &stamp), kDosOk);
    EXPECT_EQ(stamp, c.stamp);
    EXPECT_EQ(DosClose(f), kDosOk);
    DosSearchRec rec;
    ASSERT_EQ(DosFindFirst("D:\\T.DAT", 0, rec), kDosOk);
    EXPECT_EQ(rec.time, c.stamp);
  }
}

TEST(DosClock, PackAndUnpackAreInverse) {
  DosDateTime t{2107, 12, 31, 0, 23, 59, 58, 0};
  uint32_t s = DosPackTime(t);
  EXPECT_EQ(s, (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u));
  DosDateTime u = DosUnpackTime(s);
  EXPECT_EQ(u.year, 2107);
  EXPECT_EQ(u.month, 12);
  EXPECT_EQ(u.day, 31);
  EXPECT_EQ(u.hour, 23);
  EXPECT_EQ(u.minute, 59);
  EXPECT_EQ(u.second, 58);
  // 1999-12-31 was a Friday.
  EXPECT_EQ(DosUnpackTime(DosPackTime(DosDateTime{1999, 12, 31, 0, 0, 0, 0, 0})).dayOfWeek, 5);
  EXPECT_EQ(DosPackTime(DosDateTime{1975, 6, 1, 0, 12, 0, 0, 0}), (1u << 5 | 1u) << 16);
}

TEST(DosClock, NowAgreesWithTheHostClock) {
  time_t before = time(nullptr);
  DosDateTime n = DosNow();
  time_t after = time(nullptr);
  struct tm lo, hi;
  localtime_r(&before, &lo);
  localtime_r(&after, &hi);
  EXPECT_GE(n.year, lo.tm_year + 1900);
  EXPECT_LE(n.year, hi.tm_year + 1900);
  EXPECT_LT(n.hundredths, 100);
  EXPECT_LT(n.dayOfWeek, 7);
  if (lo.tm_min == hi.tm_min) {
    EXPECT_EQ(n.hour, lo.tm_hour);
    EXPECT_EQ(n.minute, lo.tm_min);
    EXPECT_EQ(n.dayOfWeek, lo.tm_wday);
  }
}

TEST(DosEnv, ValueCutTo255AndEmptyWhenUnset) {
  dostest::EnvVar longVar("QUILLET_TEST_LONG", std::string(300, 'x').c_str());
  dostest::EnvVar unset("QUILLET_TEST_UNSET", nullptr);
  EXPECT_EQ(DosGetEnv("QUILLET_TEST_LONG"), Text(std::string(255, 'x')));
  EXPECT_TRUE(DosGetEnv("QUILLET_TEST_UNSET").empty());
}

}  // namespace
