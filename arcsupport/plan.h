// One rewrite's changes to an open archive, the same for every engine: members dropped or
// replaced, named by position (where the member's header starts in the open archive, as its
// directory entry gives it), and files added after the kept members. A run collects what its
// passes decide into one plan and commits it as one transaction, so the archive is copied and
// flushed once however many passes changed it.
//
// The member walk is written once here (WalkMembers); each engine gives the steps of its
// format: the next member of the old archive, a copy of it as it stands, and the member packed
// anew from a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "dos/text.h"

// A member whose data is packed anew from a file on the disk: its stored name, its place among
// the members and its time stamp stay as they were; its sizes, CRC and method are the new data's.
// (A nested archive rewritten in scratch space goes back into its outer archive this way.)
struct ReplacedMember {
  uint32_t position = 0;
  Text file;  // a DOS path the host layer opens
};

enum class MemberFate { Keep, Drop, Replace };

struct RewritePlan {
  std::vector<uint32_t> drop;
  std::vector<ReplacedMember> replace;
  // Files added after the kept members, each an add specification as the engines' Add takes
  // it (a DOS path, a mask allowed); in this order.
  std::vector<Text> add;

  bool Empty() const { return drop.empty() && replace.empty() && add.empty(); }

  // Sorted by position, each position once; a member both dropped and replaced is dropped
  // (a pass that deletes a member wins over one that rewrote it).
  void Normalise() {
    std::sort(drop.begin(), drop.end());
    drop.erase(std::unique(drop.begin(), drop.end()), drop.end());
    std::stable_sort(replace.begin(), replace.end(),
                     [](const ReplacedMember& a, const ReplacedMember& b) {
                       return a.position < b.position;
                     });
    std::vector<ReplacedMember> kept;
    for (const ReplacedMember& r : replace) {
      if (std::binary_search(drop.begin(), drop.end(), r.position)) continue;
      if (!kept.empty() && kept.back().position == r.position) continue;
      kept.push_back(r);
    }
    replace.swap(kept);
  }

  // What the plan does to the member at position (after Normalise); file is set for Replace.
  MemberFate FateOf(uint32_t position, const Text** file = nullptr) const {
    if (std::binary_search(drop.begin(), drop.end(), position)) return MemberFate::Drop;
    auto it = std::lower_bound(replace.begin(), replace.end(), position,
                               [](const ReplacedMember& r, uint32_t p) { return r.position < p; });
    if (it != replace.end() && it->position == position) {
      if (file) *file = &it->file;
      return MemberFate::Replace;
    }
    return MemberFate::Keep;
  }
};

// The walk of one rewrite over the old archive's members, in archive order. Steps gives:
//   bool Next(typename Steps::Member& m, uint16_t& status)  the next member; false at the end
//                                                           (status 0) or on a fault (status)
//   uint32_t Position(const typename Steps::Member& m)
//   uint16_t Copy(typename Steps::Member& m)                the member as it stands
//   uint16_t Replace(typename Steps::Member& m, const Text& file)
//   void Dropped(typename Steps::Member& m)                 told of each member left out
// A stop request (DosStopSignal) ends the walk with kStatusStopped before the next member.
// Returns 0 when every member was walked, else the first failure; the caller then aborts.
template <class Steps>
uint16_t WalkMembers(const RewritePlan& plan, Steps& steps) {
  for (;;) {
    if (DosStopSignal() != 0) return kStatusStopped;
    typename Steps::Member m{};
    uint16_t status = 0;
    if (!steps.Next(m, status)) return status;
    const Text* file = nullptr;
    switch (plan.FateOf(steps.Position(m), &file)) {
      case MemberFate::Keep:
        status = steps.Copy(m);
        break;
      case MemberFate::Replace:
        status = steps.Replace(m, *file);
        break;
      case MemberFate::Drop:
        steps.Dropped(m);
        break;
    }
    if (status != 0) return status;
  }
}
