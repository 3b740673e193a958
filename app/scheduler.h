#pragma once

#include <functional>

namespace app {

// Runs blocks later on the main thread. Presenters take it from outside so
// tests drive time by hand. A block always runs once its delay has passed;
// presenters that may have moved on guard their blocks themselves (weak
// pointers, generations).
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void after(double seconds, std::function<void()> block) = 0;
};

}  // namespace app
