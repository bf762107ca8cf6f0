// The one rule of path separators, for DOS paths and stored names alike: DOS takes "\" and "/"
// as the same separator; the engines hold names with "\" (and ZIP and ARJ store "/"). A drive's
// colon also ends the directory part of a DOS path ("D:NAME").
#pragma once

#include "dos/text.h"

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// A separator or a drive's colon.
inline bool IsPathMark(char c) { return IsPathSeparator(c) || c == ':'; }

// The index of the last separator or drive colon of path (where its last part starts, less
// one), or -1 when it has none.
inline int LastPathMark(const Text& path) {
  for (int i = path.size() - 1; i >= 0; --i)
    if (IsPathMark(path[i])) return i;
  return -1;
}

// The text with "\" for every "/".
inline Text ToBackslashes(Text t) {
  for (int i = 0; i < t.size(); ++i)
    if (t[i] == '/') t[i] = '\\';
  return t;
}

// The text with "/" for every "\".
inline Text ToSlashes(Text t) {
  for (int i = 0; i < t.size(); ++i)
    if (t[i] == '\\') t[i] = '/';
  return t;
}
