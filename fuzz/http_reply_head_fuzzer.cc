// Feeds arbitrary bytes, cut into lines at each line feed, to the HTTP
// client's reader of reply heads, as a server would send them: status lines,
// folded and repeated fields, interim heads, redirects, content types. No
// head may crash it, and what it reports must hold together: a status of
// three digits or none, a redirect only from a 3xx head with a target, a
// MIME type in lower case without parameters, and a head never larger than
// its limit before it is refused.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/http/internal/reply_head.h"

using platform::http::internal::ReplyHead;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ReplyHead head;
  size_t since_status = 0;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(line.size());
    if (line.substr(0, 5) == "HTTP/") since_status = 0;
    since_status += line.size();
    ReplyHead::Line result = head.addLine(line);
    const int64_t status = head.status();
    fuzz::Require(status == 0 || (status >= 100 && status <= 999));
    switch (result) {
      case ReplyHead::Line::kMore:
        break;
      case ReplyHead::Line::kInterim:
        fuzz::Require(status >= 100 && status < 200);
        break;
      case ReplyHead::Line::kRedirect:
        fuzz::Require(status >= 300 && status < 400);
        fuzz::Require(head.location() && !head.location()->empty());
        break;
      case ReplyHead::Line::kFinal: {
        platform::http::URLResponse response = head.response();
        fuzz::Require(response.status == status);
        if (response.mimeType) {
          fuzz::Require(!response.mimeType->empty());
          for (char c : *response.mimeType) {
            fuzz::Require(c != ';' && !std::isupper(static_cast<unsigned char>(c)));
          }
        }
        break;
      }
      case ReplyHead::Line::kTooLarge:
        // Refused only past the limit, and the transfer ends there.
        fuzz::Require(since_status > ReplyHead::kMaxHeadBytes);
        return 0;
    }
  }
  return 0;
}
