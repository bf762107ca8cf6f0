// Advertisements found by their words (KEYWORDS=FILE of quillet --upload): weighted phrases,
// and a member whose weighed bytes score at least the file's threshold is deleted as deep mode
// deletes, whatever its printable share. The file:
//
//   ; the words of other boards' advertisements
//   THRESHOLD 10
//   4 BBS
//   3 sysop
//   2 node
//   2 baud
//   5 #phone        digit groups: 555-1234, (555) 555-1234, 555.555.1234
//   5 #telnet       telnet:// anywhere, or a host name with a dot and a port (bbs.example.com:2323)
//   6 The Dark Star
//
// Lines end in LF or CR LF; blanks around a line are dropped; empty lines and lines starting
// with ";" are comments. One THRESHOLD line (a whole number 1 to 1000000). A phrase line is a
// weight (a whole number -1000 to 1000, a sign allowed: a negative weight speaks against an
// advertisement) and after blanks the phrase, up to 80 characters, matched without regard to
// case as a whole word (no letter or digit just before or after it); "#phone" and "#telnet"
// are the two patterns, any other word starting with "#" is an error. Each phrase counts once
// however often it stands in the member: the score is the sum of the weights of the phrases
// found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct KeywordList {
  struct Phrase {
    int weight = 0;
    std::string text;  // in capitals; empty for a pattern
    enum Kind { Words, Phone, Telnet } kind = Words;
  };
  int threshold = 0;
  std::vector<Phrase> phrases;
  bool empty() const { return phrases.empty(); }
};

// Reads the file's bytes into the list; false with the line's number and what is wrong.
bool ParseKeywords(std::string_view bytes, KeywordList* list, int* line, std::string* why);
// Reads a host file of at most 1 MiB.
bool LoadKeywords(const std::string& hostPath, KeywordList* list, std::string* why);

// The score of the bytes: the sum of the weights of the phrases found in them.
int KeywordScore(const KeywordList& list, const uint8_t* bytes, size_t n);

// Whether the bytes are text for the words to be weighed in: no NUL byte among them (programs
// and packed data hold NULs; text, ANSI screens and CP437 drawings do not).
bool IsTextForWords(const uint8_t* bytes, size_t n);
