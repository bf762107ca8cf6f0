// The local console over standard output and standard input.
#include "dos/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The CP437 glyph of every byte. 0x00 is shown blank, as on the DOS screen; CR, LF and BS are
// passed as controls by ConWrite and never looked up.
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// UTF-8 of each glyph: length byte, then up to three bytes.
struct Utf8 {
  unsigned char n;
  char b[3];
};

struct Utf8Table {
  Utf8 of[256];
};

// Made by the compiler: a table every thread reads, never written.
constexpr Utf8Table BuildUtf8() {
  Utf8Table t{};
  for (int i = 0; i < 256; ++i) {
    uint32_t c = kCp437[i];
    Utf8& u = t.of[i];
    if (c < 0x80) {
      u.n = 1;
      u.b[0] = static_cast<char>(c);
    } else if (c < 0x800) {
      u.n = 2;
      u.b[0] = static_cast<char>(0xC0 | (c >> 6));
      u.b[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      u.n = 3;
      u.b[0] = static_cast<char>(0xE0 | (c >> 12));
      u.b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      u.b[2] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // The controls a DOS screen acts on and that cannot move anything but the cursor.
  for (int c : {'\r', '\n', '\b'}) {
    t.of[c].n = 1;
    t.of[c].b[0] = static_cast<char>(c);
  }
  return t;
}

constexpr Utf8Table kUtf8 = BuildUtf8();

bool LocaleIsUtf8() {
  // The first of these that is set and not empty decides, as for the C library's locale.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    for (const char* p = v; *p; ++p) {
      const bool utf = (p[0] == 'u' || p[0] == 'U') && (p[1] == 't' || p[1] == 'T') &&
                       (p[2] == 'f' || p[2] == 'F');
      if (utf) {
        const char* q = p + 3;
        if (*q == '-' || *q == '_') ++q;
        if (q[0] == '8') return true;
      }
    }
    return false;
  }
  return false;
}

// What the screen is, asked once: a pipe or file (bytes unchanged), a UTF-8 terminal (CP437
// glyphs), or another terminal (controls tamed).
// The screen is the process's; threads that ask at once find the same answer.
enum Screen { kUnknown, kPlain, kGlyphs, kTamed };
std::atomic<Screen> gScreen{kUnknown};

Screen ScreenKind() {
  Screen kind = gScreen.load(std::memory_order_relaxed);
  if (kind == kUnknown) {
    kind = !isatty(1) ? kPlain : LocaleIsUtf8() ? kGlyphs : kTamed;
    gScreen.store(kind, std::memory_order_relaxed);
  }
  return kind;
}

// A terminal that takes no UTF-8 has no way to show the CP437 glyphs of the control bytes,
// and must still not be driven by them: C0 controls other than CR, LF and BS, DEL, and the
// C1 range 0x80-0x9F (controls on an 8-bit terminal, and the second byte of every UTF-8 C1
// control) become "?", NUL a blank as on the DOS screen. Printable bytes pass unchanged.
char TamedByte(unsigned char c) {
  if (c == '\r' || c == '\n' || c == '\b') return static_cast<char>(c);
  if (c == 0) return ' ';
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return '?';
  return static_cast<char>(c);
}

// A line end ended by CR may be followed by the LF of a CR LF pair (a DOS text piped in):
// that LF belongs to the same line end and is skipped by the next read.
bool gSkipLf = false;

// One byte from standard input; -1 at the end of the input or on an error.
int ReadByte() {
  for (;;) {
    unsigned char c;
    ssize_t k = ::read(0, &c, 1);
    if (k == 1) {
      if (gSkipLf) {
        gSkipLf = false;
        if (c == '\n') continue;
      }
      return c;
    }
    if (k < 0 && errno == EINTR) continue;
    return -1;
  }
}

// The terminal settings to restore when a signal ends the program during a raw read.
struct termios gSaved;
volatile sig_atomic_t gRawActive = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gOldActions[4];

void RestoreOnSignal(int sig) {
  if (gRawActive) tcsetattr(0, TCSANOW, &gSaved);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Runs fn with the terminal on standard input switched as set() says, restored afterwards
// (also when a signal ends the program meanwhile).
template <class Set, class Fn>
auto WithTerminalMode(Set set, Fn fn) {
  struct termios t;
  bool tty = isatty(0) && tcgetattr(0, &t) == 0;
  if (!tty) return fn();
  gSaved = t;
  set(t);
  struct sigaction sa {};
  sa.sa_handler = RestoreOnSignal;
  sigemptyset(&sa.sa_mask);
  // Only signals that would end the program get the handler; an ignored or handled one stays.
  bool mine[4];
  for (int i = 0; i < 4; ++i) {
    sigaction(kSignals[i], nullptr, &gOldActions[i]);
    mine[i] = gOldActions[i].sa_handler == SIG_DFL && !(gOldActions[i].sa_flags & SA_SIGINFO);
    if (mine[i]) sigaction(kSignals[i], &sa, nullptr);
  }
  gRawActive = 1;
  tcsetattr(0, TCSANOW, &t);
  auto r = fn();
  tcsetattr(0, TCSANOW, &gSaved);
  gRawActive = 0;
  for (int i = 0; i < 4; ++i)
    if (mine[i]) sigaction(kSignals[i], &gOldActions[i], nullptr);
  return r;
}

}  // namespace

bool ConTranslates() { return ScreenKind() == kGlyphs; }

void ConResetForTests() {
  gScreen.store(kUnknown);
  gSkipLf = false;
}

void ConWrite(std::string_view bytes) {
  Screen kind = ScreenKind();
  if (kind == kPlain) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return;
  }
  if (kind == kTamed) {
    char buf[1024];
    size_t n = 0;
    for (unsigned char c : bytes) {
      if (n == sizeof buf) {
        std::fwrite(buf, 1, n, stdout);
        n = 0;
      }
      buf[n++] = TamedByte(c);
    }
    if (n) std::fwrite(buf, 1, n, stdout);
    return;
  }
  char buf[1024];
  size_t n = 0;
  for (unsigned char c : bytes) {
    if (n > sizeof buf - 3) {
      std::fwrite(buf, 1, n, stdout);
      n = 0;
    }
    const Utf8& u = kUtf8.of[c];
    buf[n++] = u.b[0];
    if (u.n > 1) buf[n++] = u.b[1];
    if (u.n > 2) buf[n++] = u.b[2];
  }
  if (n) std::fwrite(buf, 1, n, stdout);
}

