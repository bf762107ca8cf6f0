// LArc's methods: "-lz5-" and "-lzs-" streams from the test encoder and by hand, decoded by the
// engine and by lhasa (and unar, for "-lz5-"); "-lz4-", LArc's stored method; the damage
// statuses and what is left on disk.
#include <gtest/gtest.h>

#include <random>

#include "larc_encoder.h"
#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

Member Larc(const std::string& method, const std::string& packed, const std::string& data) {
  Member m;
  m.method = method;
  m.name = "OUT.BIN";
  m.packed = packed;
  m.unpacked = static_cast<uint32_t>(data.size());
  m.crc = Crc16(data);
  return m;
}

std::string Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"board ", "upload ", "sysop ", "\r\n", "archive ", "LArc ", "1989 ", "x"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % 8];
    if (rng() % 5 == 0) s += static_cast<char>(rng());
  }
  s.resize(n);
  return s;
}

struct Sample {
  const char* what;
  std::string data;
};

std::vector<Sample> Samples() {
  std::string updown;
  for (int v = 0; v < 256; ++v) updown += static_cast<char>(v);
  for (int v = 255; v >= 0; --v) updown += static_cast<char>(v);
  return {
      {"one byte", "x"},
      {"text", Words(3000, 1)},
      {"runs of one byte value", std::string(40, '\x07') + std::string(30, '\xF0') + std::string(50, ' ') +
                                     std::string(20, '\0') + "end"},
      {"every byte value up and down", updown + updown},
      {"more than the ring holds", Words(12000, 2)},
  };
}

struct Method {
  const char* id;
  bool lz5;
  std::vector<std::string> peers;
};
const Method kMethods[] = {{"-lz5-", true, {"lhasa", "unar"}}, {"-lzs-", false, {"lhasa"}}};

TEST_F(LzhTest, LarcStreamsDecodeAsThePeersDecodeThem) {
  for (const Method& m : kMethods) {
    for (const Sample& s : Samples()) {
      SCOPED_TRACE(std::string(m.id) + " " + s.what);
      larcenc::Encoder enc(m.lz5);
      const std::string packed = enc.Encode(s.data);
      Put("L.LZH", Archive({Larc(m.id, packed, s.data)}));
      ExpectAsPeers(Host("L.LZH"), m.peers);
      uint16_t status = 1;
      ExtractFirst(Dos("L.LZH"), &status, [&](const Extracted& x, const LzhEntry&) {
        EXPECT_EQ(x.status, 0);
        EXPECT_TRUE(Get("OUT.BIN") == s.data);
      });
      EXPECT_EQ(status, 0);
      EXPECT_EQ(DosHeapInUse(), heapBase_);
    }
  }
}

