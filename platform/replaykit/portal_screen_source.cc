#include "platform/replaykit/portal_screen_source.h"

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/media/pixel_buffer_pool.h"
#include "platform/replaykit/portal_cursor.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::replaykit {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// SelectSources: one monitor; the pointer drawn in by the desktop, or sent
// as metadata that we draw; kept until the person revokes it.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kCursorMetadata = 4;
constexpr uint32_t kPersistUntilRevoked = 2;
// A Request's answer when the interaction ended neither granted nor by the
// person's cancel.
constexpr uint32_t kEndedOtherwise = 2;
// The portal's version from which SelectSources takes a restore token.
constexpr uint32_t kRestoreVersion = 4;
// A method call the portal answers at once (the picker's answer comes later
// as a signal); past this the service is taken as broken.
constexpr uint64_t kCallTimeoutUs = 10'000'000;
// A stream agrees on a format within moments; past this it never will.
constexpr uint64_t kNegotiationTimeoutNs = 15'000'000'000;
// Cursor bitmaps up to this size travel with the frames.
constexpr int kCursorMax = 256;

struct PixelLayout {
  uint32_t spa;
  AVPixelFormat av;
};
// The packed 4-byte layouts desktops share screens in, in our order of
// preference.
constexpr PixelLayout kLayouts[] = {
    {SPA_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0}, {SPA_VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA},
    {SPA_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0}, {SPA_VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGBA},
    {SPA_VIDEO_FORMAT_xRGB, AV_PIX_FMT_0RGB}, {SPA_VIDEO_FORMAT_ARGB, AV_PIX_FMT_ARGB},
    {SPA_VIDEO_FORMAT_xBGR, AV_PIX_FMT_0BGR}, {SPA_VIDEO_FORMAT_ABGR, AV_PIX_FMT_ABGR},
};

AVPixelFormat AvFormatOf(uint32_t spa) {
  for (const PixelLayout& l : kLayouts) {
    if (l.spa == spa) return l.av;
  }
  return AV_PIX_FMT_NONE;
}

std::string Token() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return "tidelink" + std::to_string(random() % 100000) + "_" + std::to_string(++counter);
}

// Adds {key: variant} entries to an a{sv} being built.
int AppendString(sd_bus_message* m, const char* key, const std::string& value) {
  return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}
int AppendUint(sd_bus_message* m, const char* key, uint32_t value) {
  return sd_bus_message_append(m, "{sv}", key, "u", value);
}

// The answer of a Request: its code and the results we use.
struct Response {
  bool arrived = false;
  uint32_t code = 2;
  std::string session_handle;
  std::string restore_token;
  std::vector<uint32_t> nodes;
};

