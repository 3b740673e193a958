#ifndef BASE_MAC_CALL_WITH_EH_FRAME_H_
#define BASE_MAC_CALL_WITH_EH_FRAME_H_

#include <exception>
#include <string_view>
#include <utility>

namespace base::mac {

// Stops the process, naming what `where` says an exception escaped from and
// what it said (`e` may be null for a non-standard exception).
[[noreturn]] void StopOnEscapedException(std::string_view where, const std::exception* e);

// Runs `block` in a frame with an exception handler that nothing unwinds
// past: an exception escaping the block stops the process here. Every
// run-loop callout of the message pumps goes through it, because a callout
// abandoned halfway leaves the loop's state half updated (a loop that then
// quietly stops running tasks is worse than a stopped process).
template <typename Block>
void CallWithEHFrame(Block&& block) noexcept {
  try {
    std::forward<Block>(block)();
  } catch (const std::exception& e) {
    StopOnEscapedException("a run-loop callout", &e);
  } catch (...) {
    StopOnEscapedException("a run-loop callout", nullptr);
  }
}

}  // namespace base::mac

#endif  // BASE_MAC_CALL_WITH_EH_FRAME_H_
