/*
 * Puts the kit's session calls onto a StreamingStack, which the session owns. A stack becomes a
 * session in one of two ways: create blocks in Start, while prepare gives out a handle whose start
 * calls Begin and completes later through the main queue. Both end in Wrap, which attaches the
 * deleter that decides where the teardown runs. From then on, pictures and sound arrive with host
 * times, which the stack's timeline maps to capture times before the video or audio input gets
 * them. Inputs and pool are fetched anew on each call, and media is dropped when they are null.
 */
#include "kit/remote_display/remote_display_session_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "kit/base/logger.h"
#include "kit/remote_display/audio_bus_pool.h"
#include "kit/remote_display/ferrite_runtime.h"
#include "kit/remote_display/remote_display_audio_buffer.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/streaming_stack.h"
#include "media/base/video_frame.h"
#include "media/base/video_frame_pixel_buffer.h"
#include "media/base/video_toolbox_glue.h"
#include "platform/dispatch/main_queue.h"

void LYRRemoteDisplaySessionFerriteImpl::initializeFerrite() { FerriteRuntime::start(); }

bool LYRRemoteDisplaySessionFerriteImpl::loadVideoToolbox() {
  return media::VideoToolboxGlue::Get() != nullptr;
}

std::vector<std::string> LYRRemoteDisplaySessionFerriteImpl::getFerriteArguments() {
  return FerriteRuntime::arguments();
}

void LYRRemoteDisplaySessionFerriteImpl::warmUp(double sampleRate, int channels) {
  FerriteRuntime::warmUp(sampleRate, channels, StreamingStack::kAudioBitrate);
}

void LYRRemoteDisplaySessionFerriteImpl::setFixedVideoBitrateForTesting(int32_t bitsPerSecond) {
  StreamingStack::setFixedVideoBitrate(bitsPerSecond);
}

std::shared_ptr<LYRRemoteDisplaySession> LYRRemoteDisplaySessionFerriteImpl::create(
    const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration) {
  CHECK(configuration) << "configuration";
  FerriteRuntime::start();
  if (!configuration->hasRandomKeys()) return nullptr;
  auto stack = std::make_unique<StreamingStack>(configuration);
  if (!stack->Start(kInitTimeoutSeconds)) return nullptr;  // the teardown stops whatever started
  return Wrap(std::move(stack));
}

std::shared_ptr<LYRRemoteDisplaySession> LYRRemoteDisplaySessionFerriteImpl::Wrap(
    std::unique_ptr<StreamingStack> stack) {
  // Read before the move below, after which the local pointer is null.
  const int32_t delay = stack->configuration()->targetDelay();
  auto* impl = new LYRRemoteDisplaySessionFerriteImpl(std::move(stack));
  impl->target_delay_ = delay;
  // Released on the main thread when the last reference goes on one of
  // the session's own threads, which cannot join themselves.
  std::shared_ptr<LYRRemoteDisplaySession> shared(impl, [](LYRRemoteDisplaySessionFerriteImpl* p) {
    // Decided on whichever thread drops the last reference. In the posted case the session and its
    // stack live on until the main queue runs the task.
    if (p->stack_->OnStackThread()) {
      platform::dispatch::AsyncMain([p] { delete p; });
    } else {
      delete p;
    }
  });
  // Set only now because it needs the shared pointer's control block. It must stay weak: a strong
  // reference to itself would keep the count above zero, and the deleter would never run.
  impl->self_ = shared;
  return shared;
}

// The session from the OFFER to its hand-over, on the main thread. The stack
// is owned by the state, which only the handle holds: the IO thread's
// report reaches the main thread through a weak reference, so a handle
// dropped meanwhile (the offer ended, the broadcast stopped) tears the stack
// down at once and the report finds nothing.
class LYRRemoteDisplaySessionFerriteImpl::Pending : public LYRRemoteDisplayPendingSession {
 public:
  explicit Pending(std::unique_ptr<StreamingStack> stack) : state_(std::make_shared<State>()) {
    state_->stack = std::move(stack);
  }
  // After a hand-over the stack has already been moved out by Finish, so this reset does nothing
  // and the session lives on without the handle.
  ~Pending() override {
    // The stack's teardown stops its threads, whatever they were doing.
    state_->stack.reset();
  }

  bool Prepare() { return state_->stack->Prepare(); }

  void start(Completion done) override {
    // Before completion the stored callback blocks a second start, and afterwards the missing
    // stack does. The second callback is dropped without being called.
    if (!state_->stack || state_->done) return;  // at most one start
    state_->done = std::move(done);
    std::weak_ptr<State> weak = state_;
    // Installed before Begin so that an early report is not missed. The capture is weak because
    // the state owns the stack and the stack holds this handler; a strong one would close a cycle.
    state_->stack->SetFinishedHandler([weak](bool successful) {
      platform::dispatch::AsyncMain([weak, successful] {
        if (auto state = weak.lock()) state->Finish(successful);
      });
    });
    // Posted rather than called, so the completion never runs inside start. Should the stack
    // report as well, the second Finish finds no callback and returns.
    if (!state_->stack->Begin()) {
      platform::dispatch::AsyncMain([weak] {
        if (auto state = weak.lock()) state->Finish(false);
      });
    }
  }

