#include "kit/remote_display/ferrite_runtime.h"

#include <any>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>

#include "base/at_exit.h"
#include "base/command_line.h"
#include "base/logging.h"
#include "base/mac/memory_pressure_monitor.h"
#include "base/message_loop/message_loop.h"
#include "base/power_monitor/power_monitor.h"
#include "base/power_monitor/power_monitor_device_source.h"
#include "crypto/nss_util.h"
#include "kit/base/logger.h"
#include "media/base/video_toolbox_glue.h"
#include "platform/audio/audio_converter.h"

namespace {

// The runtime's process-wide objects, made once by start() and deleted by
// the teardown at process exit.
base::AtExitManager* g_at_exit_manager = nullptr;
base::PowerMonitor* g_power_monitor = nullptr;
base::mac::MemoryPressureMonitor* g_memory_pressure_monitor = nullptr;

// Runs at process exit (registered after the objects above were made, so
// it runs before whatever they depend on is destroyed). The monitors go
// first: their sources' threads must stop before the at-exit work runs.
void TearDownFerriteAtExit() {
  delete g_power_monitor;
  g_power_monitor = nullptr;
  delete g_memory_pressure_monitor;
  g_memory_pressure_monitor = nullptr;
  delete g_at_exit_manager;
  g_at_exit_manager = nullptr;
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string> FerriteRuntime::arguments() {
  std::vector<std::string> arguments = {""};
  const std::optional<LYRUserInfo> config = LYRLogger::sharedInstance().loggerConfigForSDK(1);
  if (!config) return arguments;
  const auto it = config->find("ferrite_args");
  if (it == config->end()) return arguments;
  const auto* text = std::any_cast<std::string>(&it->second);
  if (!text) return arguments;
  LYR_LOG("LYRRemoteDisplaySessionFerriteImpl:LYRLogger ferrite_args=%s", text->c_str());
  std::string word;
  for (const char c : *text) {
    if (IsWhiteSpace(c)) {
      if (!word.empty()) arguments.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) arguments.push_back(std::move(word));
  return arguments;
}

void FerriteRuntime::start() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_at_exit_manager = new base::AtExitManager();
    const std::vector<std::string> words = arguments();
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
    logging::InitLogging(logging::LoggingSettings());
    // The monitors are made while a loop exists on this thread.
    std::unique_ptr<base::MessageLoop> temporary;
    if (base::MessageLoop::current() == nullptr) {
      temporary = std::make_unique<base::MessageLoop>(base::MessageLoop::TYPE_UI);
    }
    g_power_monitor = new base::PowerMonitor(
        scoped_ptr<base::PowerMonitorSource>(new base::PowerMonitorDeviceSource()));
    g_memory_pressure_monitor = new base::mac::MemoryPressureMonitor();
    std::atexit(&TearDownFerriteAtExit);
  });
}

void FerriteRuntime::warmUpAudioEncoder(double sampleRate, int channels, int bitrate) {
  static std::once_flag once;
  std::call_once(once, [&] {
    platform::AudioStreamFormat output;
    output.sample_rate = sampleRate;
    output.format_id = platform::kAudioFormatMPEG4AAC;
    output.channels_per_frame = static_cast<uint32_t>(channels);
    std::unique_ptr<platform::AudioConverter> converter;
    if (platform::AudioConverter::create(
            platform::AudioStreamFormat::FloatPlanar(sampleRate, static_cast<uint32_t>(channels)),
            output, &converter) != 0 ||
        !converter) {
      return;  // the session's own open reports the failure
    }
    converter->setEncodeBitRate(static_cast<uint32_t>(bitrate));
    converter->currentOutputStreamDescription(&output);
  });
}

void FerriteRuntime::warmUp(double sampleRate, int channels, int bitrate) {
  // First, so that the runtime's teardown is registered before the joiner
  // below exists: objects and exit handlers go in reverse order, so the
  // thread is joined before the teardown runs.
  start();
  static std::once_flag once;
  std::call_once(once, [sampleRate, channels, bitrate] {
    struct Joiner {
      std::thread thread;
      ~Joiner() {
        if (thread.joinable()) thread.join();
      }
    };
    static Joiner joiner;
    joiner.thread = std::thread([sampleRate, channels, bitrate] {
      pthread_setname_np(pthread_self(), "lyra.warm-up");
      crypto::EnsureNSSInit();
      media::VideoToolboxGlue::Get();
      warmUpAudioEncoder(sampleRate, channels, bitrate);
    });
  });
}
