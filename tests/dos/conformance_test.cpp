// The local screen when it is a terminal that does not take UTF-8 (LANG=C, a Latin-1 locale,
// no locale at all): the CP437 glyphs cannot be shown there, but no byte of an upload may
// drive the sysop's terminal either. Control bytes (C0 other than CR, LF and BS, DEL, and the
// C1 range 0x80-0x9F that 8-bit terminals act on and that forms UTF-8's C1 controls) arrive as
// harmless stand-ins; everything printable arrives as it is.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/console.h"
#include "dos/dos.h"
#include "dos_fixture.h"
#include "console_child.h"

namespace {

std::string Bytes(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += static_cast<char>(i);
  return s;
}

// ConWrite(bytes) in a child on a pseudo-terminal with only LANG set as given; what the
// terminal received.
std::string ShownOnTerminal(const char* lang, const std::string& bytes, int* status) {
  contest::ChildResult r = contest::RunOnPty(
      [lang] {
        if (lang) setenv("LANG", lang, 1);
      },
      [&bytes] {
        ConWrite(bytes);
        ConWriteLine("|");
      });
  *status = r.status;
  return r.out;
}

bool IsTerminalControl(unsigned char c) {
  if (c == '\r' || c == '\n' || c == '\b') return false;
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

TEST(ConsoleNonUtf8Terminal, NoControlByteReachesTheTerminal) {
  for (const char* lang : {"C", "en_US.ISO-8859-1", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(lang ? lang : "(no locale)");
    const std::string all = Bytes(0, 255);
    int status = -1;
    std::string shown = ShownOnTerminal(lang, all, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(shown.size(), all.size() + 3) << "one byte on the screen for every byte written";
    EXPECT_EQ(shown.substr(all.size()), "|\r\n");
    for (size_t i = 0; i < all.size(); ++i) {
      unsigned char in = static_cast<unsigned char>(all[i]);
      unsigned char out = static_cast<unsigned char>(shown[i]);
      if (IsTerminalControl(in)) {
        EXPECT_FALSE(IsTerminalControl(out)) << "byte " << int(in) << " reached the terminal";
        EXPECT_TRUE(out == ' ' || out == '?') << "byte " << int(in) << " shown as " << int(out);
      } else {
        EXPECT_EQ(out, in) << "printable byte " << int(in) << " changed";
      }
    }
  }
}

// An escape sequence as an upload's member name could carry it: on such a terminal it must not
// set the window title, ring the bell or move the cursor.
TEST(ConsoleNonUtf8Terminal, EscapeSequenceArrivesAsText) {
  int status = -1;
  std::string shown = ShownOnTerminal("C", "A\x1b]0;owned\x07" "B\x9b" "2J\xc2\x9b" "5mC", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shown, "A?]0;owned?B?2J\xc2?5mC|\r\n");
}

// A handle used against the way it was opened: DOS refuses with 5 (access denied), not 6
// (invalid handle, which is for a handle that is not open at all), and nothing moves. The
// handles are the layer's own; the host gives EBADF for both cases.
class DosHandleModes : public dostest::DosTest {};

TEST_F(DosHandleModes, WritingAReadHandleOrReadingAWriteHandleIsAccessDenied) {
  tree_.Write("DATA.BIN", "0123456789");
  const struct {
    DosMode mode;
    bool write;
  } cases[] = {{DosMode::ReadOnly, true}, {DosMode::WriteOnly, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write ? "write through a read-only handle" : "read through a write-only handle");
    DosFile f;
    ASSERT_EQ(DosOpen(f, "D:\\DATA.BIN", c.mode), kDosOk);
    char buf[4] = {'a', 'b', 'c', 'd'};
    uint32_t n = 99;
    uint16_t e = c.write ? DosWrite(f, buf, 4, &n) : DosRead(f, buf, 4, &n);
    EXPECT_EQ(e, kDosAccessDenied);
    EXPECT_EQ(n, 0u);
    uint32_t pos = 99;
    ASSERT_EQ(DosTell(f, &pos), kDosOk);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(DosClose(f), kDosOk);
    EXPECT_EQ(tree_.Read("DATA.BIN"), "0123456789");
  }
  // The same through the host's copy: into a read-only handle, out of a write-only one.
  tree_.Write("OTHER.BIN", "abcdef");
  for (bool badTarget : {true, false}) {
    SCOPED_TRACE(badTarget ? "copy into a read-only handle" : "copy out of a write-only handle");
    DosFile from, to;
    ASSERT_EQ(DosOpen(from, "D:\\DATA.BIN", badTarget ? DosMode::ReadOnly : DosMode::WriteOnly), kDosOk);
    ASSERT_EQ(DosOpen(to, "D:\\OTHER.BIN", badTarget ? DosMode::ReadOnly : DosMode::ReadWrite), kDosOk);
    uint32_t copied = 99;
    EXPECT_EQ(DosCopyRange(from, to, 4, &copied), kDosAccessDenied);
    EXPECT_EQ(copied, 0u);
    DosClose(from);
    DosClose(to);
    EXPECT_EQ(tree_.Read("OTHER.BIN"), "abcdef");
  }
  // A closed handle stays 103, as before.
  DosFile closed;
  char b = 0;
  uint32_t n = 0;
  EXPECT_EQ(DosWrite(closed, &b, 1, &n), kDosFileNotOpen);
  EXPECT_EQ(DosRead(closed, &b, 1, &n), kDosFileNotOpen);
}

}  // namespace