 private:
  struct State {
    std::unique_ptr<StreamingStack> stack;
    Completion done;
    // Empties both members before calling out, so the completion runs at most once and may itself
    // drop the handle: the destructor then finds no stack to tear down. On failure the stack is
    // gone before the caller hears nullptr.
    void Finish(bool successful) {
      if (!stack || !done) return;
      Completion completion = std::move(done);
      done = nullptr;
      std::unique_ptr<StreamingStack> started = std::move(stack);
      if (!successful) {
        started.reset();  // its teardown stops whatever started
        return completion(nullptr);
      }
      completion(Wrap(std::move(started)));
    }
  };
  std::shared_ptr<State> state_;
};

std::unique_ptr<LYRRemoteDisplayPendingSession> LYRRemoteDisplaySessionFerriteImpl::prepare(
    const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration) {
  CHECK(configuration) << "configuration";
  FerriteRuntime::start();
  // The keys are judged here, once. The rest of the configuration is shared with the caller, not
  // copied, so what the ANSWER writes into it before start still counts.
  if (!configuration->hasRandomKeys()) return nullptr;
  auto pending = std::make_unique<Pending>(std::make_unique<StreamingStack>(configuration));
  // A thread that did not start now is tried again by start, which then
  // reports the failure.
  pending->Prepare();
  return pending;
}

std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate>
LYRRemoteDisplaySessionFerriteImpl::eventDelegate() const {
  return stack_->EventDelegate();
}

void LYRRemoteDisplaySessionFerriteImpl::setEventDelegate(
    std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate) {
  stack_->PostSetEventDelegate(self_, std::move(delegate));
}

void LYRRemoteDisplaySessionFerriteImpl::setTeardownWitnessForTesting(
    std::function<void(const TeardownView&)> witness) {
  stack_->SetTeardownWitness(std::move(witness));
}

void LYRRemoteDisplaySessionFerriteImpl::beginAudioVideoStatsLogging() {
  stack_->PostBeginStats();
}

void LYRRemoteDisplaySessionFerriteImpl::endAudioVideoStatsLogging() {
  stack_->PostEndStats();
}

LYRRemoteDisplaySessionFerriteImpl::LYRRemoteDisplaySessionFerriteImpl(std::unique_ptr<StreamingStack> stack)
    : stack_(std::move(stack)) {}

LYRRemoteDisplaySessionFerriteImpl::~LYRRemoteDisplaySessionFerriteImpl() = default;

std::shared_ptr<LYRRemoteDisplayConfiguration> LYRRemoteDisplaySessionFerriteImpl::configuration()
    const {
  return stack_->configuration();
}

// Prefers a frame made by the encoder's input and falls back to a plain I420 one. The zero
// timestamp is a filler: enqueueVideoFrame wraps the buffer again with its real time.
std::shared_ptr<platform::PixelBuffer> LYRRemoteDisplaySessionFerriteImpl::createPixelBuffer() {
  auto input = stack_->VideoInput();
  if (!input) return nullptr;
  const auto& v = *stack_->configuration()->videoStreamDescriptor();
  // Clamped before the cast: a width of 3000000000 would not fit an int and becomes 2147483647.
  const gfx::Size size(static_cast<int>(std::min<uint32_t>(v.width(), INT32_MAX)),
                       static_cast<int>(std::min<uint32_t>(v.height(), INT32_MAX)));
  scoped_refptr<media::VideoFrame> frame;
  if (input->CanMakeEncoderFrames()) {
    frame = input->MakeEncoderFrame(size, base::TimeDelta());
  } else {
    frame = media::VideoFrame::CreateFrame(media::VideoFrame::I420, size, gfx::Rect(size), size,
                                           base::TimeDelta());
  }
  if (!frame) return nullptr;
  return media::WrapVideoFrameInCVPixelBuffer(*frame);
}

void LYRRemoteDisplaySessionFerriteImpl::enqueueVideoFrame(std::shared_ptr<platform::PixelBuffer> buffer,
                                                           double pts) {
  auto input = stack_->VideoInput();
  if (!input || !buffer) return;
  const double us = pts * 1e6;
  // Seconds become microseconds, 1.5 giving 1500000. Casting NaN, an infinity or a value beyond
  // int64_t is undefined, so the limits sit just inside its range of about 9.22e18 and everything
  // outside them becomes the maximum.
  const int64_t micros = std::isfinite(us) && us < 9.2e18 && us > -9.2e18
                             ? static_cast<int64_t>(us)
                             : std::numeric_limits<int64_t>::max();
  const base::TimeTicks capture = stack_->timeline().FromHostMicroseconds(micros);
  auto frame = media::VideoFrame::WrapCVPixelBuffer(std::move(buffer),
                                                    base::TimeDelta::FromMicroseconds(micros));
  if (frame) input->InsertRawVideoFrame(frame, capture);
}