// Matches into every region of the rings the decoders start with, the end of the ring and the
// wrap to its start included: the engine gives what lhasa gives, and that is the fill LArc's
// format has ("-lz5-": 13 copies of each byte value, the values up, the values down, 128 zeros,
// 110 spaces, 18 zeros; "-lzs-": spaces).
TEST_F(LzhTest, LarcInitialRingsAreThePeers) {
  std::string lz5Ring;
  for (int v = 0; v < 256; ++v) lz5Ring += std::string(13, static_cast<char>(v));
  for (int v = 0; v < 256; ++v) lz5Ring += static_cast<char>(v);
  for (int v = 255; v >= 0; --v) lz5Ring += static_cast<char>(v);
  lz5Ring += std::string(128, '\0') + std::string(110, ' ') + std::string(18, '\0');
  ASSERT_EQ(lz5Ring.size(), 4096u);
  struct Case {
    const Method& method;
    std::vector<std::pair<uint32_t, uint32_t>> matches;  // ring position, length
    std::string ring;
  } cases[] = {
      // The first match reads the ring's last 18 bytes as it writes them, each before it is
      // written; the later ones stay clear of the 4078-4095 and 0-89 the stream writes.
      {kMethods[0], {{4078, 18}, {4060, 18}, {3328, 18}, {3834, 18}, {3840, 18}, {3968, 18}, {100, 13}}, lz5Ring},
      {kMethods[1], {{2031, 17}, {0, 17}, {1000, 17}, {2020, 11}}, std::string(2048, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method.id);
    larcenc::Encoder enc(c.method.lz5);
    std::string expected;
    for (const auto& [pos, len] : c.matches) {
      enc.Match(pos, len);
      // None of these reaches the part of the ring the stream has written.
      expected += c.ring.substr(pos, len);
    }
    Put("R.LZH", Archive({Larc(c.method.id, enc.Done(), expected)}));
    ExpectAsPeers(Host("R.LZH"), {"lhasa"});
    uint16_t status = 1;
    ExtractFirst(Dos("R.LZH"), &status, [&](const Extracted& x, const LzhEntry&) {
      EXPECT_EQ(x.status, 0);
      EXPECT_TRUE(Get("OUT.BIN") == expected);
    });
  }
}

// A match that starts at the first write position copies what it writes itself, and one that
// runs over the ring's end goes on at its start.
TEST_F(LzhTest, LarcMatchesOverTheirOwnBytesAndTheRingsEnd) {
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.id);
    larcenc::Encoder enc(m.lz5);
    enc.Literal('A');
    enc.Literal('B');
    const uint32_t start = m.lz5 ? kLz5Start : kLzsStart;
    enc.Match(start, 12);                         // ABABABABABAB
    enc.Match(m.lz5 ? 4090 : 2042, m.lz5 ? 18 : 17);  // the end of the ring, then its start
    const std::string packed = enc.Done();
    // The expected bytes are lhasa's, which writes them whatever the CRC says; the member is
    // then made again with their CRC.
    Put("W.LZH", Archive({Larc(m.id, packed, std::string(14 + (m.lz5 ? 18 : 17), '?'))}));
    const std::string lhasa = Sh("lhasa pq " + ShellQuote(Host("W.LZH")) + " 2>/dev/null");
    ASSERT_EQ(lhasa.size(), 14u + (m.lz5 ? 18 : 17));
    EXPECT_EQ(lhasa.substr(0, 14), "ABABABABABABAB");
    Put("W.LZH", Archive({Larc(m.id, packed, lhasa)}));
    ASSERT_TRUE(LhasaTests(Host("W.LZH")));
    uint16_t status = 1;
    ExtractFirst(Dos("W.LZH"), &status, [&](const Extracted& x, const LzhEntry&) {
      EXPECT_EQ(x.status, 0);
      EXPECT_TRUE(Get("OUT.BIN") == lhasa);
    });
  }
}

TEST_F(LzhTest, LarcStoredMembersAreCopied) {
  const std::string data = Words(5000, 3);
  Member m = Stored("OUT.BIN", data);
  m.method = "-lz4-";
  Put("S.LZH", Archive({m, Stored("NEXT.TXT", "next")}));
  ExpectAsPeers(Host("S.LZH"), {"lhasa"});
  uint16_t status = 1;
  ExtractFirst(Dos("S.LZH"), &status, [&](const Extracted& x, const LzhEntry&) {
    EXPECT_EQ(x.status, 0);
    EXPECT_TRUE(Get("OUT.BIN") == data);
  });
}

// Damaged streams: nothing of the member stays on disk, and the status says what went wrong.
TEST_F(LzhTest, DamagedLarcStreams) {
  const std::string data = "abcabcabcabcabcabc";  // literals, then one match to the end
  for (const Method& m : kMethods) {
    larcenc::Encoder enc(m.lz5);
    const std::string packed = enc.Encode(data);
    const Member sound = Larc(m.id, packed, data);
    Member shortPacked = sound;  // the stream needs more bytes than the packed size holds
    shortPacked.packed.pop_back();
    Member overrun = sound;  // the last match runs past the unpacked size
    overrun.unpacked -= 1;
    Member badCrc = sound;
    badCrc.crc ^= 1;
    std::string cut = Archive({sound}, false);  // the file ends inside the packed data
    cut.pop_back();
    struct Case {
      const char* what;
      std::string archive;
      uint16_t status;
    } cases[] = {
        {"packed size used up", Archive({shortPacked}), kStatusBadData},
        {"match past the unpacked size", Archive({overrun}), kStatusBadData},
        {"CRC-16 differs", Archive({badCrc}), kStatusCrc},
        {"the file ends early", cut, kDosReadPastEnd},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.id) + " " + c.what);
      Put("D.LZH", c.archive);
      uint16_t status = 1;
      ExtractFirst(Dos("D.LZH"), &status, [&](const Extracted& x, const LzhEntry&) {
        EXPECT_EQ(x.status, c.status);
        EXPECT_EQ(Exists("OUT.BIN"), c.status == kStatusCrc);
      });
      EXPECT_EQ(status, 0);
      EXPECT_EQ(DosHeapInUse(), heapBase_);
    }
  }
}

}  // namespace
