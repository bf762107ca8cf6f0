// Helpers of the ZIP engine tests: the oracles' calls, a ZIP writer of the tests' own for
// hand-made archives, and short-cuts for the
// engine's operations on host paths (an unmapped C: is the host root). The shell, the files,
// the corpus, the bit writer and the independent CRC-32 come from tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/oracle.h"
#include "support/tempdir.h"
#include "support/zipdata.h"
#include "zip/zip.h"

namespace ziptest {

using Bytes = std::string;

using qt::BinaryData;
using qt::Crc32;
using qt::Sh;
using qt::ShellQuote;
using qt::TextData;
using qt::UnzipP;
using qt::UnzipTestOk;

// Runs a Python 3 script (given as text) in dir; false when it fails.
bool Py(const std::string& dir, const std::string& script);

// Oracles (unzip -p and unzip -t come from support/zipdata.h).
std::vector<std::string> ZipinfoNames(const std::string& archive);
// unzip -p of one member, where a warning (exit code 1: "extra bytes at beginning", as for a
// self-extractor whose offsets were not adjusted) still counts as success.
Bytes UnzipMember(const std::string& archive, const std::string& member, bool* ok);

inline std::string Corpus(const std::string& name) { return qt::CorpusPath("zip/" + name); }

// A ZIP written by the tests themselves, for layouts no archiver makes on request.
struct RawMember {
  std::string name;
  Bytes data;              // the stored bytes (compressed data as it is to appear)
  uint16_t method = 0;
  uint32_t crc = 0;        // of the uncompressed bytes
  uint32_t usize = 0;      // uncompressed size
  uint16_t versionNeeded = 10;
  uint16_t flags = 0;
  Bytes localExtra, centralExtra, comment;
  bool descriptor = false;      // flag bit 3 with a descriptor after the data (with zip64, the
                                // Zip64 form of 8-byte sizes)
  bool descriptorSig = true;    // the descriptor with its optional signature
  Bytes gapBefore;              // junk bytes in front of the local header
  uint16_t time = 0x6000, date = 0x2A21;
  // Zip64: the central header's sizes and local header offset hold 0xFFFFFFFF and a Zip64
  // extra field in front of centralExtra gives them; the local header's sizes likewise, with
  // both sizes in a Zip64 field in front of localExtra.
  bool zip64 = false;
  uint64_t bigSize = 0;  // with zip64: an uncompressed size beyond 32 bits in place of usize
};
// How the archive around the members is laid out.
struct ZipForm {
  Bytes stub;             // bytes in front of the archive (a self-extractor's program)
  bool adjusted = false;  // offsets count the stub, as zip -A leaves them; else they do not
  bool zip64End = false;  // a Zip64 end record and locator; the end record's offset and size escaped
};
// A member holding the bytes stored (method 0) with the right CRC and sizes.
RawMember Stored(const std::string& name, const Bytes& data);
Bytes BuildZip(const std::vector<RawMember>& members, const Bytes& archiveComment = "", const ZipForm& form = {});

// Bits least significant first, as deflate packs them.
using BitWriter = qt::LsbBitWriter<Bytes>;

// A deflated member (method 8, version 2.0) around a raw deflate stream, with the CRC and the
// size of the bytes it decodes to.
RawMember Deflated(const std::string& name, const Bytes& raw, const Bytes& expected);
// A ZIP with one deflated member around a raw deflate stream.
Bytes DeflatedZip(const Bytes& raw, const Bytes& expected, const std::string& name = "M.BIN");
// Raw deflate of data by Python's zlib (level, wbits -15).
Bytes PyDeflate(const std::string& dir, const Bytes& data, int level);

// --- The engine on host paths ------------------------------------------------------------------

// A directory and a specification list for one scope, made after a ZipOpen: at the end of the
// scope both are freed and the archive closed, also when an assertion leaves it early.
struct Dir {
  ZipDirectory d;
  FileSpecList specs;
  Dir() {
    ZipInitDirectory(d);
    InitSpecList(specs);
  }
  ~Dir() {
    ZipFreeDirectory(d);
    FreeSpecList(specs);
    ZipClose();
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
};

struct ReadResult {
  uint16_t openStatus = 0;
  uint16_t readStatus = 0;
  std::vector<std::string> names;
  std::vector<CentralRecord> records;
};
// Opens, reads with "*.*", frees, closes.
ReadResult ReadNames(const std::string& archive);
// Opens, reads, extracts every member into outDir (the DOS current directory meanwhile),
// frees, closes; the final status.
uint16_t ExtractAll(const std::string& archive, const std::string& outDir);
// Opens, deletes the members matching spec, closes; the delete's status (or the open's).
uint16_t Delete(const std::string& archive, const std::string& spec);

// Every regular file below root, with its size, for "nothing else was written" checks.
std::vector<std::string> FilesBelow(const std::string& root);

}  // namespace ziptest
