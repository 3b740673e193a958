/*
 * Parses reply heads one line at a time into a status, a field map and, for a redirect, its
 * target. Every status line wipes the state, so one object serves a whole chain of interim,
 * redirect and final heads. addLine() stores fields as they come and classifies the head at the
 * blank line from the status and location_ gathered so far. response() copies out what is stored
 * at that moment, so it must be called before the next status line.
 */
#include "platform/http/internal/reply_head.h"

#include <algorithm>
#include <cctype>

namespace platform::http::internal {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/x.y NNN reason": the three-digit code (100 to 999), else 0.
int64_t StatusOf(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.size() < 3 || rest[0] < '1' || rest[0] > '9' || !IsDigit(rest[1]) ||
      !IsDigit(rest[2])) {
    return 0;
  }
  if (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\t') return 0;
  return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

}  // namespace

void ReplyHead::reset() {
  status_ = 0;
  bytes_ = 0;
  headers_.clear();
  names_by_lower_.clear();
  last_name_.clear();
  location_.reset();
}

ReplyHead::Line ReplyHead::addLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    reset();
    status_ = StatusOf(line);
    bytes_ = line.size();
    return Line::kMore;
  }
  // Counted before any parsing, so dropped and folded lines use up the limit too, and the line
  // that passes it is never stored. Line breaks are already stripped and do not count.
  bytes_ += line.size();
  if (bytes_ > kMaxHeadBytes) return Line::kTooLarge;
  if (line.empty()) {
    if (status_ >= 100 && status_ < 200) return Line::kInterim;
    if (status_ >= 300 && status_ < 400 && location_) return Line::kRedirect;
    // A final head may carry a Location as well, as a 201 can; clearing it keeps location() for
    // redirects, while the field stays in headers_.
    location_.reset();
    return Line::kFinal;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded continuation of the previous field; none before the first.
    if (!last_name_.empty()) {
      std::string more = Trim(line);
      if (!more.empty()) {
        std::string& value = headers_[last_name_];
        if (!value.empty()) value += ' ';
        value += more;
      }
    }
    return Line::kMore;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return Line::kMore;
  std::string name(line.substr(0, colon));
  std::string value = Trim(line.substr(colon + 1));
  // emplace leaves an existing entry alone, so index->second is the spelling seen first: after
  // "Set-Thing: a", the line "set-thing: b" turns headers_["Set-Thing"] into "a, b".
  auto [index, inserted] = names_by_lower_.emplace(Lower(name), name);
  std::string& existing = headers_[index->second];
  if (!inserted) existing += ", ";
  existing += value;
  last_name_ = index->second;
  // The transfer follows the first non-empty Location, as curl does.
  if (!location_ && index->first == "location" && !value.empty()) location_ = value;
  return Line::kMore;
}

URLResponse ReplyHead::response() const {
  URLResponse response;
  response.status = status_;
  response.headers = headers_;
  auto found = names_by_lower_.find("content-type");
  if (found != names_by_lower_.end()) {
    const std::string& type = headers_.at(found->second);
    // Without a ';' find() gives npos and substr() takes the whole value.
    std::string mime = Trim(std::string_view(type).substr(0, type.find(';')));
    if (!mime.empty()) response.mimeType = Lower(mime);
  }
  return response;
}

}  // namespace platform::http::internal
