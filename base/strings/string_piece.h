/*
 * Provides a pointer-and-length view over characters, generic in the string type it stands in for.
 * Comparison, prefix and suffix tests and shrinking work directly on the two fields, whereas
 * searching, substr and copying forward the view to overloaded functions in internal, where the
 * view's type selects the char or char16 version. Making, copying or shrinking a view leaves the
 * characters where they are; new storage comes in only when a view is turned into a string.
 * Element access and shrinking do no range checks, so callers must keep to size().
 */
#ifndef BASE_STRINGS_STRING_PIECE_H_
#define BASE_STRINGS_STRING_PIECE_H_

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>

#include "base/strings/string16.h"

namespace base {

// A non-owning view of characters that live elsewhere; the caller keeps them
// alive for as long as the view is used. An empty view may hold a null
// pointer. Never frees what it points at.
template <typename STRING_TYPE>
class BasicStringPiece {
 public:
  typedef size_t size_type;
  typedef typename STRING_TYPE::value_type value_type;
  typedef const value_type* const_iterator;

  // The largest size_type value. It means "not found" as a result, "from the last character" as a
  // backward search's pos, and "to the end" as a substr length.
  static constexpr size_type npos = static_cast<size_type>(-1);

  constexpr BasicStringPiece() : ptr_(nullptr), length_(0) {}
  // A null str gives an empty view. Otherwise the length stops at the first NUL, so "ab\0c" gives
  // a length of 2; text with embedded NULs needs the pointer-and-length constructor.
  BasicStringPiece(const value_type* str)  // NOLINT: implicit by design
      : ptr_(str), length_(str ? std::char_traits<value_type>::length(str) : 0) {}
  // Takes the length from str, so embedded NULs are kept. The view points into str's buffer:
  // changing or destroying str can leave it dangling, and a view of a temporary is good only until
  // the end of the full expression.
  BasicStringPiece(const STRING_TYPE& str)  // NOLINT: implicit by design
      : ptr_(str.data()), length_(str.size()) {}
  // Stores both values unchecked; the caller must make sure that len characters are readable from
  // offset.
  constexpr BasicStringPiece(const value_type* offset, size_type len)
      : ptr_(offset), length_(len) {}

  // Not necessarily NUL-terminated, since a view may end in the middle of a longer string. Pass it
  // on together with size().
  const value_type* data() const { return ptr_; }
  size_type size() const { return length_; }
  size_type length() const { return length_; }
  bool empty() const { return length_ == 0; }

  void clear() {
    ptr_ = nullptr;
    length_ = 0;
  }
  void set(const value_type* data, size_type len) {
    ptr_ = data;
    length_ = len;
  }

  // Unchecked: i must be below size().
  value_type operator[](size_type i) const { return ptr_[i]; }

  // n must not exceed size(), or length_ wraps to a huge value. The same holds for remove_suffix,
  // which leaves the pointer alone and pulls in the end.
  void remove_prefix(size_type n) {
    ptr_ += n;
    length_ -= n;
  }
  void remove_suffix(size_type n) { length_ -= n; }

  // Orders by the first differing character and, if the common part is equal, by length: "ab"
  // against "abc" compares 2 characters, finds them equal and returns -1.
  int compare(const BasicStringPiece& x) const {
    size_type min_len = length_ < x.length_ ? length_ : x.length_;
    // With nothing in common to compare, the pointers may be null, so they are not passed to
    // compare.
    int r = min_len == 0
                ? 0
                : std::char_traits<value_type>::compare(ptr_, x.ptr_, min_len);
    if (r == 0) {
      if (length_ < x.length_) r = -1;
      if (length_ > x.length_) r = +1;
    }
    return r;
  }

  // An empty view may hold null, which must not reach the pointer-and-length string constructor.
  STRING_TYPE as_string() const {
    return empty() ? STRING_TYPE() : STRING_TYPE(ptr_, length_);
  }

  const_iterator begin() const { return ptr_; }
  const_iterator end() const { return ptr_ + length_; }

  // The length test comes first so that the temporary view never reaches past this one's end. An
  // empty x is a prefix of every view.
  bool starts_with(const BasicStringPiece& x) const {
    return length_ >= x.length_ && BasicStringPiece(ptr_, x.length_) == x;
  }
  // The length test also keeps the subtraction from wrapping. For "hello" and "lo", the last 2
  // characters, from offset 3, are compared.
  bool ends_with(const BasicStringPiece& x) const {
    return length_ >= x.length_ &&
           BasicStringPiece(ptr_ + (length_ - x.length_), x.length_) == x;
  }

