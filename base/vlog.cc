#include "base/vlog.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace logging {

namespace {

// The module of a source path: the name after the last slash, cut before its
// last ".", without a trailing "-inl".
std::string_view GetModule(std::string_view file) {
  size_t last_slash = file.find_last_of("\\/");
  if (last_slash != std::string_view::npos) file.remove_prefix(last_slash + 1);
  size_t extension = file.rfind('.');
  if (extension != std::string_view::npos) file = file.substr(0, extension);
  constexpr std::string_view kInlSuffix = "-inl";
  if (file.size() >= kInlSuffix.size() && file.substr(file.size() - kInlSuffix.size()) == kInlSuffix) {
    file.remove_suffix(kInlSuffix.size());
  }
  return file;
}

// Parses a whole decimal integer; returns false (with the nearest value) when
// the text is not one.
bool ParseInt(const std::string& text, int* out) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  bool ok = !text.empty() && end == text.c_str() + text.size() && errno == 0 && value >= INT_MIN &&
            value <= INT_MAX && !isspace(static_cast<unsigned char>(text[0]));
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  *out = static_cast<int>(value);
  return ok;
}

}  // namespace

VlogInfo::VmodulePattern::VmodulePattern(const std::string& p)
    : pattern(p),
      match_target(p.find_first_of("\\/") != std::string::npos ? MATCH_FILE : MATCH_MODULE) {}

VlogInfo::VlogInfo(const std::string& v_switch, const std::string& vmodule_switch, int* min_log_level)
    : min_log_level_(min_log_level) {
  int vlog_level = 0;
  if (!v_switch.empty() && ParseInt(v_switch, &vlog_level)) *min_log_level_ = -vlog_level;

  // Pairs are separated by ",", key and value by the first "=". A level that
  // does not parse keeps whatever the conversion produced.
  size_t start = 0;
  while (start <= vmodule_switch.size() && !vmodule_switch.empty()) {
    size_t comma = vmodule_switch.find(',', start);
    std::string pair = vmodule_switch.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos && eq > 0) {
      VmodulePattern pattern(pair.substr(0, eq));
      ParseInt(pair.substr(eq + 1), &pattern.vlog_level);
      vmodule_levels_.push_back(pattern);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

int VlogInfo::GetVlogLevel(std::string_view file) const {
  if (!vmodule_levels_.empty()) {
    std::string_view module = GetModule(file);
    for (const VmodulePattern& it : vmodule_levels_) {
      std::string_view target = (it.match_target == VmodulePattern::MATCH_FILE) ? file : module;
      if (MatchVlogPattern(target, it.pattern)) return it.vlog_level;
    }
  }
  return GetMaxVlogLevel();
}

bool MatchVlogPattern(std::string_view string, std::string_view vlog_pattern) {
  std::string_view p = vlog_pattern;
  std::string_view s = string;
  // Consume characters until the next star.
  while (!p.empty() && !s.empty() && p[0] != '*') {
    switch (p[0]) {
      case '?':
        break;
      case '/':
      case '\\':
        if (s[0] != '/' && s[0] != '\\') return false;
        break;
      default:
        if (p[0] != s[0]) return false;
        break;
    }
    p.remove_prefix(1);
    s.remove_prefix(1);
  }

  // An empty pattern here matches only if the string is also empty.
  if (p.empty()) return s.empty();

  // Coalesce runs of stars; stars at the end match everything.
  while (!p.empty() && p[0] == '*') p.remove_prefix(1);
  if (p.empty()) return true;

  // The text ran out while pattern characters other than stars remain.
  if (s.empty()) return false;

  // The rest of the pattern must match some non-empty suffix of the text.
  while (!s.empty()) {
    if (MatchVlogPattern(s, p)) return true;
    s.remove_prefix(1);
  }
  return false;
}

}  // namespace logging
