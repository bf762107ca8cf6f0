// Test helpers for the older ZIP decoders: a scratch directory, a small ZIP reader and writer of
// the tests' own, the unzip oracle, and a direct decode of one member through the engine's I/O
// state (the way the extraction driver sets it up). The temporary directory, the files, the
// shell, the bit writer and the independent CRC-32 come from tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bits.h"
#include "support/oracle.h"
#include "support/tempdir.h"
#include "zip/zipio.h"

namespace legacytest {

using Bytes = std::vector<uint8_t>;

using qt::ReadFileBytes;
using qt::ShellQuote;
inline void WriteFileBytes(const std::string& path, const Bytes& b) { qt::WriteFile(path, b); }
inline std::string CorpusPath(const std::string& name) { return qt::CorpusPath("zip/" + name); }

// The member's bytes as `unzip -p` gives them; empty with ok false when unzip fails.
Bytes UnzipMember(const std::string& archive, const std::string& member, bool* ok);

inline uint32_t Crc(const Bytes& b) { return qt::Crc32(b); }

// One member of an archive, read the way the format lays it out.
struct Member {
  std::string name;
  CentralRecord record;
  uint32_t dataOffset = 0;  // first byte of the compressed data
};
std::vector<Member> ListMembers(const Bytes& archive);

// A one-member archive around hand-made compressed data.
Bytes MakeZip(const std::string& name, uint16_t method, uint16_t flags, const Bytes& data,
              uint32_t uncompressedSize, uint32_t crc);

// Bits least significant first, as the decoders read them; PutCode writes a code most
// significant bit first (the Shannon-Fano codes of implode). Finish pads with zero bits.
using BitWriter = qt::LsbBitWriter<Bytes>;

struct DecodeResult {
  uint16_t status = 0;
  Bytes out;
  uint32_t crc = 0;       // complement of the CRC register after the final flush
  uint32_t total = 0;     // output total
  size_t heapBefore = 0;  // engine heap in use just before and just after the decoder
  size_t heapAfter = 0;
};

// A fresh scratch directory per test, and the layer's failure hooks switched off around it.
class LegacyTest : public testing::Test {
 protected:
  qt::TempDir dir;
  uint32_t failAlloc = 0;  // when set, the decoder's allocation of this number fails
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& name) const { return dir / name; }

  // Decodes one member of an archive file: the archive is opened with the host layer and
  // positioned at dataOffset, the record becomes the current member, the method's decoder
  // runs, and what is left in the output buffer is flushed as the driver does.
  DecodeResult Decode(const std::string& archivePath, uint32_t dataOffset, const CentralRecord& rec);
  // The same for compressed bytes of a record of the given method, flags and sizes.
  DecodeResult DecodeBytes(const Bytes& data, uint16_t method, uint16_t flags, uint32_t uncompressedSize,
                           uint32_t compressedSize);
  DecodeResult DecodeBytes(const Bytes& data, uint16_t method, uint16_t flags, uint32_t uncompressedSize) {
    return DecodeBytes(data, method, flags, uncompressedSize, static_cast<uint32_t>(data.size()));
  }
};

}  // namespace legacytest
