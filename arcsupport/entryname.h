// A directory entry's stored name, held compactly: its characters lie in the entry's own
// allocation right behind the entry, so an entry costs its name, not a whole Text (256 bytes).
// Both engines' directory entries hold their names this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "arcsupport/arcsupport.h"
#include "dos/text.h"

// The name must be the entry's last member (or its last member's last member): the characters
// follow it, in the entry's tail padding and the room allocated behind the entry. It reads like
// a Text (size, [], view, str) and converts to one wherever a Text is wanted.
struct EntryName {
  uint8_t len = 0;
  uint8_t room = 0;  // characters the storage behind the entry holds

  EntryName() = default;
  EntryName(const EntryName&) = delete;
  EntryName& operator=(const EntryName&) = delete;
  // Takes the text's first characters, as many as the storage holds.
  EntryName& operator=(const Text& t) {
    len = static_cast<uint8_t>(t.size() < room ? t.size() : room);
    if (len) std::memcpy(chars(), t.s, len);
    return *this;
  }

  int size() const { return len; }
  bool empty() const { return len == 0; }
  char operator[](int i) const { return chars()[i]; }
  char& operator[](int i) { return chars()[i]; }
  std::string_view view() const { return std::string_view(chars(), len); }
  std::string str() const { return std::string(view()); }
  operator Text() const { return Text(view()); }
  friend bool operator==(const EntryName& a, std::string_view b) { return a.view() == b; }

 private:
  char* chars() { return reinterpret_cast<char*>(this + 1); }
  const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
};

// Whether the name at byte offset nameAt of an entry of type E is its last member: no member
// follows it, only the tail padding, which the characters may take.
template <typename E>
constexpr bool NameEndsEntry(size_t nameAt) {
  return sizeof(E) - (nameAt + sizeof(EntryName)) < alignof(E);
}

// A new entry (value-initialised) whose name, found by nameOf, has room for room characters
// right behind it; nullptr when memory runs out. One allocation from the host layer's heap.
template <typename E, typename NameOf>
E* NewNamedEntry(uint32_t room, NameOf nameOf) {
  E* e = nullptr;
  if (!TryGetMem(e, sizeof(E) + room)) return nullptr;
  new (e) E;
  nameOf(*e).room = static_cast<uint8_t>(room);
  return e;
}

// Releases an entry made by NewNamedEntry, whose name is nameOf(*e), and clears e.
template <typename E, typename NameOf>
void FreeNamedEntry(E*& e, NameOf nameOf) {
  if (!e) return;
  const size_t size = sizeof(E) + nameOf(*e).room;
  e->~E();
  FreeMemAndClear(e, size);
}

// --- Entries from slabs ---------------------------------------------------------------------
//
// A large directory takes its entries from slabs: blocks of kEntrySlabBytes from the host
// layer's heap, each holding a few hundred entries back to back, so that an entry costs its
// own bytes and not a heap block's overhead and rounding as well. A directory's first
// kLoneEntries entries are allocated one by one (a small archive takes no slab), so that a
// directory of a few members costs no more than before. The slabs are released with their
// directory; an entry removed from it gives its bytes back then.
struct EntrySlab {
  EntrySlab* next = nullptr;
  uint32_t size = 0;  // bytes of the allocation, this header included
  uint32_t used = 0;  // bytes handed out, this header included
};
constexpr uint32_t kEntrySlabBytes = 16384;
constexpr uint32_t kLoneEntries = 8;

// The bytes an entry of type E whose name lies at byte offset nameAt takes with room characters
// behind its name, rounded to the entry's alignment: the characters may take the tail padding.
template <typename E>
constexpr size_t SlabEntryBytes(size_t nameAt, uint32_t room) {
  size_t end = nameAt + sizeof(EntryName) + room;
  if (end < sizeof(E)) end = sizeof(E);
  return (end + alignof(E) - 1) / alignof(E) * alignof(E);
}

// Room for bytes (a multiple of align) from the newest slab of slabs, a new slab when it has
// not enough; nullptr when memory runs out.
inline void* SlabTake(EntrySlab*& slabs, size_t bytes, size_t align) {
  const size_t header = (sizeof(EntrySlab) + align - 1) / align * align;
  if (!slabs || slabs->size - slabs->used < bytes) {
    const size_t size = header + bytes > kEntrySlabBytes ? header + bytes : kEntrySlabBytes;
    void* p = nullptr;
    if (!TryGetMem(p, size)) return nullptr;
    EntrySlab* s = new (p) EntrySlab;
    s->next = slabs;
    s->size = static_cast<uint32_t>(size);
    s->used = static_cast<uint32_t>(header);
    slabs = s;
  }
  void* at = reinterpret_cast<uint8_t*>(slabs) + slabs->used;
  slabs->used += static_cast<uint32_t>(bytes);
  return at;
}

// Releases every slab of slabs and clears it. The entries in them must have been destroyed.
inline void FreeEntrySlabs(EntrySlab*& slabs) {
  while (slabs) {
    EntrySlab* next = slabs->next;
    FreeMemAndClear(slabs, slabs->size);
    slabs = next;
  }
}

// A new entry (value-initialised) for a directory of count entries so far: one of its own
// while count is below kLoneEntries (*lone true), else from slabs; its name, found by nameOf at
// byte offset nameAt of the entry, has room for room characters right behind it. nullptr
// when memory runs out.
template <typename E, typename NameOf>
E* NewDirectoryEntry(EntrySlab*& slabs, uint32_t count, size_t nameAt, uint32_t room,
                     NameOf nameOf, bool* lone) {
  *lone = count < kLoneEntries;
  if (*lone) return NewNamedEntry<E>(room, nameOf);
  void* p = SlabTake(slabs, SlabEntryBytes<E>(nameAt, room), alignof(E));
  if (!p) return nullptr;
  E* e = new (p) E;
  nameOf(*e).room = static_cast<uint8_t>(room);
  return e;
}

// Releases an entry made by NewDirectoryEntry: its own allocation when it is lone, else only
// destroys it (its slab goes with the directory). Clears e.
template <typename E, typename NameOf>
void FreeDirectoryEntry(E*& e, bool lone, NameOf nameOf) {
  if (!e) return;
  if (lone) {
    FreeNamedEntry(e, nameOf);
    return;
  }
  e->~E();
  e = nullptr;
}
