#include "base/ios/protocol_observers.h"

#include <stdexcept>
#include <string>

#include "gtest/gtest.h"

namespace {

class Listener {
 public:
  virtual ~Listener() = default;
  virtual void heard(int value) = 0;
};

// An optional call: only observers that implement it are asked.
class ListenerExtras {
 public:
  virtual ~ListenerExtras() = default;
  virtual void echoed(const std::string& text) = 0;
};

// Writes what it heard into a shared log and runs an action while it
// hears (changing the set, throwing).
class Recorder : public Listener {
 public:
  Recorder(std::string name, std::string* log) : name_(std::move(name)), log_(log) {}
  void heard(int value) override {
    *log_ += name_ + std::to_string(value) + ";";
    if (action) action();
  }
  std::function<void()> action;

 protected:
  std::string name_;
  std::string* log_;
};

class EchoingRecorder : public Recorder, public ListenerExtras {
 public:
  using Recorder::Recorder;
  void echoed(const std::string& text) override { *log_ += name_ + ":" + text + ";"; }
};

class ProtocolObserversTest : public ::testing::Test {
 protected:
  std::string log_;
  TXOProtocolObservers<Listener> set_;
  Recorder a_{"a", &log_}, b_{"b", &log_}, c_{"c", &log_};
};

TEST_F(ProtocolObserversTest, ReachesEachObserverOnceInOrder) {
  EXPECT_TRUE(set_.empty());
  set_.Forward(&Listener::heard, 0);
  set_.AddObserver(&a_);
  set_.AddObserver(&b_);
  set_.AddObserver(&a_);
  set_.Forward(&Listener::heard, 1);
  EXPECT_EQ("a1;b1;", log_);
  EXPECT_FALSE(set_.empty());
}

// Changes made by an observer during a call: a removed observer not yet
// reached is skipped, one added is left for the next call, and the blanked
// entry is erased when the call ends.
TEST_F(ProtocolObserversTest, ChangesDuringACallTakeEffectAsTheCallGoes) {
  set_.AddObserver(&a_);
  set_.AddObserver(&b_);
  a_.action = [&] {
    set_.RemoveObserver(&b_);
    set_.AddObserver(&c_);
    set_.Compact();  // waits for the call's end
  };
  set_.Forward(&Listener::heard, 1);
  EXPECT_EQ("a1;", log_);
  EXPECT_EQ(2u, set_.size()) << "b's entry is erased, c's added";

  a_.action = nullptr;
  log_.clear();
  set_.Forward(&Listener::heard, 2);
  EXPECT_EQ("a2;c2;", log_);
}

// An inner call leaves the blanked entry to the outermost one, so the
// outer call keeps its place; removing everyone empties the set.
TEST_F(ProtocolObserversTest, NestedCallsEraseWhenTheOutermostEnds) {
  set_.AddObserver(&a_);
  set_.AddObserver(&b_);
  set_.AddObserver(&c_);
  bool nested = false;
  b_.action = [&] {
    if (nested) return;
    nested = true;
    set_.RemoveObserver(&a_);
    set_.Forward(&Listener::heard, 9);
    EXPECT_EQ(3u, set_.size()) << "erased only when the outermost call ends";
    set_.RemoveObserver(&b_);
    set_.RemoveObserver(&c_);
    EXPECT_TRUE(set_.empty());
  };
  set_.Forward(&Listener::heard, 1);
  EXPECT_EQ("a1;b1;b9;c9;", log_) << "c was removed before the outer call reached it";
  EXPECT_EQ(0u, set_.size());
}

// An exception leaving an observer still ends the call: the entries
// removed during it are erased and later calls run as usual.
TEST_F(ProtocolObserversTest, AnExceptionStillEndsTheCall) {
  set_.AddObserver(&a_);
  set_.AddObserver(&b_);
  a_.action = [&] {
    set_.RemoveObserver(&a_);
    throw std::runtime_error("observer failed");
  };
  EXPECT_THROW(set_.Forward(&Listener::heard, 1), std::runtime_error);
  EXPECT_EQ(1u, set_.size());
  log_.clear();
  set_.Forward(&Listener::heard, 2);
  EXPECT_EQ("b2;", log_);
  set_.RemoveObserver(&b_);
  EXPECT_EQ(0u, set_.size()) << "no call is left open";
}

TEST_F(ProtocolObserversTest, AnOptionalCallSkipsObserversThatDoNotHandleIt) {
  EchoingRecorder echo("e", &log_);
  set_.AddObserver(&a_);
  set_.AddObserver(&echo);
  set_.Forward(&ListenerExtras::echoed, std::string("hi"));
  EXPECT_EQ("e:hi;", log_);
  log_.clear();
  int visited = 0;
  set_.ExecuteOnObservers([&](Listener*) { ++visited; });
  EXPECT_EQ(2, visited);
}

}  // namespace
