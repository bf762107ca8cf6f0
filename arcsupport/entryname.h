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
