/*
 * Lets shadowing managers go out of scope and checks, from what the callbacks wrote, the order and
 * the nesting of exit work.
 */
#include "base/at_exit.h"

#include <string>

#include "base/bind.h"
#include "gtest/gtest.h"

namespace base {
namespace {

void Append(std::string* out, char c) { *out += c; }

TEST(AtExitTest, RunsNewestFirstAndRestoresTheEnclosingManager) {
  std::string order;
  {
    ShadowingAtExitManager outer;
    AtExitManager::RegisterTask(Bind(&Append, &order, 'A'));
    {
      ShadowingAtExitManager inner;
      // Goes to the inner manager, so it runs when this scope closes, before A and B.
      AtExitManager::RegisterTask(Bind(&Append, &order, 'x'));
    }
    EXPECT_EQ("x", order);
    AtExitManager::RegisterTask(Bind(&Append, &order, 'B'));
  }
  EXPECT_EQ("xBA", order);
}

TEST(AtExitTest, CallbackMayRegisterMoreWorkWithoutDeadlock) {
  std::string order;
  {
    ShadowingAtExitManager manager;
    AtExitManager::RegisterTask(Bind(
        [](std::string* out) {
          *out += '1';
          // Registered while the pass is running, and picked up by that same pass.
          AtExitManager::RegisterTask(Bind(&Append, out, '2'));
        },
        &order));
  }
  EXPECT_EQ("12", order);
}

TEST(AtExitTest, RegisterCallbackPassesItsParameter) {
  int value = 0;
  {
    ShadowingAtExitManager manager;
    AtExitManager::RegisterCallback([](void* p) { *static_cast<int*>(p) = 7; }, &value);
    // Empties the stack early, so the destructor finds nothing left to run.
    AtExitManager::ProcessCallbacksNow();
    EXPECT_EQ(7, value);
  }
}

}  // namespace
}  // namespace base
