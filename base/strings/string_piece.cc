/*
 * Searches, cuts and copies string views, with one overload for char views and one for char16
 * views of each operation. Single-character searches share two templates. Set searches differ by
 * width: the char ones fill a table of 256 flags once per call, or skip it for some one-byte sets,
 * while the char16 ones compare each position with the whole set. A search that fails returns
 * npos, and a backward scan first clamps pos to the last index. Substrings remain views into the
 * same characters, while copying and appending write to a string the caller supplies.
 */
#include "base/strings/string_piece.h"

#include <algorithm>
#include <ostream>

namespace base {

// write is an unformatted output function, so embedded NULs go through and a field width set on
// the stream neither pads the text nor is used up.
std::ostream& operator<<(std::ostream& o, const StringPiece& piece) {
  if (!piece.empty()) o.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  return o;
}

namespace internal {
namespace {

// A set of more than one byte is turned into a flag per byte value first, so
// each position costs one table load instead of a scan of the set.
void BuildLookupTable(const StringPiece& characters_wanted, bool* table) {
  // The cast keeps the index within 0..255; where char is signed, byte 0xFF would otherwise index
  // -1. Only true is stored here, so the caller must pass 256 cleared flags.
  for (size_t i = 0; i < characters_wanted.length(); ++i)
    table[static_cast<unsigned char>(characters_wanted.data()[i])] = true;
}

template <typename STR>
size_t FindT(const BasicStringPiece<STR>& self,
             typename STR::value_type c, size_t pos) {
  if (pos >= self.size()) return BasicStringPiece<STR>::npos;
  for (size_t i = pos; i < self.size(); ++i)
    if (self.data()[i] == c) return i;
  return BasicStringPiece<STR>::npos;
}

template <typename STR>
size_t RFindT(const BasicStringPiece<STR>& self,
              typename STR::value_type c, size_t pos) {
  // Must come before the loop, because size() - 1 wraps to a huge index on an empty view.
  if (self.size() == 0) return BasicStringPiece<STR>::npos;
  // An unsigned index is never below 0, so the loop has no condition and breaks after testing
  // index 0. Searching "abcabc" for 'a' with pos 2 tests indexes 2, 1 and 0 and returns 0.
  for (size_t i = std::min(pos, self.size() - 1);; --i) {
    if (self.data()[i] == c) return i;
    if (i == 0) break;
  }
  return BasicStringPiece<STR>::npos;
}

// Costs up to one pass over the set per call. A flag table as used for char would need an entry
// for every char16 value. An empty set contains nothing and gives false.
template <typename STR>
bool InSet(const BasicStringPiece<STR>& set, typename STR::value_type c) {
  for (size_t i = 0; i < set.size(); ++i)
    if (set.data()[i] == c) return true;
  return false;
}

// Limits pos to size(), so that the callers' later size() - pos cannot wrap.
template <typename STR>
size_t SubstrPos(const BasicStringPiece<STR>& self, size_t pos) {
  return std::min(pos, self.size());
}

}  // namespace

size_t find(const StringPiece& self, char c, size_t pos) {
  return FindT(self, c, pos);
}
size_t find(const StringPiece16& self, char16 c, size_t pos) {
  return FindT(self, c, pos);
}
size_t rfind(const StringPiece& self, char c, size_t pos) {
  return RFindT(self, c, pos);
}
size_t rfind(const StringPiece16& self, char16 c, size_t pos) {
  return RFindT(self, c, pos);
}

size_t find_first_of(const StringPiece& self, const StringPiece& s,
                     size_t pos) {
  if (self.size() == 0 || s.size() == 0) return StringPiece::npos;
  if (s.size() == 1) return find(self, s.data()[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (size_t i = pos; i < self.size(); ++i)
    if (lookup[static_cast<unsigned char>(self.data()[i])]) return i;
  return StringPiece::npos;
}

size_t find_first_not_of(const StringPiece& self, const StringPiece& s,
                         size_t pos) {
  if (self.size() == 0) return StringPiece::npos;
  if (s.size() == 0) return 0;
  // find looks for a match, not a mismatch, so the one-byte case has its own loop here.
  if (s.size() == 1) {
    for (size_t i = pos; i < self.size(); ++i)
      if (self.data()[i] != s.data()[0]) return i;
    return StringPiece::npos;
  }
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (size_t i = pos; i < self.size(); ++i)
    if (!lookup[static_cast<unsigned char>(self.data()[i])]) return i;
  return StringPiece::npos;
}

size_t find_last_of(const StringPiece& self, const StringPiece& s,
                    size_t pos) {
  if (self.size() == 0 || s.size() == 0) return StringPiece::npos;
  if (s.size() == 1) return rfind(self, s.data()[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  // A pos of npos, the default of the member function, becomes the last index. The empty-view test
  // above keeps size() - 1 from wrapping.
  for (size_t i = std::min(pos, self.size() - 1);; --i) {
    if (lookup[static_cast<unsigned char>(self.data()[i])]) return i;
    if (i == 0) break;
  }
  return StringPiece::npos;
}

size_t find_last_not_of(const StringPiece& self, const StringPiece& s,
                        size_t pos) {
  if (self.size() == 0) return StringPiece::npos;
  // Computed before the empty-set test because it is also that case's answer: with no characters
  // in the set, the first one examined already qualifies. For "abc" and pos npos that is index 2.
  size_t i = std::min(pos, self.size() - 1);
  if (s.size() == 0) return i;
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (;; --i) {
    if (!lookup[static_cast<unsigned char>(self.data()[i])]) return i;
    if (i == 0) break;
  }
  return StringPiece::npos;
}

size_t find_first_of(const StringPiece16& self, const StringPiece16& s,
                     size_t pos) {
  if (self.size() == 0 || s.size() == 0) return StringPiece16::npos;
  for (size_t i = pos; i < self.size(); ++i)
    if (InSet(s, self.data()[i])) return i;
  return StringPiece16::npos;
}

size_t find_first_not_of(const StringPiece16& self, const StringPiece16& s,
                         size_t pos) {
  if (self.size() == 0) return StringPiece16::npos;
  if (s.size() == 0) return 0;
  for (size_t i = pos; i < self.size(); ++i)
    if (!InSet(s, self.data()[i])) return i;
  return StringPiece16::npos;
}

size_t find_last_of(const StringPiece16& self, const StringPiece16& s,
                    size_t pos) {
  if (self.size() == 0 || s.size() == 0) return StringPiece16::npos;
  for (size_t i = std::min(pos, self.size() - 1);; --i) {
    if (InSet(s, self.data()[i])) return i;
    if (i == 0) break;
  }
  return StringPiece16::npos;
}

size_t find_last_not_of(const StringPiece16& self, const StringPiece16& s,
                        size_t pos) {
  if (self.size() == 0) return StringPiece16::npos;
  size_t i = std::min(pos, self.size() - 1);
  if (s.size() == 0) return i;
  for (;; --i) {
    if (!InSet(s, self.data()[i])) return i;
    if (i == 0) break;
  }
  return StringPiece16::npos;
}

StringPiece substr(const StringPiece& self, size_t pos, size_t n) {
  // The clamp has to precede the subtraction. For "hello", pos 3 with n npos gives min(npos, 2) =
  // 2 characters, "lo"; pos 99 becomes 5 and gives an empty view at the end.
  pos = SubstrPos(self, pos);
  return StringPiece(self.data() + pos, std::min(n, self.size() - pos));
}
StringPiece16 substr(const StringPiece16& self, size_t pos, size_t n) {
  pos = SubstrPos(self, pos);
  return StringPiece16(self.data() + pos, std::min(n, self.size() - pos));
}

// Replaces the old content. An empty view may carry a null pointer, so that case clears the target
// and never hands the pointer to assign.
void CopyToString(const StringPiece& self, std::string* target) {
  if (self.empty())
    target->clear();
  else
    target->assign(self.data(), self.size());
}
void CopyToString(const StringPiece16& self, string16* target) {
  if (self.empty())
    target->clear();
  else
    target->assign(self.data(), self.size());
}
// Keeps the old content; an empty view leaves the target untouched and its pointer unused.
void AppendToString(const StringPiece& self, std::string* target) {
  if (!self.empty()) target->append(self.data(), self.size());
}
void AppendToString(const StringPiece16& self, string16* target) {
  if (!self.empty()) target->append(self.data(), self.size());
}

}  // namespace internal
}  // namespace base
