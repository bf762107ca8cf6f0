// A fixed wall clock for the programs under test, preloaded with LD_PRELOAD. time(),
// gettimeofday() and clock_gettime() on the realtime clocks answer QT_FAKE_EPOCH (seconds
// since 1 January 1970, UTC) and nothing else. With QT_FAKE_MONOTONIC_RATE (a whole number n),
// the monotonic clocks run n times faster than the kernel's, so that a bounded wait of the
// program ends at once; every other clock goes straight to the kernel. It keeps no state and
// needs no set-up, so it cannot be caught half-initialised by a clock read from another
// library's start-up (a sanitizer runtime's, the C++ runtime's).
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// A whole number from the environment; -1 when the variable is missing or not a number.
long long EnvNumber(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return -1;
  long long n = 0;
  for (const char* p = v; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
  }
  return n;
}

// The fixed moment.
long long FakeEpoch() { return EnvNumber("QT_FAKE_EPOCH"); }

bool IsWallClock(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }
bool IsMonotonic(clockid_t id) {
  return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_MONOTONIC_RAW || id == CLOCK_BOOTTIME;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  long long rate = IsMonotonic(id) ? EnvNumber("QT_FAKE_MONOTONIC_RATE") : -1;
  if (rate > 0) {
    int r = static_cast<int>(syscall(SYS_clock_gettime, id, ts));
    if (r != 0) return r;
    // n times the time since the clock's start, in nanoseconds (128 bits: no wrap).
    __int128 ns = (static_cast<__int128>(ts->tv_sec) * 1000000000 + ts->tv_nsec) * rate;
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
    return 0;
  }
  long long fake = IsWallClock(id) ? FakeEpoch() : -1;
  if (fake < 0) return static_cast<int>(syscall(SYS_clock_gettime, id, ts));
  ts->tv_sec = static_cast<time_t>(fake);
  ts->tv_nsec = 0;
  return 0;
}

int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept {
  long long fake = FakeEpoch();
  if (fake < 0) return static_cast<int>(syscall(SYS_gettimeofday, tv, tz));
  tv->tv_sec = static_cast<time_t>(fake);
  tv->tv_usec = 0;
  return 0;
}

time_t time(time_t* out) noexcept {
  long long fake = FakeEpoch();
  time_t t;
  if (fake >= 0) {
    t = static_cast<time_t>(fake);
  } else {
    struct timespec ts;
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts);
    t = ts.tv_sec;
  }
  if (out != nullptr) *out = t;
  return t;
}

}  // extern "C"