// Reads the results a{sv} of a Response signal (bytes from another
// program: anything unexpected is skipped, never trusted).
int ReadResults(sd_bus_message* m, Response* out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
    const std::string k = key;
    if ((k == "session_handle" || k == "restore_token") && contents != nullptr &&
        (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0)) {
      const char* text = nullptr;
      if ((r = sd_bus_message_read(m, "v", contents, &text)) < 0) return r;
      (k == "session_handle" ? out->session_handle : out->restore_token) = text;
    } else if (k == "streams" && contents != nullptr && std::strcmp(contents, "a(ua{sv})") == 0) {
      if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
      if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0) return r;
      while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
        uint32_t node = 0;
        if ((r = sd_bus_message_read(m, "u", &node)) < 0) return r;
        if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        out->nodes.push_back(node);
      }
      if (r < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    } else {
      if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Whether this session's PipeWire answers at its usual socket.
bool PipeWireReachable() {
  const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (dir == nullptr) dir = std::getenv("XDG_RUNTIME_DIR");
  const char* name = std::getenv("PIPEWIRE_REMOTE");
  if (dir == nullptr) return true;  // nowhere to look: assume it is there
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", dir,
                name != nullptr && name[0] != '\0' && name[0] != '/' ? name : "pipewire-0");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Everything of one portal session and its stream, on the source's thread
// only: the bus connection, the session handle, the PipeWire loop, the
// stream and the conversion of its current format.
struct PortalScreenSource::Session {
  PortalScreenSource* owner = nullptr;
  const Sink* sink = nullptr;
  int wake_fd = -1;

  sd_bus* bus = nullptr;
  std::string sender;  // our unique name as it appears in request paths
  std::string session_handle;
  sd_bus_slot* closed_slot = nullptr;
  sd_bus_slot* owner_slot = nullptr;

  pw_loop* loop = nullptr;
  bool loop_entered = false;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_stream* stream = nullptr;
  spa_hook stream_listener{};
  pw_registry* registry = nullptr;
  spa_hook registry_listener{};
  uint32_t node = SPA_ID_INVALID;

  // The negotiated format.
  int width = 0;
  int height = 0;
  AVPixelFormat layout = AV_PIX_FMT_NONE;
  bool dmabuf = false;
  SwsContext* convert = nullptr;
  std::shared_ptr<PixelBufferPool> pool;
  // The pointer: drawn by the desktop (embedded), or sent as metadata that
  // we draw; never both, or it would show twice.
  uint32_t cursor_mode = 0;
  Cursor cursor;

  uint64_t last_delivered = 0;
  uint64_t next_due = 0;  // when the next frame is due at the rate asked for
  uint64_t give_up_at = 0;  // host ns; bounds Wait's sleep while set
  uint64_t frames = 0;
  // Set by the bus and stream callbacks: why the session is over, and
  // whether it never delivered.
  std::optional<std::string> ended;
  bool ended_failed = false;

  ~Session() {
    if (stream != nullptr) pw_stream_destroy(stream);
    if (registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    if (core != nullptr) pw_core_disconnect(core);
    if (context != nullptr) pw_context_destroy(context);
    if (loop_entered) pw_loop_leave(loop);
    if (loop != nullptr) pw_loop_destroy(loop);
    sws_freeContext(convert);
    sd_bus_slot_unref(closed_slot);
    sd_bus_slot_unref(owner_slot);
    if (bus != nullptr) {
      if (!session_handle.empty()) {
        // Ends the desktop's session (its sharing indicator goes away);
        // sent without waiting for an answer.
        sd_bus_call_method_async(bus, nullptr, kPortalName, session_handle.c_str(),
                                 "org.freedesktop.portal.Session", "Close", nullptr, nullptr, "");
      }
      sd_bus_flush_close_unref(bus);
    }
  }

  void End(const std::string& why, bool failed) {
    if (ended) return;
    ended = why;
    ended_failed = failed;
  }

  bool Stopping() const { return owner->thread_.stopping(); }

  // Waits on the bus (and the stream, once there is one) until `done`, an
  // end, or stop().
  bool Wait(const std::function<bool()>& done) {
    while (!done() && !ended && !Stopping()) {
      pollfd fds[3] = {{wake_fd, POLLIN, 0}, {sd_bus_get_fd(bus), 0, 0}, {-1, POLLIN, 0}};
      int events = sd_bus_get_events(bus);
      fds[1].events = static_cast<short>(events < 0 ? POLLIN : events);
      if (loop != nullptr) fds[2].fd = pw_loop_get_fd(loop);
      uint64_t until = 0;
      int timeout = -1;
      if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
        timeout = until > now_us ? static_cast<int>((until - now_us + 999) / 1000) : 0;
      }
      if (give_up_at != 0) {
        const uint64_t now = HostTimeNow();
        const int left = now >= give_up_at ? 0 : static_cast<int>((give_up_at - now) / 1'000'000 + 1);
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
      if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
        End("cannot wait for the desktop: " + std::string(strerror(errno)), frames == 0);
        break;
      }
      int r;
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (r < 0) {
        End("the session bus closed the connection", frames == 0);
        break;
      }
      if (loop != nullptr && (fds[2].revents & POLLIN)) pw_loop_iterate(loop, 0);
    }
    return done() && !ended && !Stopping();
  }

  // A method call on the portal; nullptr (with the session ended) on an
  // error answer.
  sd_bus_message* Call(sd_bus_message* call) {
    struct Result {
      bool done = false;
      sd_bus_message* reply = nullptr;
      std::string error;
      std::string error_name;
    } result;
    auto on_reply = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
      auto* res = static_cast<Result*>(data);
      res->done = true;
      if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        res->error_name = e && e->name ? e->name : "";
        res->error = e && e->message ? e->message : res->error_name;
      } else {
        res->reply = sd_bus_message_ref(m);
      }
      return 0;
    };
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_async(bus, &slot, call, on_reply, &result, kCallTimeoutUs);
    sd_bus_message_unref(call);
    if (r < 0) {
      End("cannot ask the desktop portal: " + std::string(strerror(-r)), true);
      return nullptr;
    }
    Wait([&] { return result.done; });
    sd_bus_slot_unref(slot);
    if (!result.done) return nullptr;
    if (result.reply != nullptr) return result.reply;
    if (result.error_name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        result.error_name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        result.error_name == "org.freedesktop.DBus.Error.UnknownInterface" ||
        result.error_name == "org.freedesktop.DBus.Error.UnknownObject") {
      End("no screen-sharing portal on this desktop (" + result.error + ")", true);
    } else if (result.error_name == "org.freedesktop.DBus.Error.NoReply" ||
               result.error_name == "org.freedesktop.DBus.Error.Timeout") {
      End("the desktop portal does not answer", true);
    } else {
      End("the desktop portal failed: " + result.error, true);
    }
    return nullptr;
  }

  sd_bus_message* NewCall(const char* member) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, kPortalName, kPortalPath, kScreenCast, member) < 0) {
      return nullptr;
    }
    return m;
  }

  // A ScreenCast property (a u); nullopt when the portal has no such
  // property (the session ends only when the portal is absent).
  std::optional<uint32_t> Property(const char* name) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, kPortalName, kPortalPath,
                                       "org.freedesktop.DBus.Properties", "Get") < 0 ||
        sd_bus_message_append(m, "ss", kScreenCast, name) < 0) {
      sd_bus_message_unref(m);
      End("cannot ask the desktop portal", true);
      return std::nullopt;
    }
    sd_bus_message* reply = Call(m);
    if (reply == nullptr) return std::nullopt;
    uint32_t value = 0;
    int r = sd_bus_message_read(reply, "v", "u", &value);
    sd_bus_message_unref(reply);
    if (r < 0) return std::nullopt;
    return value;
  }

  // Calls a method that answers through a Request object, and waits for
  // its Response (for Start, as long as the person takes with the picker).
  std::optional<Response> Request(const char* member, const std::string& session,
                                  const std::function<int(sd_bus_message*)>& options,
                                  const std::string& extra_string = {}, bool with_extra = false) {
    const std::string token = Token();
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    Response response;
    auto on_response = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
      auto* res = static_cast<Response*>(data);
      uint32_t code = 2;
      if (sd_bus_message_read(m, "u", &code) < 0) return 0;
      Response read;
      read.code = code;
      if (ReadResults(m, &read) < 0 && code == 0) read.code = 2;  // unreadable: refused
      read.arrived = true;
      *res = std::move(read);
      return 0;
    };
    // Subscribed before the call, so an answer that comes at once is heard.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, kPortalName, path.c_str(), "org.freedesktop.portal.Request",
                            "Response", on_response, &response) < 0) {
      End("cannot listen to the desktop portal", true);
      return std::nullopt;
    }
    sd_bus_message* m = NewCall(member);
    int r = m ? 0 : -ENOMEM;
    if (r >= 0 && !session.empty()) r = sd_bus_message_append(m, "o", session.c_str());
    if (r >= 0 && with_extra) r = sd_bus_message_append(m, "s", extra_string.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = AppendString(m, "handle_token", token);
    if (r >= 0) r = options(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r < 0) {
      sd_bus_message_unref(m);
      sd_bus_slot_unref(slot);
      End("cannot ask the desktop portal", true);
      return std::nullopt;
    }
    sd_bus_message* reply = Call(m);
    if (reply != nullptr) {
      sd_bus_message_unref(reply);
      Wait([&] { return response.arrived; });
    }
    sd_bus_slot_unref(slot);
    if (!response.arrived) return std::nullopt;
    return response;
  }

  // The portal's half: a session with one monitor, started, and the
  // PipeWire connection it opens for us. Returns the connection's fd.
  int Negotiate() {
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
      End("no session bus to reach the desktop portal (" + std::string(strerror(-r)) + ")", true);
      return -1;
    }
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) {
      End("the session bus gave no name", true);
      return -1;
    }
    sender = unique[0] == ':' ? unique + 1 : unique;
    std::replace(sender.begin(), sender.end(), '.', '_');
    // Hear the portal leave the bus (the desktop ended).
    sd_bus_add_match(bus, &owner_slot,
                     "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                     "arg0='org.freedesktop.portal.Desktop'",
                     [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
                       const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
                       if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 &&
                           new_owner != nullptr && new_owner[0] == '\0') {
                         auto* s = static_cast<Session*>(data);
                         s->End("the desktop stopped sharing the screen (its portal went away)",
                                s->frames == 0 && s->node == SPA_ID_INVALID);
                       }
                       return 0;
                     },
                     this);

    // A portal without a screen-sharing backend has no such interface.
    const std::optional<uint32_t> version = Property("version");
    if (!version) {
      if (!ended) {
        End("no screen-sharing portal on this desktop", true);
      } else if (ended->rfind("the desktop portal failed: ", 0) == 0) {
        ended = "no screen-sharing portal on this desktop (" +
                ended->substr(std::strlen("the desktop portal failed: ")) + ")";
      }
      return -1;
    }
    const uint32_t cursor_modes = Property("AvailableCursorModes").value_or(0);
    if (ended) return -1;
    cursor_mode = (cursor_modes & kCursorEmbedded)   ? kCursorEmbedded
                                 : (cursor_modes & kCursorMetadata) ? kCursorMetadata
                                                                    : 0;

    std::optional<Response> created = Request("CreateSession", "", [&](sd_bus_message* m) {
      return AppendString(m, "session_handle_token", Token());
    });
    if (!created) return -1;
    if (created->code != 0 || created->session_handle.empty()) {
      End(kRefused, true);
      return -1;
    }
    session_handle = created->session_handle;
    sd_bus_match_signal(bus, &closed_slot, kPortalName, session_handle.c_str(),
                        "org.freedesktop.portal.Session", "Closed",
                        [](sd_bus_message*, void* data, sd_bus_error*) -> int {
                          auto* s = static_cast<Session*>(data);
                          s->session_handle.clear();  // nothing left to close
                          if (s->node == SPA_ID_INVALID) {
                            // Closed before sharing began: the request was
                            // turned down.
                            s->End(std::string(kRefused) + " (it closed the session)", true);
                          } else {
                            s->End("the desktop stopped sharing the screen", s->frames == 0);
                          }
                          return 0;
                        },
                        this);

    std::optional<std::string> token;
    if (owner->options_.loadToken) token = owner->options_.loadToken();
    std::optional<Response> selected =
        Request("SelectSources", session_handle, [&](sd_bus_message* m) {
          int rr = AppendUint(m, "types", kSourceMonitor);
          if (rr >= 0) rr = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
          if (rr >= 0 && cursor_mode != 0) rr = AppendUint(m, "cursor_mode", cursor_mode);
          if (rr >= 0 && *version >= kRestoreVersion) {
            rr = AppendUint(m, "persist_mode", kPersistUntilRevoked);
            if (rr >= 0 && token && !token->empty()) rr = AppendString(m, "restore_token", *token);
          }
          return rr;
        });
    if (!selected) return -1;
    if (selected->code != 0) {
      End(kRefused, true);
      return -1;
    }
    // Start shows the picker (unless the token answers for it).
    std::optional<Response> started = Request(
        "Start", session_handle, [](sd_bus_message*) { return 0; }, "", true);
    if (!started) return -1;
    if (started->code != 0 || started->nodes.empty()) {
      // A picker cancelled or denied. A desktop that could not share for
      // want of PipeWire also answers "ended otherwise": say that instead.
      if (started->code == kEndedOtherwise && !PipeWireReachable()) {
        End("no PipeWire: the desktop could not start sharing the screen", true);
      } else if (started->code == kEndedOtherwise) {
        End(std::string(kRefused) + " (it denied or failed the request)", true);
      } else {
        End(kRefused, true);
      }
      return -1;
    }
    // Each token is good for one restore: keep the newest.
    if (!started->restore_token.empty() && owner->options_.saveToken) {
      owner->options_.saveToken(started->restore_token);
    }
    node = started->nodes.front();

    sd_bus_message* m = NewCall("OpenPipeWireRemote");
    if (m == nullptr || sd_bus_message_append(m, "o", session_handle.c_str()) < 0 ||
        sd_bus_message_append(m, "a{sv}", 0) < 0) {
      sd_bus_message_unref(m);
      End("cannot ask the desktop portal", true);
      return -1;
    }
    sd_bus_message* reply = Call(m);
    if (reply == nullptr) {
      if (ended && ended->rfind("the desktop portal failed", 0) == 0) {
        ended = "no PipeWire: " + ended->substr(std::strlen("the desktop portal failed: "));
      }
      return -1;
    }
    int fd = -1;
    r = sd_bus_message_read(reply, "h", &fd);
    // The fd belongs to the message: keep a copy of our own.
    const int ours = r >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
    sd_bus_message_unref(reply);
    if (ours < 0) End("no PipeWire: the portal handed out no connection", true);
    return ours;
  }

  // --- PipeWire -------------------------------------------------------------

  static void OnCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* s = static_cast<Session*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
      s->End("PipeWire went away", s->frames == 0);
    } else if (id == PW_ID_CORE) {
      s->End("PipeWire failed: " + std::string(message ? message : spa_strerror(res)),
             s->frames == 0);
    }
  }

  static void OnGlobalRemove(void* data, uint32_t id) {
    auto* s = static_cast<Session*>(data);
    if (id == s->node) s->End("the desktop stopped sharing the screen (its stream ended)", s->frames == 0);
  }

  static void OnStreamState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* s = static_cast<Session*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
      s->End("the screen's stream failed: " + std::string(error ? error : "unknown error"),
             s->frames == 0);
    } else if (state == PW_STREAM_STATE_UNCONNECTED) {
      s->End("the screen's stream ended", s->frames == 0);
    }
  }

  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<Session*>(data);
    if (id == SPA_PARAM_Format && param != nullptr) s->FormatChanged(param);
  }

  void FormatChanged(const spa_pod* param) {
    uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
        media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
      return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    const AVPixelFormat av = AvFormatOf(info.format);
    const int w = static_cast<int>(info.size.width);
    const int h = static_cast<int>(info.size.height);
    if (av == AV_PIX_FMT_NONE || w < 2 || h < 2 || w > 16384 || h > 16384) {
      End("the desktop offered a screen format we cannot read", frames == 0);
      return;
    }
    dmabuf = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;
    if (w != width || h != height || av != layout) {
      width = w;
      height = h;
      layout = av;
      sws_freeContext(convert);
      // The picture's size (even, as 4:2:0 needs) and its conversion.
      convert = sws_getContext(w & ~1, h & ~1, av, w & ~1, h & ~1, AV_PIX_FMT_NV12, SWS_POINT,
                               nullptr, nullptr, nullptr);
      if (convert != nullptr) {
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(convert, bt709, 1, bt709, 1, 0, 1 << 16, 1 << 16);
      }
      pool = PixelBufferPool::create(w & ~1, h & ~1, PixelFormat::k420f);
    }

    uint8_t bytes[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const uint32_t data_types =
        dmabuf ? (1u << SPA_DATA_DmaBuf)
               : ((1u << SPA_DATA_MemFd) | (1u << SPA_DATA_MemPtr) | (1u << SPA_DATA_DmaBuf));
    const spa_pod* params[3];
    uint32_t count = cursor_mode == kCursorMetadata ? 3 : 2;
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(
                                                                        static_cast<int>(data_types))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(
            static_cast<int>(CursorMetaSize(kCursorMax, kCursorMax)),
            static_cast<int>(CursorMetaSize(1, 1)),
            static_cast<int>(CursorMetaSize(kCursorMax, kCursorMax)))));
    pw_stream_update_params(stream, params, count);
  }

  // DMA-BUF frames are mapped here, once per buffer, for reading.
  struct Mapping {
    void* address = MAP_FAILED;
    size_t length = 0;
  };
  static void OnAddBuffer(void*, pw_buffer* b) {
    spa_data& d = b->buffer->datas[0];
    if (d.type != SPA_DATA_DmaBuf || d.data != nullptr) return;
    auto* map = new Mapping;
    map->length = d.maxsize + d.mapoffset;
    map->address = mmap(nullptr, map->length, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
    b->user_data = map;
  }
  static void OnRemoveBuffer(void*, pw_buffer* b) {
    auto* map = static_cast<Mapping*>(b->user_data);
    if (map == nullptr) return;
    if (map->address != MAP_FAILED) munmap(map->address, map->length);
    delete map;
    b->user_data = nullptr;
  }

  static void OnProcess(void* data) { static_cast<Session*>(data)->Process(); }

  void Process() {
    // Only the newest frame is worth converting; older ones go back.
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
      if (newest != nullptr) pw_stream_queue_buffer(stream, newest);
      newest = b;
    }
    if (newest == nullptr) return;
    Deliver(newest);
    pw_stream_queue_buffer(stream, newest);
  }

  void Deliver(pw_buffer* b) {
    spa_buffer* buffer = b->buffer;
    if (buffer->n_datas < 1 || convert == nullptr || !pool) return;
    spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
    if (meta != nullptr && cursor_mode == kCursorMetadata) cursor.Update(meta->data, meta->size);
    spa_data& d = buffer->datas[0];
    if (d.chunk == nullptr || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
      return;  // no new picture in this buffer (a pointer move alone)
    }
    const uint8_t* base = static_cast<const uint8_t*>(d.data);
    size_t length = d.maxsize;
    auto* map = static_cast<Mapping*>(b->user_data);
    if (base == nullptr && map != nullptr && map->address != MAP_FAILED) {
      base = static_cast<const uint8_t*>(map->address) + d.mapoffset;
    }
    if (base == nullptr) return;
    // Pace: a desktop that sends faster than asked is thinned out to the
    // rate asked for on average, frames never closer than half a period; a
    // desktop at that rate loses none to its jitter.
    const uint64_t now = HostTimeNow();
    const int fps = owner->options_.framesPerSecond > 0 ? owner->options_.framesPerSecond : 30;
    const uint64_t period = 1'000'000'000ull / static_cast<uint64_t>(fps);
    if (last_delivered != 0 && (now + period / 2 < next_due || now - last_delivered < period / 2)) {
      return;
    }
    next_due = last_delivered == 0 ? now + period : std::max(next_due + period, now);

    const int64_t stride = d.chunk->stride != 0 ? d.chunk->stride : int64_t{width} * 4;
    const uint64_t offset = d.chunk->offset % (d.maxsize == 0 ? 1 : d.maxsize);
    // The picture must lie inside the buffer it came in (the producer is
    // another program: a wrong stride is dropped, never read past).
    if (stride < int64_t{width} * 4 ||
        offset + static_cast<uint64_t>(stride) * static_cast<uint64_t>(height - 1) +
                static_cast<uint64_t>(width) * 4 > length) {
      return;
    }
    auto out = pool->createPixelBuffer();
    if (!out) return;
    const bool sync = d.type == SPA_DATA_DmaBuf;
    if (sync) {
      dma_buf_sync s{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
      ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &s);  // fails harmlessly on plain memory
    }
    out->lockBaseAddress();
    const uint8_t* in[4] = {base + offset};
    int in_stride[4] = {static_cast<int>(stride)};
    uint8_t* planes[4] = {out->planeBaseAddress(0), out->planeBaseAddress(1)};
    int out_stride[4] = {static_cast<int>(out->planeBytesPerRow(0)),
                         static_cast<int>(out->planeBytesPerRow(1))};
    sws_scale(convert, in, in_stride, 0, height & ~1, planes, out_stride);
    cursor.DrawInto(*out);
    out->unlockBaseAddress();
    if (sync) {
      dma_buf_sync s{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
      ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &s);
    }
    last_delivered = now;
    ++frames;
    auto sample = std::make_shared<BroadcastSample>();
    sample->imageBuffer = std::move(out);
    sample->presentationTime = HostTimeSeconds(now);
    (*sink)(std::move(sample));
  }

  // Connects to the portal's PipeWire and the node it named.
  bool Connect(int fd) {
    loop = pw_loop_new(nullptr);
    context = loop ? pw_context_new(loop, nullptr, 0) : nullptr;
    if (context == nullptr) {
      close(fd);
      End("no PipeWire: cannot set up its client", true);
      return false;
    }
    pw_loop_enter(loop);
    loop_entered = true;
    core = pw_context_connect_fd(context, fd, nullptr, 0);
    if (core == nullptr) {
      End("no PipeWire: cannot connect (" + std::string(strerror(errno)) + ")", true);
      return false;
    }
    static const pw_core_events core_events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = OnCoreError;
      return e;
    }();
    pw_core_add_listener(core, &core_listener, &core_events, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registry_events = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global_remove = OnGlobalRemove;
      return e;
    }();
    pw_registry_add_listener(registry, &registry_listener, &registry_events, this);

    stream = pw_stream_new(core, "tidelink screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (stream == nullptr) {
      End("no PipeWire: cannot make a stream", true);
      return false;
    }
    static const pw_stream_events stream_events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = OnStreamState;
      e.param_changed = OnParamChanged;
      e.add_buffer = OnAddBuffer;
      e.remove_buffer = OnRemoveBuffer;
      e.process = OnProcess;
      return e;
    }();
    pw_stream_add_listener(stream, &stream_listener, &stream_events, this);

    // Two offers: DMA-BUF with a linear layout we can map, then plain
    // memory. Any size; the rate we want, or slower.
    uint8_t bytes[4096];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const int fps = owner->options_.framesPerSecond > 0 ? owner->options_.framesPerSecond : 30;
    const spa_pod* params[2];
    for (int with_modifier = 1; with_modifier >= 0; --with_modifier) {
      spa_pod_frame f;
      spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
      spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
      spa_pod_builder_add(&b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
      spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
      spa_pod_frame choice;
      spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
      spa_pod_builder_id(&b, kLayouts[0].spa);
      for (const PixelLayout& l : kLayouts) spa_pod_builder_id(&b, l.spa);
      spa_pod_builder_pop(&b, &choice);
      if (with_modifier) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_builder_long(&b, 0);  // the linear layout
      }
      spa_rectangle def{1280, 720}, min{2, 2}, max{16384, 16384};
      // Any rate the desktop offers (fixed or variable): a faster one is
      // thinned out as frames arrive.
      spa_fraction rate{static_cast<uint32_t>(fps), 1}, none{0, 1}, most{1000, 1};
      spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max), 0);
      spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_framerate,
                          SPA_POD_CHOICE_RANGE_Fraction(&rate, &none, &most), 0);
      spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_maxFramerate,
                          SPA_POD_CHOICE_RANGE_Fraction(&rate, &none, &most), 0);
      params[1 - with_modifier] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
    }
    if (pw_stream_connect(stream, PW_DIRECTION_INPUT, node,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                       PW_STREAM_FLAG_MAP_BUFFERS),
                          params, 2) < 0) {
      End("no PipeWire: cannot connect to the screen's stream", true);
      return false;
    }
    return true;
  }
};

