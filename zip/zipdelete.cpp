// The deletes: members dropped by mask, by exact name or by position, each in one rewrite.
#include "zip/ziprewriteint.h"

using zipw::DropRule;
using zipw::PlanOptions;
using zipw::RunPlan;

uint16_t ZipDeleteMembers(const Text& spec) {
  FileSpecList list;
  InitSpecList(list);
  if (AddMaskSpec(spec.first(kZipMaxName), list)) {
    DropRule rule;
    rule.masks = &list;
    PlanOptions how;
    how.rule = &rule;
    RunPlan(RewritePlan{}, how);
  } else {
    ArchiveStatus = kStatusNoMemory;
  }
  FreeSpecList(list);
  return ArchiveStatus;
}

uint16_t ZipDeleteNamedMembers(const Text& name) {
  DropRule rule;
  rule.exact = &name;
  PlanOptions how;
  how.rule = &rule;
  RunPlan(RewritePlan{}, how);
  return ArchiveStatus;
}

// Positions that name no member drop nothing, and no position at all copies every member.
uint16_t ZipDeleteEntries(const uint32_t* localHeaderOffsets, size_t count) {
  RewritePlan plan;
  plan.drop.assign(localHeaderOffsets, localHeaderOffsets + count);
  RunPlan(plan, PlanOptions{});
  return ArchiveStatus;
}