void ConWriteLine(std::string_view bytes) {
  ConWrite(bytes);
  std::fwrite("\r\n", 1, 2, stdout);
}

void ConFlush() { std::fflush(stdout); }

void ConClearScreen() {
  if (!isatty(1)) return;
  // Erase the screen and home the cursor (ANSI); sent as is, not as glyphs.
  std::fwrite("\x1b[2J\x1b[H", 1, 7, stdout);
  std::fflush(stdout);
}

int ConReadKey() {
  ConFlush();
  return WithTerminalMode(
      [](struct termios& t) {
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // Enter is CR, as DOS gives it
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
      },
      [] { return ReadByte(); });
}

bool ConReadLine(Text* line, int max) {
  ConFlush();
  if (max < 0) max = 0;
  if (max > Text::kMax) max = Text::kMax;
  Text got;
  bool any = WithTerminalMode(
      [](struct termios& t) {
        // The terminal's own line editing: erase, kill, echo, Enter as LF.
        t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
        t.c_iflag |= ICRNL;
      },
      [&] {
        bool readSome = false;
        for (;;) {
          int c = ReadByte();
          if (c < 0) return readSome;
          readSome = true;
          if (c == '\n') return true;
          if (c == '\r') {
            gSkipLf = true;
            return true;
          }
          if (got.size() < max) got += static_cast<char>(c);
        }
      });
  *line = got;
  return any;
}
