// Damaged archives: cut anywhere, header bytes flipped, packed data damaged. Always a status,
// never a crash or a hang, nothing written outside the current directory, and no damaged
// member reported as extracted with wrong bytes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

struct Span {
  size_t start, data, end;  // header start, first packed byte, end of the packed data
  std::string method;
};

// The members' byte ranges in an archive, from the engine's listing of the intact archive.
std::vector<Span> Spans(const Text& path) {
  std::vector<Span> spans;
  ReadArchive a(path);
  for (const LzhEntry* e = a.dir.first; e; e = e->next)
    spans.push_back({e->headerPos, e->dataPos, e->dataPos + e->dataSize, std::string(e->header.method, 5)});
  return spans;
}

class DamageTest : public LzhTest {
 protected:
  // The intact archive's members: the output of each, by position in the archive.
  void Learn(const std::string& bytes) {
    Put("ARC.LZH", bytes);
    spans_ = Spans(Dos("ARC.LZH"));
    good_.clear();
    EnterDir("OUT");
    uint16_t st = 1;
    ExtractEach(Dos("ARC.LZH"), &st, [&](const Extracted& x, const LzhEntry& e) {
      good_.push_back(x.status == 0 ? Get("OUT/" + LzhOutputPath(e.header.name).str()) : std::string());
    });
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
  }

  // Lists and extracts the damaged archive member by member. Returns the listing's status;
  // statuses[i] is member i's extraction status (members of the listing only).
  uint16_t Try(const std::string& bytes, std::vector<uint16_t>* statuses, std::vector<std::string>* outputs) {
    Put("ARC.LZH", bytes);
    std::filesystem::remove_all(Host("OUT"));
    EnterDir("OUT");
    uint16_t listing = 0;
    ExtractEach(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry& e) {
      statuses->push_back(x.status);
      const std::vector<std::string> files = FilesIn("OUT");
      // At most the member's own output, in OUT.
      EXPECT_LE(files.size(), 1u);
      if (!files.empty()) {
        EXPECT_EQ(files[0], LzhOutputPath(e.header.name).str());
      }
      outputs->push_back(files.empty() ? std::string() : Get("OUT/" + files[0]));
    });
    EXPECT_EQ(DosChangeDir(Text("D:\\")), 0);
    std::set<std::string> top;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"ARC.LZH", "OUT"}));
    EXPECT_EQ(DosHeapInUse(), heapBase_);
    return listing;
  }

  std::vector<Span> spans_;
  std::vector<std::string> good_;
};

