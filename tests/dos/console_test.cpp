// The console: CP437 glyphs on a UTF-8 terminal (a real pseudo-terminal), bytes unchanged
// through a pipe, keys without echo, lines with the terminal's own editing, run-time errors.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "dos/console.h"
#include "dos/dos.h"
#include "support/oracle.h"
#include "console_child.h"

namespace {

using namespace contest;

// Waits until the child's terminal has echo on or off, as asked (the master sees the slave's
// settings). Input typed before the child switched would be echoed by the old settings.
bool WaitForEcho(int master, bool on) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    struct termios t;
    if (tcgetattr(master, &t) == 0 && ((t.c_lflag & ECHO) != 0) == on) return true;
    usleep(2000);
  }
  return false;
}

// The expected UTF-8 of CP437 bytes, from Python's own cp437 codec (an independent table).
std::string PythonCp437(const std::string& hexBytes) {
  std::string cmd = "python3 -c \"import sys; sys.stdout.buffer.write(bytes.fromhex('" + hexBytes +
                    "').decode('cp437').encode('utf-8'))\"";
  return qt::Sh(cmd);
}

std::string Hex(int from, int to) {
  std::string h;
  char b[3];
  for (int i = from; i <= to; ++i) {
    snprintf(b, sizeof b, "%02x", i);
    h += b;
  }
  return h;
}

std::string Bytes(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += static_cast<char>(i);
  return s;
}

TEST(Console, UtfTerminalShowsEveryByteAsItsCp437Glyph) {
  ChildResult r = RunOnPty([] { setenv("LANG", "en_US.UTF-8", 1); },
                           [] {
                             std::printf("%d|", ConTranslates() ? 1 : 0);
                             ConWrite(std::string_view("\xFE\x1B\x01\x7F\x09\x00|", 7));
                             ConWriteLine("end\b");
                             ConWrite(Bytes(0x80, 0xFF));
                             ConWrite("|");
                             ConWrite(Bytes(0x20, 0x7E));
                           });
  EXPECT_EQ(r.status, 0);
  // U+25A0 for 0xFE, U+2190 for ESC, U+263A, U+2302, U+25CB for TAB, a blank for NUL; then CR
  // LF and BS passed as they are.
  std::string want = "1|\xE2\x96\xA0\xE2\x86\x90\xE2\x98\xBA\xE2\x8C\x82\xE2\x97\x8B |end\b\r\n";
  std::string upper = PythonCp437(Hex(0x80, 0xFF));
  ASSERT_FALSE(upper.empty()) << "python3 is needed as the oracle";
  want += upper + "|" + Bytes(0x20, 0x7E);
  EXPECT_EQ(r.out, want);
}

TEST(Console, NoEscapeByteReachesAUtfTerminal) {
  ChildResult r = RunOnPty([] { setenv("LANG", "C.UTF-8", 1); }, [] { ConWrite(Bytes(0, 255)); });
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.out.empty());
  for (unsigned char c : r.out) {
    bool control = c < 0x20 || c == 0x7F;
    EXPECT_TRUE(!control || c == '\r' || c == '\n' || c == '\b') << int(c);
  }
}

TEST(Console, LocaleDecidesOnATerminal) {
  struct Case {
    const char *lcAll, *lcCtype, *lang;
    bool translates;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},   {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, "C.UTF-8", "C", true},           {"C", nullptr, "en_US.UTF-8", false},
      {"", nullptr, "en_US.UTF-8", true},        {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false}, {nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + "/" + (c.lcCtype ? c.lcCtype : "-") + "/" +
                 (c.lang ? c.lang : "-"));
    ChildResult r = RunOnPty(
        [&] {
          if (c.lcAll) setenv("LC_ALL", c.lcAll, 1);
          if (c.lcCtype) setenv("LC_CTYPE", c.lcCtype, 1);
          if (c.lang) setenv("LANG", c.lang, 1);
        },
        [] { ConWrite("\xFE"); });
    EXPECT_EQ(r.out, c.translates ? "\xE2\x96\xA0" : "\xFE");
  }
}

TEST(Console, PipeGetsTheBytesUnchanged) {
  std::string all = Bytes(0, 255);
  ChildResult r = RunPiped("en_US.UTF-8", [&] {
    ConWrite(all);
    ConWriteLine("line");
    ConClearScreen();
    std::printf("%d", ConTranslates() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, all + "line\r\n0");
}

TEST(Console, RunErrorReportsOnTheScreenAndExitsWithTheCode) {
  ChildResult r = RunPiped("C", [] {
    ConWrite("before ");
    DosRunError(101, "QUILLET.1");
  });
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "before Runtime error 101 at QUILLET.1.\r\n");
}

// Reads from the master until `marks` prompts ('>') have been seen; keeps what was read.
bool WaitForPrompts(int master, int marks, std::string* seen) {
  char c;
  while (std::count(seen->begin(), seen->end(), '>') < marks) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0 || read(master, &c, 1) != 1) return false;
    *seen += c;
  }
  return true;
}

