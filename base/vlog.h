#ifndef BASE_VLOG_H_
#define BASE_VLOG_H_

#include <string>
#include <string_view>
#include <vector>

namespace logging {

// The verbose-logging filter built from the "v" and "vmodule" values.
// "v" sets the level everywhere (stored negated in the minimum log level);
// "vmodule" is a comma-separated list of pattern=level pairs tried in order.
class VlogInfo {
 public:
  VlogInfo(const std::string& v_switch, const std::string& vmodule_switch, int* min_log_level);
  VlogInfo(const VlogInfo&) = delete;
  VlogInfo& operator=(const VlogInfo&) = delete;

  // The verbose level for a source file.
  int GetVlogLevel(std::string_view file) const;

 private:
  struct VmodulePattern {
    enum MatchTarget { MATCH_MODULE, MATCH_FILE };
    explicit VmodulePattern(const std::string& pattern);
    std::string pattern;
    int vlog_level = 0;
    MatchTarget match_target = MATCH_MODULE;
  };

  int GetMaxVlogLevel() const { return -*min_log_level_; }

  std::vector<VmodulePattern> vmodule_levels_;
  int* min_log_level_;
};

// "?" matches one character, "*" any run of characters, and "/" and "\\"
// match either slash; the whole text must be matched.
bool MatchVlogPattern(std::string_view string, std::string_view vlog_pattern);

}  // namespace logging

#endif  // BASE_VLOG_H_
