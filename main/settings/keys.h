// A node's settings as NAME=VALUE lines of a start-up file, the form that a run for any board
// (quillet --upload) reads beside the host settings, and that quilcfg -f writes:
//
//   STRIP=yes                  run the strip pass (default yes)
//   STRIP_LIST=/srv/bbs/STRIP.LST
//   DEEP=no                    deep mode, inside the strip pass (default no)
//   DELETE_PERCENT=95          0-100 (default 95)
//   LOG_PERCENT=70             0-100 (default 70)
//   LOG=QUILLET.LOG            deep mode's log (default none)
//   ADD=no                     add an advertisement (default no; yes needs ADVERT_LIST)
//   RANDOM_NAMES=no            (default no)
//   ADVERT_LIST=/srv/bbs/ADS.LST
//   WORK=/srv/bbs/work         the work directory (default: a private one made for the run)
//
// The file itself is read as the start-up file always was: DOS or Unix text, a UTF-8
// byte-order mark skipped, a 0x1A byte ends it, blanks around name and value taken away, names
// in any case, "#" and ";" start comment lines. A later line of the same name wins; an empty
// value gives the key its default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum SettingKey {
  kKeyStrip,
  kKeyDeep,
  kKeyAdd,
  kKeyRandomNames,
  kKeyStripList,
  kKeyAdvertList,
  kKeyLog,
  kKeyDeletePercent,
  kKeyLogPercent,
  kKeyWork,
  // The upload checks of other boards (quilcfg does not ask them; it keeps their lines as
  // they stand): DUPES=FILE the index of accepted uploads, DUPES_ACTION=refuse|log,
  // KEYWORDS=FILE the weighted phrases of advertisements.
  kKeyDupes,
  kKeyDupesAction,
  kKeyKeywords,
  kSettingKeyCount
};

// The names, in capitals, in the order above.
extern const char* const kSettingKeyNames[kSettingKeyCount];

constexpr int kDefaultDeletePercent = 95;
constexpr int kDefaultLogPercent = 70;

struct KeySettings {
  bool strip = true;
  bool deep = false;
  bool add = false;
  bool randomNames = false;
  std::string stripList;   // empty: no list of names (deep mode may still run)
  std::string advertList;  // needed with add
  std::string log;         // empty: no log
  int deletePercent = kDefaultDeletePercent;
  int logPercent = kDefaultLogPercent;
  std::string work;  // empty: a private directory made for the run and removed after it
  std::string dupes;        // empty: no index of accepted uploads
  bool dupesRefuse = true;  // DUPES_ACTION=refuse (exit code 1) or log (the line only)
  std::string keywords;     // empty: advertisements are not weighed by their words
  int line[kSettingKeyCount] = {};  // the line that set each key; 0 for its default
};

// The key's index for a name in capitals; -1 for a name that is none of them.
int SettingKeyIndex(std::string_view name);
bool IsSettingKey(const std::string& name);

// Puts the value in force for the key; false with the reason when it is not of the key's form
// (yes or no in any case; a whole number 0 to 100; a path of at most 255 characters).
bool SetSettingKey(KeySettings& s, int key, std::string_view value, std::string* reason);

// One line of a start-up file that is not a comment: its number, the name in capitals, the
// value, both trimmed, and whether it held "=" at all.
struct StartLine {
  int number = 0;
  std::string name;
  std::string value;
  std::string text;  // the line as it stands, trimmed
  bool hasEquals = false;
};

// Reads a start-up file (a host path; a regular file of at most 64 KiB) into its lines. False
// with why (the host's words) when it can't be read; *missing tells a file that is not there.
bool ReadStartLines(const std::string& path, std::vector<StartLine>* lines, std::string* why,
                    bool* missing = nullptr);
// The same over bytes already read.
void SplitStartLines(std::string bytes, std::vector<StartLine>* lines);

// The settings keys among the lines, in order (other lines are left to the host settings).
// False at the first bad one: *bad is its index, *reason what is wrong. After the lines, the
// keys are checked together (ADD=yes needs ADVERT_LIST), unless together is false: *bad is
// then the line of ADD.
bool ParseSettingKeys(const std::vector<StartLine>& lines, KeySettings* s, size_t* bad,
                      std::string* reason, bool together = true);

// The nine settings quilcfg asks for as lines ("STRIP=yes", ...), each ended by end.
std::string SettingKeyLines(const KeySettings& s, const char* end);

// The file's text with the nine settings of s in force: the first line of each key is
// replaced in place, later lines of that key are dropped, keys it lacks are added at the end;
// every other line (comments, host settings, WORK) stays byte for byte. Its line ends are kept
// (CR LF when its first line has one). A byte-order mark and a 0x1A end mark stay where they are.
std::string WithSettingKeys(const std::string& bytes, const KeySettings& s);

// --- The test of an upload before any pass: TEST, ENCRYPTED, QUARANTINE --------------------
// Settings of the start-up file in both kinds of run (quillet NODE -f FILE and quillet --upload
// -f FILE), put in force in the environment as WEIGH_LIMIT is, so the environment may give
// them too:
//
//   TEST=yes          decode every member and check its CRC before anything is changed; a
//                     damaged upload is left as it came (default yes for --upload, no for a
//                     System/X run)
//   ENCRYPTED=pass    an encrypted member (which can't be tested): pass or refuse (default pass)
//   QUARANTINE=DIR    where a damaged upload is moved (default: it stays where it is)
//   DIZ_TAG=TEXT      a line of the board's own for the upload's FILE_ID.DIZ / DESC.SDI (at
//                     most 45 characters; default none)
//   DIZ_UPDATE=no     the changed description goes into the archive too (default no)
//   NESTED=1          members that are ZIP or LZH archives (by their bytes) are opened and
//                     stripped too, up to this many levels, 0 to 8 (default 1 for --upload
//                     and --sweep, 0 for a System/X run)
constexpr char kTestSetting[] = "TEST";
constexpr char kNestedSetting[] = "NESTED";
constexpr int kMostNestedLevels = 8;
constexpr char kDizTagSetting[] = "DIZ_TAG";
constexpr char kDizUpdateSetting[] = "DIZ_UPDATE";
// A description line is at most 45 characters, a description at most 10 lines.
constexpr size_t kDizColumns = 45;
constexpr size_t kDizLines = 10;
constexpr char kEncryptedSetting[] = "ENCRYPTED";
constexpr char kQuarantineSetting[] = "QUARANTINE";

struct CheckSettings {
  bool test = false;
  bool refuseEncrypted = false;
  std::string quarantine;  // empty: none
  std::string dizTag;      // empty: none
  bool dizUpdate = false;
  int nested = 0;  // levels of archives inside the upload that are opened
};

// -1 for a name that is none of them; 1 when the value is of the setting's form, else 0
// with the reason (the form DoorAcceptStartKeys takes).
int CheckSettingValue(const std::string& name, std::string_view value, std::string* reason);

// All of them from the environment; an empty or missing TEST gives testByDefault, and an empty
// or missing NESTED 1 with it (the runs of other boards), else 0. False with the
// reason when a value is not of its form.
bool ReadCheckSettings(bool testByDefault, CheckSettings* s, std::string* reason);