TEST(Console, ReadKeyHasNoEchoAndRestoresTheTerminal) {
  std::string seen;
  ChildResult r = RunOnPty(
      [] { setenv("LANG", "C", 1); },
      [] {
        int k[3];
        for (int& key : k) {
          ConWrite(">");  // the prompt is flushed by the read itself
          key = ConReadKey();
        }
        struct termios t;
        tcgetattr(0, &t);
        std::printf("[%d %d %d %s]", k[0], k[1], k[2],
                    (t.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON) ? "restored" : "raw");
      },
      [&](int master) {
        int n = 0;
        for (const char* key : {"y", "\r", "\x04"}) {
          // After the prompt the child switches to raw mode; a key typed before that would be
          // echoed under the old settings.
          ASSERT_TRUE(WaitForPrompts(master, ++n, &seen));
          ASSERT_TRUE(WaitForEcho(master, false));
          ASSERT_EQ(write(master, key, 1), 1);
        }
      });
  EXPECT_EQ(r.status, 0);
  // No echo of the keys; Enter is CR (13) and ^D is just a key (4) in raw mode.
  EXPECT_EQ(seen + r.out, ">>>[121 13 4 restored]");
}

// A sysop's terminal must not be left without echo when the program is stopped in a key read.
TEST(Console, SignalDuringReadKeyRestoresTheTerminal) {
  int master = -1;
  std::fflush(nullptr);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    ConResetForTests();
    ConWrite(">");
    ConReadKey();
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  std::string seen;
  ASSERT_TRUE(WaitForPrompts(master, 1, &seen));
  ASSERT_TRUE(WaitForEcho(master, false));
  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  struct termios t;
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
  close(master);
}

TEST(Console, ReadLineUsesTheTerminalsLineEditing) {
  ChildResult r = RunOnPty(
      [] { setenv("LANG", "C", 1); },
      [] {
        Text a, b;
        bool okA = ConReadLine(&a, 5);
        bool okB = ConReadLine(&b);
        Text c;
        bool okC = ConReadLine(&c);
        std::printf("[%s|%d|%s|%d|%d]", a.str().c_str(), okA, b.str().c_str(), okB, okC);
      },
      [](int master) {
        struct termios t;
        ASSERT_EQ(tcgetattr(master, &t), 0);
        std::string erase(1, static_cast<char>(t.c_cc[VERASE]));
        std::string eof(1, static_cast<char>(t.c_cc[VEOF]));
        // "abc", erase the c, "defgh": the line is "abdefgh", of which 5 bytes are kept.
        std::string typed = "abc" + erase + "defgh\r" + "second line\n" + eof;
        ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      });
  EXPECT_EQ(r.status, 0);
  // The terminal echoed what was typed (the erase as backspace-blank-backspace).
  EXPECT_NE(r.out.find("abc\b \bdefgh"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[abdef|1|second line|1|0]"), std::string::npos) << r.out;
}

// Standard input redirected to a pipe holding `input` for one scope.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& input) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    EXPECT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(p[1]);
    saved_ = dup(0);
    dup2(p[0], 0);
    close(p[0]);
    ConResetForTests();
  }
  ~StdinFrom() {
    dup2(saved_, 0);
    close(saved_);
    ConResetForTests();
  }

 private:
  int saved_;
};

TEST(Console, ReadLineAndKeyFromAPipe) {
  std::string longLine(300, 'L');
  StdinFrom in("first line\r\n" + longLine + "\nyx\r\nn\rlast");
  Text t;
  ASSERT_TRUE(ConReadLine(&t));
  EXPECT_EQ(t, "first line");
  ASSERT_TRUE(ConReadLine(&t, 60));
  EXPECT_EQ(t, Text(std::string(60, 'L')));
  EXPECT_EQ(ConReadKey(), 'y');
  ASSERT_TRUE(ConReadLine(&t));
  EXPECT_EQ(t, "x");
  // The LF of the CR LF pair belongs to the line end before.
  EXPECT_EQ(ConReadKey(), 'n');
  EXPECT_EQ(ConReadKey(), '\r');
  ASSERT_TRUE(ConReadLine(&t));
  EXPECT_EQ(t, "last");
  EXPECT_FALSE(ConReadLine(&t));
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(ConReadKey(), -1);
}

TEST(Console, EmptyLineIsALineAndNotTheEnd) {
  StdinFrom in("\n\r\n");
  Text t("x");
  ASSERT_TRUE(ConReadLine(&t));
  EXPECT_TRUE(t.empty());
  ASSERT_TRUE(ConReadLine(&t));
  EXPECT_TRUE(t.empty());
  EXPECT_FALSE(ConReadLine(&t));
}

}  // namespace