PortalScreenSource::PortalScreenSource(Options options) : options_(std::move(options)) {}

PortalScreenSource::~PortalScreenSource() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

std::string PortalScreenSource::description() const {
  return "the desktop's screen through its screen-sharing portal";
}

bool PortalScreenSource::start(Sink sink, std::string* error) {
  if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    if (error != nullptr) *error = strerror(errno);
    return false;
  }
  uint64_t pending = 0;  // a wake-up left by an earlier stop()
  [[maybe_unused]] ssize_t drained = read(wake_fd_, &pending, sizeof pending);
  static std::once_flag pipewire_once;
  std::call_once(pipewire_once, [] { pw_init(nullptr, nullptr); });
  thread_.start("portal-screen", [this, sink = std::move(sink)] { Run(sink); },
                [this] {
                  const uint64_t one = 1;
                  [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof one);
                });
  return true;
}

void PortalScreenSource::stop() { thread_.stop(); }

void PortalScreenSource::Run(const Sink& sink) {
  std::optional<std::string> why;
  bool failed = false;
  {
    Session session;
    session.owner = this;
    session.sink = &sink;
    session.wake_fd = wake_fd_;
    const int fd = session.Negotiate();
    if (fd >= 0 && session.Connect(fd)) {
      // A stream whose formats and ours have nothing in common never
      // starts: say so rather than wait for ever.
      session.give_up_at = HostTimeNow() + kNegotiationTimeoutNs;
      session.Wait([&] { return session.width != 0 || HostTimeNow() >= session.give_up_at; });
      session.give_up_at = 0;
      if (session.width == 0) {
        session.End("the desktop's screen stream offers no picture format tidelink reads", true);
      }
      session.Wait([] { return false; });  // streams until an end or stop()
    }
    why = session.ended;
    failed = session.ended_failed;
  }
  // Told after the session is gone, so the desktop's indicator is off by
  // the time the person reads the line.
  if (why && !thread_.stopping()) ended(*why, failed);
}

}  // namespace platform::replaykit
