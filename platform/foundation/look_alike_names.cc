#include "platform/foundation/look_alike_names.h"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "platform/foundation/printable_text.h"

namespace platform {
namespace {

// ICU's spoof checker, made once; its skeleton is safe to ask from any
// thread. nullptr when ICU cannot make one (its data missing).
const USpoofChecker* SpoofChecker() {
  static const USpoofChecker* checker = [] {
    UErrorCode error = U_ZERO_ERROR;
    USpoofChecker* made = uspoof_open(&error);
    if (U_FAILURE(error)) {
      uspoof_close(made);
      return static_cast<USpoofChecker*>(nullptr);
    }
    return made;
  }();
  return checker;
}

std::string WithoutIgnorables(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 cp = 0;
    U8_NEXT(bytes, i, length, cp);
    if (cp >= 0 && u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

// Unicode's confusable skeleton of `text`, or `text` itself where ICU
// cannot give one.
std::string Skeleton(const std::string& text) {
  const USpoofChecker* checker = SpoofChecker();
  if (checker == nullptr) return text;
  UErrorCode error = U_ZERO_ERROR;
  const auto length = static_cast<int32_t>(text.size());
  const int32_t needed = uspoof_getSkeletonUTF8(checker, 0, text.data(), length, nullptr, 0, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return text;
  std::string skeleton(static_cast<size_t>(needed), '\0');
  error = U_ZERO_ERROR;
  uspoof_getSkeletonUTF8(checker, 0, text.data(), length, skeleton.data(), needed, &error);
  return U_SUCCESS(error) ? skeleton : text;
}

// A list shows no space at either end of a name, and two spaces in a row
// look like one: the skeleton (which already reads the other spaces of
// text as a plain one) keeps single spaces between words only.
std::string SpacesAsSeen(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string LookAlikeKey(std::string_view shown) {
  return SpacesAsSeen(Skeleton(WithoutIgnorables(shown)));
}

std::string TellApart(const NamedChoice& choice, const std::vector<NamedChoice>& others) {
  if (choice.marks.empty()) return "";
  const std::string key = LookAlikeKey(choice.shown);
  std::vector<const NamedChoice*> alike;
  for (const NamedChoice& other : others) {
    if (LookAlikeKey(other.shown) == key) alike.push_back(&other);
  }
  if (alike.empty()) return "";
  for (const std::string& mark : choice.marks) {
    const bool shared = std::any_of(alike.begin(), alike.end(), [&](const NamedChoice* other) {
      return std::find(other->marks.begin(), other->marks.end(), mark) != other->marks.end();
    });
    if (!shared) return mark;
  }
  return choice.marks.back();
}

NamedChoice ReceiverChoice(std::string_view name, std::string_view address, uint32_t port,
                           std::string_view id) {
  NamedChoice choice{PrintableText(name), {}};
  if (!address.empty()) {
    choice.marks.push_back(PrintableText(address));
    choice.marks.push_back(PrintableText(address) + ":" + std::to_string(port));
  }
  if (!id.empty()) choice.marks.push_back(PrintableText(id));
  return choice;
}

std::string WithMark(const std::string& shown, const std::string& mark) {
  return mark.empty() ? shown : shown + " (" + mark + ")";
}

}  // namespace platform