// Ends in nullptr once the pool has no bus left. A buffer still held keeps its bus out of the
// pool, so hoarding buffers also starves the copying path of enqueueAudioBuffer.
std::unique_ptr<LYRRemoteDisplayAudioBuffer> LYRRemoteDisplaySessionFerriteImpl::newAudioBuffer() {
  auto pool = stack_->Pool();
  if (!pool) return nullptr;
  return LYRRemoteDisplayAudioBufferFerriteImpl::create(
      pool->take(), AudioBusPool::kFramesPerBus,
      stack_->configuration()->audioStreamDescriptor()->sampleRate());
}

void LYRRemoteDisplaySessionFerriteImpl::enqueueAudioBuffer(LYRRemoteDisplayAudioBuffer& buffer,
                                                            const LYRAudioTimeStamp& pts) {
  // The session's own buffers pass their bus straight to the input; a foreign implementation is
  // copied through the other overload.
  auto* ours = dynamic_cast<LYRRemoteDisplayAudioBufferFerriteImpl*>(&buffer);
  if (ours == nullptr) {
    const platform::AudioBufferList* list = buffer.audioBufferList();
    if (list != nullptr) enqueueAudioBuffer(*list, buffer.frameLength(), pts);
    return;
  }
  auto input = stack_->AudioInput();
  if (!input || ours->frameLength() == 0) return;
  const base::TimeTicks capture = stack_->timeline().FromHostTicks(pts.hostTime);
  input->InsertAudio(ours->reset(), capture);
}

// Cuts the sound into pool buses and stamps each with its own capture time. The buffers are read
// as planar float, one per channel.
void LYRRemoteDisplaySessionFerriteImpl::enqueueAudioBuffer(const platform::AudioBufferList& buffers,
                                                            uint32_t frames,
                                                            const LYRAudioTimeStamp& pts) {
  auto input = stack_->AudioInput();
  auto pool = stack_->Pool();
  if (!input || !pool || frames == 0) return;
  base::TimeTicks capture = stack_->timeline().FromHostTicks(pts.hostTime);
  const double rate = stack_->audioSampleRate();
  uint32_t done = 0;
  while (done < frames) {
    // With 1024 frames to a bus, 3072 frames and one bus left, the first 1024 are inserted and the
    // other 2048 reported, after the insert so that the gap falls in its place.
    std::unique_ptr<media::AudioBus> bus = pool->take();
    if (!bus) {
      // The pool is empty: the rest is dropped, and the clock skips it.
      reportDroppedAudio(frames - done);
      return;
    }
    const uint32_t n = std::min<uint32_t>(AudioBusPool::kFramesPerBus, frames - done);
    for (int c = 0; c < bus->channels(); ++c) {
      // Channels beyond the list repeat its last buffer, so mono fills both sides of a stereo bus.
      // For an empty list the subtraction wraps around, which is why empty() is tested before
      // anything is indexed.
      const size_t index = std::min(static_cast<size_t>(c), buffers.size() - 1);
      if (buffers.empty() || buffers[index].data == nullptr ||
          buffers[index].byte_size < (done + n) * sizeof(float)) {
        return;  // a list that does not hold what it claims is not read
      }
      std::memcpy(bus->channel(c), static_cast<const float*>(buffers[index].data) + done,
                  n * sizeof(float));
    }
    // The last bus may be short: 1500 frames at 1024 to a bus leave 476.
    bus->set_frames(static_cast<int>(n));
    input->InsertAudio(std::move(bus), capture);
    // At 48000 Hz a bus of 1024 frames moves the time on by 21333 microseconds. The lost fraction
    // does not build up across calls, as each starts from its own pts.
    capture += base::TimeDelta::FromMicroseconds(static_cast<int64_t>(n * 1e6 / rate));
    done += n;
  }
}

void LYRRemoteDisplaySessionFerriteImpl::reportDroppedAudio(uint32_t frames) {
  auto input = stack_->AudioInput();
  if (!input || frames == 0) return;
  input->ReportDroppedAudio(static_cast<int>(std::min<uint32_t>(frames, std::numeric_limits<int>::max())));
}

void LYRRemoteDisplaySessionFerriteImpl::setTargetDelay(int32_t milliseconds) {
  const auto& c = *stack_->configuration();
  // One delay is posted for the whole stack, so both descriptors must allow the change, whichever
  // streams were accepted.
  if (!c.audioStreamDescriptor()->adaptivePlayoutDelay() ||
      !c.videoStreamDescriptor()->adaptivePlayoutDelay()) {
    LYR_LOG("Cannot change target delay to %d because adaptive playout delay is unsupported.",
            milliseconds);
    return;  // not applied, so not reported either
  }
  // Visible through targetDelay at once, while the stack gets the value by a post and may apply it
  // later.
  target_delay_ = milliseconds;
  stack_->PostSetTargetDelay(milliseconds);
}

void LYRRemoteDisplaySessionFerriteImpl::setRuntimeFailureHandler(std::function<void()> handler) {
  stack_->SetFailureHandler(std::move(handler));
}
