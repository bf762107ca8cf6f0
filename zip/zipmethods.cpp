// The table of the methods the ZIP engine decodes.
#include "zip/zipmethods.h"

#include "zip/bzip2/bzip2decode.h"
#include "zip/inflate/inflate.h"
#include "zip/legacy/legacy.h"
#include "zip/zipconsts.h"
#include "zip/zipio.h"

namespace {

// Gives the stored row a callable workSize like the other rows, so code that asks a row for its
// work memory needs no null test.
size_t NoWork() { return 0; }

// The versions that introduced them: Deflate64 2.1, BZip2 4.6; every other method 2.0.
constexpr ZipMethod kMethods[] = {
    {kZipStored, "stored", CopyStored, kZipMaxVersion, NoWork},
    {kZipShrunk, "shrunk", ZipUnshrink, kZipMaxVersion, ZipUnshrinkWorkSize},
    {2, "reduce1", ZipExpand, kZipMaxVersion, ZipExpandWorkSize},
    {3, "reduce2", ZipExpand, kZipMaxVersion, ZipExpandWorkSize},
    {4, "reduce3", ZipExpand, kZipMaxVersion, ZipExpandWorkSize},
    {5, "reduce4", ZipExpand, kZipMaxVersion, ZipExpandWorkSize},
    {kZipImploded, "implode", ZipExplode, kZipMaxVersion, ZipExplodeWorkSize},
    {kZipDeflated, "deflate", ZipInflate, kZipMaxVersion, ZipInflateWorkSize},
    {kZipDeflate64, "defl64", ZipInflate64, kZipMaxVersionDeflate64, ZipInflate64WorkSize},
    {kZipBzip2, "bzip2", ZipBzip2, kZipMaxVersionBzip2, ZipBzip2WorkSize},
};

}  // namespace

// The pointer leads into the constant table: it stays valid for the whole run and is not the
// caller's to free.
const ZipMethod* ZipFindMethod(uint16_t method) {
  // Rows are matched by number, not indexed, since the numbers have gaps: deflate is method 8 but
  // sits at index 7. The loop variable must stay a reference, or the returned address would be
  // that of a dead copy.
  for (const ZipMethod& m : kMethods)
    if (m.method == method) return &m;
  return nullptr;
}