// Cut at every offset (every 7th or 37th for the larger archives): the members wholly before the cut
// extract as from the intact archive; a member cut short never extracts with status 0 unless
// its bytes are right.
TEST_F(DamageTest, CutAnywhere) {
  struct Case {
    const char* archive;
    size_t step;
  } cases[] = {{"lha213/subdir.lzh", 1}, {"regression/multiple.lzh", 1}, {"lh2_222/eas.lzh", 1},
               {"lharc113/lh1.lzh", 7}, {"lh2_222/lh5.lzh", 7}, {"LH5.LZH", 37}, {"LH113.LZH", 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string full = qt::ReadFile(CorpusDir() + "/" + c.archive);
    Learn(full);
    for (size_t cut = 0; cut < full.size(); cut += c.step) {
      SCOPED_TRACE(cut);
      std::vector<uint16_t> st;
      std::vector<std::string> out;
      const uint16_t listing = Try(full.substr(0, cut), &st, &out);
      // Cut at 0: an empty file, an archive with no members.
      EXPECT_TRUE(listing == 0 || listing == kStatusBadData || listing == kStatusNotLzh ||
                  (cut == 0 && listing == kStatusNoMatch))
          << listing;
      for (size_t i = 0; i < st.size(); ++i) {
        if (spans_[i].end < cut) {
          EXPECT_EQ(st[i], 0) << "member " << i << " is whole";
        }
        if (st[i] == 0) {
          EXPECT_TRUE(out[i] == good_[i]) << "member " << i;
        }
      }
      if (HasFailure()) return;
    }
  }
}

// A flipped byte of a base header after its size byte (the checksum covers them): the listing
// stops at that member with 9964. Flipped size bytes and extended-header bytes: any status,
// never wrong bytes under status 0.
TEST_F(DamageTest, FlippedHeaderBytes) {
  for (const char* rel : {"lha213/subdir.lzh", "regression/multiple.lzh", "lh2_222/eas.lzh", "LH113.LZH",
                          "regression/dotdot.lzh"}) {
    SCOPED_TRACE(rel);
    const std::string full = qt::ReadFile(CorpusDir() + "/" + rel);
    Learn(full);
    for (size_t k = 0; k < spans_.size(); ++k) {
      const size_t at = spans_[k].start;
      const size_t hs = static_cast<unsigned char>(full[at]);
      const size_t headerEnd = std::min(spans_[k].end, at + hs + 2 + 64);  // with some extended headers
      for (size_t i = at; i < headerEnd; ++i) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
          SCOPED_TRACE(::testing::Message() << "member " << k << " byte " << i - at << " ^" << int(flip));
          std::string bad = full;
          bad[i] = static_cast<char>(bad[i] ^ flip);
          std::vector<uint16_t> st;
          std::vector<std::string> out;
          const uint16_t listing = Try(bad, &st, &out);
          if (i > at && i < at + hs + 2) {
            // A first header whose method id is hit is not found by the open: the search
            // goes on to a later "-l??-", if any (a later member, or none: 9965).
            if (k == 0 && i >= at + 2 && i < at + 7) continue;
            EXPECT_EQ(listing, kStatusBadData);
            EXPECT_EQ(st.size(), k);
          }
          for (size_t m = 0; m < st.size() && m < good_.size(); ++m)
            if (st[m] == 0 && m != k) {
              EXPECT_TRUE(out[m] == good_[m]) << "member " << m;
            }
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Damaged packed data of lh5 and lh1 members: the decoders end with a status of their own,
// and a member extracted with status 0 has its real bytes.
TEST_F(DamageTest, DamagedPackedData) {
  struct Case {
    const char* archive;
    std::set<uint16_t> allowed;
  } cases[] = {
      {"LH5.LZH", {0, kStatusBadData, kStatusLzhCrc}},
      {"lha213/lh5.lzh", {0, kStatusBadData, kStatusLzhCrc}},
      // A damaged lh1 stream may also end in a match that runs past the member's size.
      {"LH113.LZH", {0, kStatusCrc, kDosReadPastEnd, kStatusBadData}},
      {"lharc113/lh1.lzh", {0, kStatusCrc, kDosReadPastEnd, kStatusBadData}},
  };
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string full = qt::ReadFile(CorpusDir() + "/" + c.archive);
    Learn(full);
    std::map<uint16_t, int> seen;
    for (int round = 0; round < 150; ++round) {
      SCOPED_TRACE(round);
      std::string bad = full;
      const Span& s = spans_[rng() % spans_.size()];
      const size_t dataStart = s.data;
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int f = 0; f < flips; ++f) {
        const size_t i = dataStart + rng() % (s.end - dataStart);
        bad[i] = static_cast<char>(bad[i] ^ (1 + rng() % 255));
      }
      std::vector<uint16_t> st;
      std::vector<std::string> out;
      EXPECT_EQ(Try(bad, &st, &out), 0);
      ASSERT_EQ(st.size(), spans_.size());
      for (size_t m = 0; m < st.size(); ++m) {
        EXPECT_TRUE(c.allowed.count(st[m])) << st[m];
        ++seen[st[m]];
        if (st[m] == 0) {
          EXPECT_TRUE(out[m] == good_[m]) << "member " << m;
        }
      }
      if (HasFailure()) return;
    }
    // The damage was noticed, not only survived.
    EXPECT_GT(seen.size(), 1u);
  }
}

}  // namespace
