// tidelink: mirrors this desktop's screen and sound to the receiver chosen
// in the shared store, playing the system's part for the broadcast
// extension's sample handler until SIGTERM, SIGINT or --duration.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "extension/sample_handler.h"
#include "extension/status_writer.h"
#include "kit/base/logger.h"
#include "kit/remote_display/remote_display_channel.h"
#include "platform/foundation/broadcast_status.h"
#include "platform/foundation/printable_text.h"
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
    "  --tone HZ                the sine's frequency, 20 to 20000 (default 440)\n"
    "  --fps N                  frames per second the source delivers, 1 to 120\n"
    "                           (default: the stream's frame rate from the shared store)\n"
    "  --orientations LIST      the synthetic screen's scripted orientations, e.g. 1,6,3,8\n"
    "                           (default 1), each held for --orientation-seconds (default 2)\n"
    "  --orientation-seconds S  0.1 to 86400\n"
    "  --video-path resampler|transfer\n"
    "                           scaling with the chosen filter (default) or the transfer\n"
    "                           session\n"
    "  --duration SECONDS       end the broadcast after this long (at most 10000000)\n"
    "  --help                   this text\n"
    "\n"
    "Exit status: 0 after a broadcast that ran until it was stopped (SIGTERM, SIGINT\n"
    "or --duration) and whose pictures or sound reached the receiver, interrupted or\n"
    "not; 1 when the screen could not be captured, or the desktop took it away (the\n"
    "X server, compositor, screen-sharing portal, session bus or PipeWire went away,\n"
    "before the desktop shared the screen too, or the desktop stopped sharing it, by\n"
    "its own stop button too, which cannot be told from a desktop that quits); 2 when\n"
    "another broadcast runs; 3 after a broadcast that stopped before anything,\n"
    "neither a picture nor sound, reached the receiver (none found, unreachable,\n"
    "refused, lost at once, accepted while the desktop had not shared the screen,\n"
    "stopped while it started: the last line and the status file say which); 64 for\n"
    "a wrong option; 69 when this machine cannot encode video (the media library has\n"
    "no H.264 encoder): no receiver is looked for and nothing is sent; 78 when the\n"
    "receiver choice in the shared store cannot be read; 130 for a second Ctrl-C\n"
    "while the broadcast is stopping; 143 (130) when the broadcast has not ended\n"
    "within 5 s of SIGTERM (SIGINT), whatever holds it up (a receiver that does not\n"
    "let go, a standard error nobody reads): a stop never waits longer. After 130\n"
    "and 143 the status file's last word says the broadcast was stopped at once.\n";

// Exit status for a wrong command line, for a machine that cannot encode
// video, and for a shared store whose choice of receiver cannot be read (the
// BSD sysexits values).
constexpr int kUsageError = 64;
constexpr int kUnavailable = 69;
constexpr int kConfigurationError = 78;
// Exit status for a broadcast that ended as asked but of which nothing,
// neither a picture nor sound, reached the receiver: a script can tell it
// from one that mirrored.
constexpr int kNothingReached = 3;

// Audio frames are acknowledged as medium 0, video frames as medium 1.
constexpr int kAudioMedium = 0;

// The help text names the stop limit.
static_assert(platform::replaykit::BroadcastHost::kStopLimitSeconds == 5);

// The longest --duration, in seconds (about 116 days): written out in full
// in the help and in a refusal, as a number on the command line must be.
constexpr double kLongestDuration = 10'000'000;

// Tidelink's own store keeps the desktop's permission to share the screen
// again without asking.
constexpr char kOwnStore[] = "tidelink";
constexpr char kRestoreTokenKey[] = "screenCastRestoreToken";

