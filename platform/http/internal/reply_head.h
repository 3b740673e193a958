#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/url_connection.h"

namespace platform::http::internal {

// Reads the heads of one transfer's replies line by line, as the server sent
// them: a status line, header lines (a line starting with a space or tab
// continues the previous field; a name given again has its values joined
// with ", "), a blank line. Interim (1xx) heads and redirects are told apart
// from the final head. Everything here comes from the server: nothing is
// trusted, and a head larger than kMaxHeadBytes is refused.
class ReplyHead {
 public:
  // The most bytes one head may take, status line and fields together.
  static constexpr size_t kMaxHeadBytes = 256 * 1024;

  enum class Line {
    kMore,      // part of a head; more lines follow
    kInterim,   // a blank line ended a 1xx head; another head follows
    kRedirect,  // a blank line ended a 3xx head naming a Location (its first)
    kFinal,     // a blank line ended the final head: response() is ready
    kTooLarge,  // the head passed kMaxHeadBytes; the transfer must fail
  };

  // One line, with or without its line break.
  Line addLine(std::string_view line);

  // The status of the head being read or just ended (0 when its status line
  // carried no valid three-digit code).
  int64_t status() const { return status_; }
  // The Location of the head that just ended as kRedirect.
  const std::optional<std::string>& location() const { return location_; }
  // The head that just ended as kFinal.
  URLResponse response() const;

 private:
  void reset();

  int64_t status_ = 0;
  size_t bytes_ = 0;
  // Fields under the name the server wrote first, and an index by lower-case
  // name, so a repeated field is found without a scan.
  std::map<std::string, std::string> headers_;
  std::map<std::string, std::string> names_by_lower_;
  std::string last_name_;
  std::optional<std::string> location_;
};

}  // namespace platform::http::internal
