#ifndef BASE_MAC_CALL_WITH_EH_FRAME_H_
#define BASE_MAC_CALL_WITH_EH_FRAME_H_

#include <utility>

namespace base::mac {

// Runs `block`. Every run-loop callout of the message pumps goes through
// here, so one place sees them all.
template <typename Block>
void CallWithEHFrame(Block&& block) {
  std::forward<Block>(block)();
}

}  // namespace base::mac

#endif  // BASE_MAC_CALL_WITH_EH_FRAME_H_