  // Searches; each returns a position or npos. See the free functions in
  // base::internal for the exact rules on empty views and sets.
  size_type find(value_type c, size_type pos = 0) const;
  size_type rfind(value_type c, size_type pos = npos) const;
  size_type find_first_of(const BasicStringPiece& s, size_type pos = 0) const;
  size_type find_first_not_of(const BasicStringPiece& s,
                              size_type pos = 0) const;
  size_type find_last_of(const BasicStringPiece& s,
                         size_type pos = npos) const;
  size_type find_last_not_of(const BasicStringPiece& s,
                             size_type pos = npos) const;
  BasicStringPiece substr(size_type pos, size_type n = npos) const;

  void CopyToString(STRING_TYPE* target) const;
  void AppendToString(STRING_TYPE* target) const;

  // Comparing sizes first makes one length valid for both sides, and two empty views are equal
  // even if one pointer is null. Being a non-template friend, it also accepts arguments that
  // convert to a view, such as a literal.
  friend bool operator==(const BasicStringPiece& x, const BasicStringPiece& y) {
    if (x.size() != y.size()) return false;
    return x.size() == 0 ||
           std::char_traits<value_type>::compare(x.data(), y.data(),
                                                 x.size()) == 0;
  }
  friend bool operator<(const BasicStringPiece& x, const BasicStringPiece& y) {
    return x.compare(y) < 0;
  }

 private:
  const value_type* ptr_;
  // Counted in value_type units, so it is not a byte count for StringPiece16.
  size_type length_;
};

// The functions in internal are overloaded for just these two views; the forwarding members do not
// compile for another string type.
typedef BasicStringPiece<std::string> StringPiece;
typedef BasicStringPiece<string16> StringPiece16;

namespace internal {

// These must stay ahead of the member templates below: internal::find and the others are qualified
// names, looked up where the templates are defined.
size_t find(const StringPiece& self, char c, size_t pos);
size_t rfind(const StringPiece& self, char c, size_t pos);
size_t find_first_of(const StringPiece& self, const StringPiece& s, size_t pos);
size_t find_first_not_of(const StringPiece& self, const StringPiece& s,
                         size_t pos);
size_t find_last_of(const StringPiece& self, const StringPiece& s, size_t pos);
size_t find_last_not_of(const StringPiece& self, const StringPiece& s,
                        size_t pos);
StringPiece substr(const StringPiece& self, size_t pos, size_t n);
void CopyToString(const StringPiece& self, std::string* target);
void AppendToString(const StringPiece& self, std::string* target);

size_t find(const StringPiece16& self, char16 c, size_t pos);
size_t rfind(const StringPiece16& self, char16 c, size_t pos);
size_t find_first_of(const StringPiece16& self, const StringPiece16& s,
                     size_t pos);
size_t find_first_not_of(const StringPiece16& self, const StringPiece16& s,
                         size_t pos);
size_t find_last_of(const StringPiece16& self, const StringPiece16& s,
                    size_t pos);
size_t find_last_not_of(const StringPiece16& self, const StringPiece16& s,
                        size_t pos);
StringPiece16 substr(const StringPiece16& self, size_t pos, size_t n);
void CopyToString(const StringPiece16& self, string16* target);
void AppendToString(const StringPiece16& self, string16* target);

}  // namespace internal

template <typename S>
size_t BasicStringPiece<S>::find(value_type c, size_type pos) const {
  return internal::find(*this, c, pos);
}
template <typename S>
size_t BasicStringPiece<S>::rfind(value_type c, size_type pos) const {
  return internal::rfind(*this, c, pos);
}
template <typename S>
size_t BasicStringPiece<S>::find_first_of(const BasicStringPiece& s,
                                          size_type pos) const {
  return internal::find_first_of(*this, s, pos);
}
template <typename S>
size_t BasicStringPiece<S>::find_first_not_of(const BasicStringPiece& s,
                                              size_type pos) const {
  return internal::find_first_not_of(*this, s, pos);
}
template <typename S>
size_t BasicStringPiece<S>::find_last_of(const BasicStringPiece& s,
                                         size_type pos) const {
  return internal::find_last_of(*this, s, pos);
}
template <typename S>
size_t BasicStringPiece<S>::find_last_not_of(const BasicStringPiece& s,
                                             size_type pos) const {
  return internal::find_last_not_of(*this, s, pos);
}
template <typename S>
BasicStringPiece<S> BasicStringPiece<S>::substr(size_type pos,
                                                size_type n) const {
  return internal::substr(*this, pos, n);
}
template <typename S>
void BasicStringPiece<S>::CopyToString(S* target) const {
  internal::CopyToString(*this, target);
}
template <typename S>
void BasicStringPiece<S>::AppendToString(S* target) const {
  internal::AppendToString(*this, target);
}

// Unlike the friend operators, this is a template that deduces S, so both arguments must already
// be views.
template <typename S>
bool operator!=(const BasicStringPiece<S>& x, const BasicStringPiece<S>& y) {
  return !(x == y);
}

// Writes exactly the view's bytes (no terminator needed).
std::ostream& operator<<(std::ostream& o, const StringPiece& piece);

}  // namespace base

#endif  // BASE_STRINGS_STRING_PIECE_H_
