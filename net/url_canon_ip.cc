/*
 * Turns IPv4 and IPv6 host literals into address bytes and prints such bytes back as text. Parsing
 * goes in two stages: a scan first splits the text into components, which are ranges into the
 * caller's text and not copies, and then each range is converted to a number and laid out in
 * network byte order. The IPv6 path hands a dotted tail to the IPv4 parser. Printing goes through
 * a growing output buffer, which can sit on top of a caller's string that needs Complete() at the
 * end to get its true length.
 */
#include "net/url_canon_ip.h"

#include <cstdio>
#include <cstdlib>

namespace url {

namespace {

bool IsHexChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A coarse filter that covers every radix at once. A word such as "face" passes here and is turned
// down later, when its digits are checked against the actual radix.
bool IsIPv4Char(unsigned char c) { return c == '.' || c == 'x' || c == 'X' || IsHexChar(c); }

bool IsCharOfRadix(unsigned char c, int radix) {
  switch (radix) {
    case 8:
      return c >= '0' && c <= '7';
    case 10:
      return c >= '0' && c <= '9';
    case 16:
      return IsHexChar(c);
  }
  return false;
}

// A value with at most 16 significant digits still shows an overflow beyond
// 32 bits, and fits in 64.
constexpr int kMaxComponentLen = 16;

// Reads one part in the radix its prefix selects: "10" is 10, "010" is 8 and "0x10" is 16. A digit
// foreign to the radix means the host is no IPv4 address (NEUTRAL), while a value above 32 bits
// means a bad one (BROKEN). `number` is written only on IPV4_OK.
IPv4Family IPv4ComponentToNumber(const char* spec, const Component& component, uint64_t* number) {
  int radix = 10;
  int prefix_len = 0;
  // The length check keeps a lone "0" decimal and keeps the next line from looking past the
  // component.
  if (spec[component.begin] == '0' && component.len > 1) {
    if (spec[component.begin + 1] == 'x' || spec[component.begin + 1] == 'X') {
      radix = 16;
      prefix_len = 2;
    } else {
      radix = 8;
      prefix_len = 1;
    }
  }
  while (prefix_len < component.len && spec[component.begin + prefix_len] == '0') ++prefix_len;

  char digits[kMaxComponentLen + 1];
  int n = 0;
  for (int i = component.begin + prefix_len; i < component.end(); ++i) {
    unsigned char c = static_cast<unsigned char>(spec[i]);
    if (!IsCharOfRadix(c, radix)) return IPV4_NEUTRAL;
    // Digits past the sixteenth are still checked but not stored. Leading zeros are gone by now,
    // so sixteen digits are worth at least 8^15 = 2^45 even in octal, and the cut value still
    // counts as too big.
    if (n < kMaxComponentLen) digits[n++] = static_cast<char>(c);
  }
  digits[n] = '\0';
  // With nothing but a prefix or zeros, as in "0x" or "000", `digits` is empty and the value is 0.
  uint64_t value = std::strtoull(digits, nullptr, radix);
  if (value > UINT32_MAX) return IPV4_BROKEN;
  *number = value;
  return IPV4_OK;
}

// What the scan of an IPv6 literal found. `index_of_contraction` is the number of groups before
// the "::", so it equals `num_hex_components` when no group follows it.
struct IPv6Parsed {
  Component hex_components[8];
  int num_hex_components = 0;
  int index_of_contraction = -1;  // -1: no "::"
  Component ipv4_component;
};

// `spec[host.end()]` must be readable (the closing bracket).
bool ParseIPv6(const char* spec, const Component& host, IPv6Parsed* parsed) {
  if (!host.is_nonempty()) return false;
  const int begin = host.begin;
  const int end = host.end();
  int cur_component_begin = begin;
  // Runs one step past the last character, so the final group is closed by the same code that a
  // colon triggers.
  for (int i = begin;; ++i) {
    const bool at_end = i == end;
    const bool is_colon = !at_end && spec[i] == ':';
    const bool is_contraction = is_colon && i < end - 1 && spec[i + 1] == ':';
    if (is_colon || at_end) {
      const int component_len = i - cur_component_begin;
      if (component_len > 4) return false;
      if (component_len == 0) {
        // An empty group is legal only beside a "::": before one that opens the text, as in "::1",
        // or after one that ends it, as in "1::". A single colon at either end, as in ":1" or
        // "1:", fails here.
        const bool allowed = (i == begin && is_contraction) ||
                             (at_end && parsed->index_of_contraction == parsed->num_hex_components);
        if (!allowed) return false;
      } else {
        if (parsed->num_hex_components >= 8) return false;
        parsed->hex_components[parsed->num_hex_components++] = Component(cur_component_begin, component_len);
      }
    }
    if (at_end) break;
    if (is_contraction) {
      // With two contractions nobody could tell how many zeros each one stands for.
      if (parsed->index_of_contraction != -1) return false;
      parsed->index_of_contraction = parsed->num_hex_components;
      ++i;  // the second colon
    }
    if (is_colon) {
      cur_component_begin = i + 1;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(spec[i]);
    if (IsHexChar(c)) continue;
    if (c < 0x80 && IsIPv4Char(c)) {
      parsed->ipv4_component = Component(cur_component_begin, end - cur_component_begin);
      break;
    }
    return false;
  }
  return true;
}

// The zero bytes a "::" stands for; false when the total is not 16 bytes.
bool CheckIPv6ComponentsSize(const IPv6Parsed& parsed, int* contraction_bytes) {
  int without = parsed.num_hex_components * 2;
  if (parsed.ipv4_component.is_valid()) without += 4;
  int with = 0;
  if (parsed.index_of_contraction != -1) {
    with = 16 - without;
    // A "::" must stand for at least one group. Eight groups plus "::" thus come to 16 + 2 = 18
    // bytes and are rejected, while "::1" needs 14 zero bytes and passes.
    if (with < 2) with = 2;
  }
  *contraction_bytes = with;
  return without + with == 16;
}

// The longest run of at least two zero groups, the first of equal ones.
Component ChooseIPv6ContractionRange(const unsigned char address[16]) {
  Component max_range;
  Component cur_range;
  for (int i = 0; i < 16; i += 2) {
    const bool is_zero = address[i] == 0 && address[i + 1] == 0;
    if (is_zero) {
      if (!cur_range.is_valid()) cur_range = Component(i, 0);
      cur_range.len += 2;
    }
    // The last group also closes a run, or zeros reaching the end of the address would not be
    // considered.
    if (!is_zero || i == 14) {
      // The strict comparison keeps the first of two equal runs.
      if (cur_range.is_valid() && cur_range.len > max_range.len) max_range = cur_range;
      cur_range.reset();
    }
  }
  // Lengths are in bytes, so 4 means two groups; a single zero group is printed as "0".
  return max_range.len >= 4 ? max_range : Component();
}

void AppendText(const char* text, CanonOutput* output) {
  for (int i = 0; text[i] != '\0'; ++i) output->push_back(text[i]);
}

}  // namespace

StdStringCanonOutput::StdStringCanonOutput(std::string* str) : str_(str) {
  // Taken before the resize below, which changes the string's size to its capacity.
  cur_len_ = static_cast<int>(str_->size());
  str_->resize(str_->capacity());
  buffer_ = str_->empty() ? nullptr : &(*str_)[0];
  buffer_len_ = static_cast<int>(str_->size());
}

StdStringCanonOutput::~StdStringCanonOutput() = default;

// Until this runs, the string also holds the unused filler behind the written characters, and the
// destructor does not trim it. A later push_back finds the buffer full and grows it again.
void StdStringCanonOutput::Complete() {
  str_->resize(cur_len_);
  buffer_len_ = cur_len_;
}

void StdStringCanonOutput::Resize(int sz) {
  str_->resize(sz);
  // Growing the string may move its characters, so the old pointer must not be kept.
  buffer_ = str_->empty() ? nullptr : &(*str_)[0];
  buffer_len_ = sz;
}

bool FindIPv4Components(const char* spec, const Component& host, Component components[4]) {
  if (!host.is_nonempty()) return false;
  int existing = 0;
  const int end = host.end();
  int cur_component_begin = host.begin;
  for (int i = host.begin;; ++i) {
    if (i >= end || spec[i] == '.') {
      const int component_len = i - cur_component_begin;
      components[existing] = Component(cur_component_begin, component_len);
      cur_component_begin = i + 1;
      // Empty is allowed only as the last component after at least one other.
      if (component_len == 0 && (i < end || existing == 0)) return false;
      ++existing;
      if (i >= end) break;
      if (existing == 4) {
        // "1.2.3.4." ends here with four parts, while "1.2.3.4.5" has more text after the dot and
        // is refused.
        if (i + 1 == end) break;  // one trailing dot after the fourth part
        return false;
      }
    } else if (!IsIPv4Char(static_cast<unsigned char>(spec[i]))) {
      return false;
    }
  }
  while (existing < 4) components[existing++] = Component();
  return true;
}

IPv4Family IPv4AddressToNumber(const char* spec, const Component& host, unsigned char address[4],
                               int* num_ipv4_components) {
  Component components[4];
  if (!FindIPv4Components(spec, host, components)) return IPV4_NEUTRAL;

  uint64_t values[4] = {0, 0, 0, 0};
  int existing = 0;
  bool too_big = false;
  for (const Component& component : components) {
    // Skips both the empty part left by a trailing dot (length 0) and the unused slots (length
    // -1).
    if (component.len <= 0) continue;
    const IPv4Family family = IPv4ComponentToNumber(spec, component, &values[existing]);
    if (family == IPV4_BROKEN) {
      // Not returned at once, because a later part that is no number at all makes the whole host
      // NEUTRAL, which takes precedence over BROKEN.
      too_big = true;
    } else if (family != IPV4_OK) {
      return IPV4_NEUTRAL;
    }
    ++existing;
  }
  if (too_big) return IPV4_BROKEN;

  for (int i = 0; i < existing - 1; ++i) {
    if (values[i] > 255) return IPV4_BROKEN;
    address[i] = static_cast<unsigned char>(values[i]);
  }
  uint64_t last = values[existing - 1];
  for (int i = 3; i >= existing - 1; --i) {
    address[i] = static_cast<unsigned char>(last);
    last >>= 8;
  }
  if (last != 0) return IPV4_BROKEN;
  *num_ipv4_components = existing;
  return IPV4_OK;
}

bool IPv6AddressToNumber(const char* spec, const Component& host, unsigned char address[16]) {
  // Three characters are the least that leave something between the brackets.
  if (host.len < 3 || spec[host.begin] != '[' || spec[host.end() - 1] != ']') return false;
  const Component inner(host.begin + 1, host.len - 2);
  IPv6Parsed parsed;
  if (!ParseIPv6(spec, inner, &parsed)) return false;
  int contraction_bytes = 0;
  // Guarantees exactly 16 bytes in total, so the writes through `out` below need no bounds checks.
  if (!CheckIPv6ComponentsSize(parsed, &contraction_bytes)) return false;

  int out = 0;
  for (int i = 0; i < parsed.num_hex_components; ++i) {
    // The zeros go in front of the group that follows the "::". In "[1::2]" the index is 1, so 12
    // zero bytes land between the two groups.
    if (i == parsed.index_of_contraction) {
      for (int j = 0; j < contraction_bytes; ++j) address[out++] = 0;
    }
    const Component& c = parsed.hex_components[i];
    char digits[5] = {0, 0, 0, 0, 0};
    for (int k = 0; k < c.len; ++k) digits[k] = spec[c.begin + k];
    const auto number = static_cast<uint16_t>(std::strtoul(digits, nullptr, 16));
    address[out++] = static_cast<unsigned char>(number >> 8);
    address[out++] = static_cast<unsigned char>(number & 0xFF);
  }
  // Handles a "::" with no group after it, which the loop never reaches: "[1::]" or one directly
  // before an IPv4 tail.
  if (parsed.index_of_contraction == parsed.num_hex_components) {
    for (int j = 0; j < contraction_bytes; ++j) address[out++] = 0;
  }
  if (parsed.ipv4_component.is_valid()) {
    int ignored = 0;
    // The tail fills the last four bytes. BROKEN and NEUTRAL both make the whole literal invalid.
    if (IPv4AddressToNumber(spec, parsed.ipv4_component, &address[out], &ignored) != IPV4_OK) return false;
  }
  return true;
}

void AppendIPv4Address(const unsigned char address[4], CanonOutput* output) {
  for (int i = 0; i < 4; ++i) {
    char text[16];
    _itoa_s(address[i], text, sizeof(text), 10);
    AppendText(text, output);
    if (i != 3) output->push_back('.');
  }
}

void AppendIPv6Address(const unsigned char address[16], CanonOutput* output) {
  const Component contraction = ChooseIPv6ContractionRange(address);
  for (int i = 0; i <= 14;) {
    // The length check is needed because an invalid range also begins at 0 and would match the
    // first group.
    if (contraction.len > 0 && i == contraction.begin) {
      // Elsewhere the group before has already written the first colon of the "::"; at the start
      // there is none, so it is added here.
      if (i == 0) output->push_back(':');
      output->push_back(':');
      i = contraction.end();
      continue;
    }
    const int group = address[i] << 8 | address[i + 1];
    i += 2;
    char text[8];
    _itoa_s(group, text, sizeof(text), 16);
    AppendText(text, output);
    if (i < 16) output->push_back(':');
  }
}

int _itoa_s(int value, char* buffer, size_t size_in_chars, int radix) {
  const char* format;
  if (radix == 10) {
    format = "%d";
  } else if (radix == 16) {
    format = "%x";
  } else {
    return 22;
  }
  const int written = std::snprintf(buffer, size_in_chars, format, value);
  // snprintf returns the length without the terminator, so a result equal to the buffer size
  // already means the text was cut.
  if (written < 0 || static_cast<size_t>(written) >= size_in_chars) return 22;
  return 0;
}

}  // namespace url