// A plain decimal number (digits, and a fraction after a point unless
// `whole`) in [min, max] (min excluded when `open_min`). Signs, spaces,
// exponents, hexadecimal, NaN and infinities are refused, so what runs is
// what was written.
bool ParseNumber(const std::string& text, double min, double max, bool open_min, bool whole,
                 double* out) {
  size_t digits = 0;
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (!whole && i < text.size() && text[i] == '.') {
    size_t fraction = 0;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++fraction;
    if (fraction == 0) return false;
  }
  if (digits == 0 || i != text.size()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  if (open_min ? !(v > min) : !(v >= min)) return false;
  if (!(v <= max)) return false;
  *out = v;
  return true;
}

// A limit as the person writes it: a plain decimal, never an exponent
// (which the options refuse).
std::string Plain(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// What the program knows of a broadcast besides the connection's state.
// Main thread.
struct Progress {
  bool began = false;     // the connection published a state
  bool accepted = false;  // the receiver accepted a session
  bool pictured = false;  // the screen's source handed a picture
};

// Why nothing reached the receiver, from the last state the connection
// published: its own reason where it gave one (refused, not found, lost,
// no answer), else what was still missing when the broadcast ended. The
// step that says "connecting" also covers a session the receiver accepted
// that waits for the screen's first picture: then what had not happened is
// the screen being shared (by the desktop, when `desktop_shares`: the
// portal), or a picture reaching the session.
std::string NothingReached(const platform::BroadcastStatus& last, const Progress& progress,
                           bool desktop_shares) {
  using Step = platform::BroadcastStatus::Step;
  std::string why = last.reason;
  if (!progress.began) {
    why = "the broadcast was stopped before it began";
  } else if (why.empty()) {
    switch (last.step) {
      case Step::kWaiting:
        why = "the receiver was not found";
        break;
      case Step::kConnecting:
        if (!progress.accepted) {
          why = "the receiver had not begun the session";
        } else if (!progress.pictured) {
          why = std::string("the receiver accepted the session, but ") +
                (desktop_shares ? "the desktop had not shared the screen"
                                : "the screen had given no picture");
        } else {
          why = "the receiver accepted the session, but no picture had reached it yet";
        }
        break;
      case Step::kIdle:
      case Step::kStreaming:
      case Step::kStopped:
        why = "no frame was acknowledged";
        break;
    }
  }
  return "nothing reached the receiver (" + why + ")";
}

std::string Limits(double min, double max, bool open_min) {
  return (open_min ? "above " : "from ") + Plain(min) + (open_min ? " up to " : " to ") + Plain(max);
}

// A usage error about one option's value: which option, what it takes.
[[noreturn]] void Refuse(const std::string& option, const std::string& what,
                         const std::string& text) {
  std::fprintf(stderr, "tidelink: %s: %s: \"%s\"\n", option.c_str(), what.c_str(),
               platform::PrintableText(text).c_str());
  std::exit(kUsageError);
}

}  // namespace

int main(int argc, char** argv) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string source = wayland != nullptr && *wayland != '\0' ? "portal" : "x11";
  std::string sound = "pulse";
  std::string display;
  std::string video_path = "resampler";
  double tone = 440;
  std::optional<double> fps;
  double orientation_seconds = 2;
  std::vector<int> orientations = {1};
  std::optional<double> duration;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tidelink: %s needs a value\n%s", arg.c_str(), kUsage);
        std::exit(kUsageError);
      }
      *out = argv[++i];
    };
    auto number = [&](double min, double max, bool open_min, double* out, bool whole = false) {
      std::string text;
      value(&text);
      if (!ParseNumber(text, min, max, open_min, whole, out)) {
        Refuse(arg, std::string(whole ? "not a whole number " : "not a number ") +
                        Limits(min, max, open_min),
               text);
      }
    };
    // One of a fixed set of words.
    auto choice = [&](std::string* out, std::initializer_list<const char*> words) {
      value(out);
      std::string list;
      for (const char* word : words) {
        if (*out == word) return;
        list += (list.empty() ? "" : ", ") + std::string(word);
      }
      Refuse(arg, "unknown choice (one of " + list + ")", *out);
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--source") {
      choice(&source, {"portal", "x11", "synthetic"});
    } else if (arg == "--display") {
      value(&display);
    } else if (arg == "--sound") {
      choice(&sound, {"pulse", "sine", "none"});
    } else if (arg == "--tone") {
      number(20, 20000, false, &tone);
    } else if (arg == "--fps") {
      double f = 0;
      number(1, 120, false, &f, /*whole=*/true);
      fps = f;
    } else if (arg == "--video-path") {
      choice(&video_path, {"resampler", "transfer"});
    } else if (arg == "--orientation-seconds") {
      number(0.1, 86400, false, &orientation_seconds);
    } else if (arg == "--duration") {
      double d = 0;
      number(0, kLongestDuration, true, &d);
      duration = d;
    } else if (arg == "--orientations") {
      std::string list;
      value(&list);
      orientations.clear();
      std::stringstream in(list);
      std::string item;
      while (std::getline(in, item, ',')) {
        if (item != "1" && item != "3" && item != "6" && item != "8") {
          std::fprintf(stderr, "tidelink: --orientations: \"%s\" is not 1, 3, 6 or 8\n",
                       platform::PrintableText(item).c_str());
          return kUsageError;
        }
        orientations.push_back(std::stoi(item));
      }
      if (orientations.empty()) orientations = {1};
    } else {
      std::fprintf(stderr, "tidelink: unknown option \"%s\"\n%s", platform::PrintableText(arg).c_str(),
                   kUsage);
      return kUsageError;
    }
  }

  auto say = [](const std::string& line) { std::fprintf(stderr, "tidelink: %s\n", line.c_str()); };
  std::unique_ptr<StatusWriter> status = StatusWriter::ForProgram("tidelink", say);

  // A broadcast that ends before it begins: the app learns why from the
  // status file, written under the lock as every state is.
  auto end_at_once = [&status](const std::string& reason) {
    std::string why;
    auto lock = platform::replaykit::BroadcastHost::TakeLock(&why);
    if (status && lock) status->stop(reason);
  };

  // Without a video encoder no remote-display channel can be made, so a
  // receiver would be connected and its mirroring application launched for
  // a session that never comes: stop before looking for one.
  if (!LYRRemoteDisplayChannel::isRemoteDisplaySupported()) {
    const std::string reason = "this machine cannot encode video: the media library has no H.264 encoder";
    say(reason + "; nothing is mirrored");
    end_at_once(reason);
    return kUnavailable;
  }

  // The person's choice comes from the shared store; one that cannot be
  // read is never taken for "any receiver".
  const BroadcastSettings settings =
      BroadcastSettings::Read(platform::UserDefaults::Open("group.beamtide").get());
  if (!settings.problem.empty()) {
    say(settings.problem + "; choose the receiver again in Vantaro");
    end_at_once(settings.problem);
    return kConfigurationError;
  }

  platform::replaykit::BroadcastHost::Options host;
  // The source delivers what the stream is configured to carry.
  const int rate = static_cast<int>(fps.value_or(settings.framerate));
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
  // What the person switched off is not captured, whichever source was
  // asked for: the lines say what is streamed.
  if (sound != "none" && !settings.audio) {
    host.noSound = "switched off in the settings";
  } else if (sound == "pulse") {
    host.sound = std::make_unique<platform::replaykit::PulseMonitorSoundSource>();
  } else if (sound == "sine") {
    host.sound = std::make_unique<platform::replaykit::SineSoundSource>(tone);
  }
  host.duration = duration;
  // What the host says carries the sources' own texts (the desktop
  // portal's and the sound server's error messages): shown printable, as
  // a receiver's words are.
  host.say = [say](const std::string& line) { say(platform::PrintableText(line)); };
  StatusWriter* writer = status.get();
  const auto path = video_path == "transfer" ? VideoProcessor::Path::kTransfer
                                             : VideoProcessor::Path::kResampler;
  // What reached the receiver during the broadcast: a picture (the state
  // streams only once one reached the receiver's session) or sound (an
  // audio frame the receiver acknowledged). A broadcast that sent either
  // mirrored, interrupted or not. Main thread.
  struct Reached {
    bool pictures = false;
    bool sound = false;
    bool anything() const { return pictures || sound; }
  } reached;
  // The connection's last state, kept here too: without a status file
  // there is still a reason to give.
  platform::BroadcastStatus last_state;
  Progress progress;
  host.firstPicture = [&progress] { progress.pictured = true; };
  host.makeHandler = [path, say, writer, &reached, &last_state, &progress] {
    // The kit's banner belongs to a broadcast that starts, not to a help
    // text or a usage error; written once the stop is watched, as every
    // line of the broadcast is (standard error may block).
    LYRLogFrameworkVersion();
    SampleHandler::Options options;
    options.videoPath = path;
    options.connection.status = say;
    options.connection.state = [writer, &reached, &last_state,
                                &progress](const platform::BroadcastStatus& state) {
      if (state.step == platform::BroadcastStatus::Step::kStreaming) reached.pictures = true;
      progress.began = true;
      last_state = state;
      if (writer) writer->update(state);
    };
    options.connection.session = [&progress](std::shared_ptr<LYRRemoteDisplaySession> session,
                                             const std::string&) {
      if (session) progress.accepted = true;
    };
    options.connection.frameEvent = [&reached](bool acknowledged, int medium, double, uint32_t) {
      if (acknowledged && medium == kAudioMedium) reached.sound = true;
    };
    return SampleHandler::create(std::move(options));
  };
  // A broadcast that ended as asked with nothing sent says why nothing
  // reached the receiver, in its last line and as the status file's last
  // word, rather than what ended it.
  std::string nothing_reached;
  const bool desktop_shares = source == "portal";
  host.stopped = [writer, &reached, &last_state, &progress, &nothing_reached, desktop_shares](
                     const std::string& reason, int exit_status) {
    if (exit_status == 0 && !reached.anything()) {
      nothing_reached = NothingReached(last_state, progress, desktop_shares);
    }
    // The connection's reason in `nothing_reached` is printable already.
    if (writer) writer->stop(nothing_reached.empty() ? platform::PrintableText(reason) : nothing_reached);
  };
  // A broadcast ended at once (its main thread may be stuck) still leaves
  // its last word, written from the thread that ends it.
  host.endedAtOnce = [writer](const std::string& reason, int) {
    if (writer) writer->stopAtOnce(reason);
  };
  platform::replaykit::BroadcastHost broadcast(std::move(host));
  const int exit_status = broadcast.run();
  if (!nothing_reached.empty()) {
    say(nothing_reached);
    return kNothingReached;
  }
  return exit_status;
}
