#include "platform/dispatch/serial_queue.h"

#include "platform/dispatch/internal/run_and_wait.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace platform::dispatch {

struct SerialQueue::State {
  std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Block> blocks;
  bool stopping = false;
  std::thread thread;
  std::thread::id thread_id;

  void Run() {
    for (;;) {
      Block block;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || !blocks.empty(); });
        if (blocks.empty()) return;  // stopping, and everything queued has run
        block = std::move(blocks.front());
        blocks.pop_front();
      }
      try {
        block();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "queue %s: block threw: %s\n", label.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "queue %s: block threw\n", label.c_str());
      }
    }
  }
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
  auto state = std::make_shared<State>();
  state->label = std::move(label);
  std::unique_lock<std::mutex> lock(state->mutex);
  state->thread = std::thread([state] {
    std::string name = state->label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    {
      // Waits until create() has stored the thread's id.
      std::lock_guard<std::mutex> started(state->mutex);
    }
    state->Run();
  });
  state->thread_id = state->thread.get_id();
  lock.unlock();
  return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(state)));
}

SerialQueue::SerialQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (isCurrent()) {
    // The last reference went away inside one of our own blocks: the thread
    // finishes the queue after this block returns, holding the state.
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->thread_id; }

void SerialQueue::async(Block block) {
  // The block may hold the queue's last reference and run (destroying the
  // queue) before this returns: only the state is touched after the push.
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->blocks.push_back(std::move(block));
  }
  state->wake.notify_one();
}

void SerialQueue::sync(const Block& block) {
  if (isCurrent()) {
    block();
    return;
  }
  internal::RunAndWait([this](std::function<void()> b) { async(std::move(b)); }, block);
}

}  // namespace platform::dispatch
