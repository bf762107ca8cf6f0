#include "main/banner.h"

#include <cstdint>

#include "door/door.h"
#include "main/textutil.h"

namespace {

constexpr int kInner = 36;  // the characters between "| " and " |"

// The key of byte i; it changes with every byte, so that no run of equal plain bytes shows.
constexpr uint8_t Key(int i) { return static_cast<uint8_t>(0xA5 + 13 * i + (i >> 2)); }

struct Scrambled {
  uint8_t b[kInner];
};
consteval Scrambled Scramble(const char (&plain)[kInner + 1]) {
  Scrambled s{};
  for (int i = 0; i < kInner; ++i)
    s.b[i] = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ Key(i));
  return s;
}

// The plain text exists only while compiling; the program holds the scrambled bytes. Not
// const, and read through a volatile pointer, so the compiler cannot fold the restoring loop
// back into the plain text.
Scrambled gTagline = Scramble("Strips, scans and tags your uploads!");

Text Tagline() {
  Text t;
  const volatile uint8_t* p = gTagline.b;
  for (int i = 0; i < kInner; ++i) t += static_cast<char>(p[i] ^ Key(i));
  return t;
}

}  // namespace

Text BannerLine(int i) {
  switch (i) {
    case 0: return Text(".") + Text::Repeat('-', 38) + ".";
    case 1: return Text("| ") + PadText("Quillet v1.0", kInner, Align::Left) + " |";
    case 2: return Text("| ") + Tagline() + " |";
    case 3: return Text("`") + Text::Repeat('-', 38) + "'";
    default: return Text();
  }
}

void ShowBanner() {
  for (int i = 0; i < kBannerLines; ++i) DoorWriteLine(BannerLine(i));
}
