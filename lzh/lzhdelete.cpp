// Deleting LZH members: by mask, by exact name, or by header position. Each is a plan of
// drops, rewritten as every plan is (lzh/lzhplan.cpp); an archive whose listing matched nothing
// is still rewritten, keeping every member, as the delete always did.
#include <cstddef>
#include <cstdint>

#include "arcsupport/arcsupport.h"
#include "arcsupport/plan.h"
#include "lzh/lzh.h"
#include "lzh/lzhint.h"

uint16_t LzhDeleteMembers(LzhEngine& lzh, const Text& spec) {
  // A file that did not open as an archive is not rewritten: its members cannot be found,
  // and "keeping every member" of it would leave one 0 byte of a file that was something
  // else. The open's status is given again.
  if (lzh.arc.openStatus != 0) return ArchiveStatus = lzh.arc.openStatus;
  ArchiveStatus = 0;
  FileSpecList specs;
  if (!LzhOneSpecList(spec, specs)) return ArchiveStatus;
  // The members to drop, by where their headers lie. A listing that matched nothing still
  // leads to a rewrite that keeps every member; one cut short by a memory shortage would drop
  // only some of the matches while reporting success, so it ends the delete with 8 instead.
  LzhDirectory drop;
  LzhInitDirectory(drop);
  uint16_t status = LzhReadDirectory(lzh, drop, specs);
  if (status != kStatusNoMemory) {
    RewritePlan plan;
    for (const LzhEntry* e = drop.first; e; e = e->next) plan.drop.push_back(e->headerPos);
    status = LzhRunPlan(lzh, plan, nullptr, true);
  }
  LzhFreeDirectory(drop);
  FreeSpecList(specs);
  return ArchiveStatus = status;
}

uint16_t LzhDeleteNamedMembers(LzhEngine& lzh, const Text& name) {
  return LzhRunPlan(lzh, RewritePlan{}, &name, true);
}

uint16_t LzhDeleteEntries(LzhEngine& lzh, const uint32_t* headerPositions, size_t count) {
  RewritePlan plan;
  plan.drop.assign(headerPositions, headerPositions + count);
  return LzhRunPlan(lzh, plan, nullptr, true);
}
