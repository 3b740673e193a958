// tidelink: mirrors this desktop's screen and sound to the receiver chosen
// in the shared store, playing the system's part for the broadcast
// extension's sample handler until SIGTERM, SIGINT or --duration.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "extension/sample_handler.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/broadcast_host.h"
#include "platform/replaykit/portal_screen_source.h"
#include "platform/replaykit/sound_sources.h"
#include "platform/replaykit/synthetic_screen_source.h"
#include "platform/replaykit/x11_screen_source.h"

namespace {

constexpr const char kUsage[] =
    "usage: tidelink [options]\n"
    "Mirrors the screen and its sound to the receiver chosen in the shared store\n"
    "($XDG_CONFIG_HOME/beamtide/group.beamtide.json) until SIGTERM, SIGINT or --duration.\n"
    "\n"
    "  --source portal|x11|synthetic\n"
    "                           what to mirror: portal, the screen a Wayland desktop\n"
    "                           shares through its screen-sharing portal (default when\n"
    "                           $WAYLAND_DISPLAY is set; the desktop asks which screen\n"
    "                           on the first broadcast only); x11, the screen of\n"
    "                           $DISPLAY (default otherwise); synthetic, a test phone\n"
    "                           screen\n"
    "  --display NAME           the X11 display for --source x11 (default $DISPLAY)\n"
    "  --sound pulse|sine|none  the sound (default pulse: what the default output plays)\n"
    "  --tone HZ                the sine's frequency (default 440)\n"
    "  --fps N                  frames per second the source delivers (default 30)\n"
    "  --orientations LIST      the synthetic screen's scripted orientations, e.g. 1,6,3,8\n"
    "                           (default 1), each held for --orientation-seconds (default 2)\n"
    "  --orientation-seconds S\n"
    "  --video-path resampler|transfer\n"
    "                           scaling with the chosen filter (default) or the transfer\n"
    "                           session\n"
    "  --duration SECONDS       end the broadcast after this long\n"
    "  --help                   this text\n";

// Tidelink's own store keeps the desktop's permission to share the screen
// again without asking.
constexpr char kOwnStore[] = "tidelink";
constexpr char kRestoreTokenKey[] = "screenCastRestoreToken";

bool ParseNumber(const std::string& text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && *out > 0 && *out < 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string source = wayland != nullptr && *wayland != '\0' ? "portal" : "x11";
  std::string sound = "pulse";
  std::string display;
  std::string video_path = "resampler";
  double tone = 440;
  double fps = 30;
  double orientation_seconds = 2;
  std::vector<int> orientations = {1};
  std::optional<double> duration;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tidelink: %s needs a value\n%s", arg.c_str(), kUsage);
        std::exit(64);
      }
      *out = argv[++i];
    };
    auto number = [&](double* out) {
      std::string text;
      value(&text);
      if (!ParseNumber(text, out)) {
        std::fprintf(stderr, "tidelink: %s: not a positive number: %s\n", arg.c_str(), text.c_str());
        std::exit(64);
      }
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--source") {
      value(&source);
    } else if (arg == "--display") {
      value(&display);
    } else if (arg == "--sound") {
      value(&sound);
    } else if (arg == "--tone") {
      number(&tone);
    } else if (arg == "--fps") {
      number(&fps);
    } else if (arg == "--video-path") {
      value(&video_path);
    } else if (arg == "--orientation-seconds") {
      number(&orientation_seconds);
    } else if (arg == "--duration") {
      double d = 0;
      number(&d);
      duration = d;
    } else if (arg == "--orientations") {
      std::string list;
      value(&list);
      orientations.clear();
      std::stringstream in(list);
      std::string item;
      while (std::getline(in, item, ',')) {
        if (item != "1" && item != "3" && item != "6" && item != "8") {
          std::fprintf(stderr, "tidelink: --orientations: %s is not 1, 3, 6 or 8\n", item.c_str());
          return 64;
        }
        orientations.push_back(std::stoi(item));
      }
      if (orientations.empty()) orientations = {1};
    } else {
      std::fprintf(stderr, "tidelink: unknown option %s\n%s", arg.c_str(), kUsage);
      return 64;
    }
  }
  if ((source != "portal" && source != "x11" && source != "synthetic") ||
      (sound != "pulse" && sound != "sine" && sound != "none") ||
      (video_path != "resampler" && video_path != "transfer")) {
    std::fprintf(stderr, "tidelink: unknown choice\n%s", kUsage);
    return 64;
  }

  platform::replaykit::BroadcastHost::Options host;
  const int rate = static_cast<int>(fps);
  if (source == "synthetic") {
    host.screen = std::make_unique<platform::replaykit::SyntheticScreenSource>(rate, orientations,
                                                                               orientation_seconds);
  } else if (source == "portal") {
    platform::replaykit::PortalScreenSource::Options portal;
    portal.framesPerSecond = rate;
    portal.loadToken = []() -> std::optional<std::string> {
      auto store = platform::UserDefaults::Open(kOwnStore);
      return store ? store->stringForKey(kRestoreTokenKey) : std::nullopt;
    };
    portal.saveToken = [](const std::string& token) {
      if (auto store = platform::UserDefaults::Open(kOwnStore)) store->setString(kRestoreTokenKey, token);
    };
    host.screen = std::make_unique<platform::replaykit::PortalScreenSource>(std::move(portal));
  } else {
    host.screen = std::make_unique<platform::replaykit::X11ScreenSource>(rate, display);
  }
  if (sound == "pulse") host.sound = std::make_unique<platform::replaykit::PulseMonitorSoundSource>();
  if (sound == "sine") host.sound = std::make_unique<platform::replaykit::SineSoundSource>(tone);
  host.duration = duration;
  const auto path = video_path == "transfer" ? VideoProcessor::Path::kTransfer
                                             : VideoProcessor::Path::kResampler;
  host.makeHandler = [path] {
    SampleHandler::Options options;
    options.videoPath = path;
    options.status = [](const std::string& line) {
      std::fprintf(stderr, "tidelink: %s\n", line.c_str());
    };
    return SampleHandler::create(std::move(options));
  };
  platform::replaykit::BroadcastHost broadcast(std::move(host));
  return broadcast.run();
}
