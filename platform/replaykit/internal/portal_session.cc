#include "platform/replaykit/internal/portal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/replaykit/broadcast_sample.h"
#include "platform/replaykit/portal_screen_source.h"

namespace platform::replaykit::internal {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

constexpr const char* kRefused = PortalScreenSource::kRefused;

// SelectSources: one monitor; kept until the person revokes it.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kPersistUntilRevoked = 2;
// A Request's answer when the person cancelled it; any other answer but 0
// (2: ended another way) is no choice of the person's.
constexpr uint32_t kRefusedByPerson = 1;
// The portal's version from which SelectSources takes a restore token.
constexpr uint32_t kRestoreVersion = 4;
// Before asking once more after a failed request: a backend restarted after
// a crash answered 2 for up to about 0.1 s (measured on Debian 12's GNOME).
constexpr uint64_t kRetryPauseNs = 500'000'000;
// A method call the portal answers at once (the picker's answer comes later
// as a signal); past this the service is taken as broken.
constexpr uint64_t kCallTimeoutUs = 10'000'000;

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

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char text[1024];
  if (getpwuid_r(uid, &entry, text, sizeof text, &found) == 0 && found != nullptr) {
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

// Why the session bus would not have us, for the person: the bus's error,
// and the usual cause, a bus of another user (tidelink started as root, or
// as another user, on a desktop user's session bus, which admits only its
// own user).
std::string BusRefused(int error) {
  std::string why = "the session bus refused the connection (" + std::string(strerror(error)) + ")";
  std::string path;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string a = address != nullptr ? address : "";
  const size_t at = a.find("unix:path=");
  if (at != std::string::npos) {
    path = a.substr(at + std::strlen("unix:path="));
    path = path.substr(0, path.find_first_of(",;"));
  } else if (a.empty() && std::getenv("XDG_RUNTIME_DIR") != nullptr) {
    path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus";
  }
  struct stat owner {};
  if (!path.empty() && stat(path.c_str(), &owner) == 0 && owner.st_uid != geteuid()) {
    why += ": the bus belongs to " + UserName(owner.st_uid) + " and admits only that user; " +
           "tidelink runs as " + UserName(geteuid()) + ", so start it as that user";
  }
  return why;
}

}  // namespace

// The answer of a Request: its code and the results we use.
struct PortalSession::Response {
  bool arrived = false;
  uint32_t code = 2;
  std::string session_handle;
  std::string restore_token;
  std::vector<uint32_t> nodes;
};

namespace {

// Reads the results a{sv} of a Response signal (bytes from another
// program: anything unexpected is skipped, never trusted).
template <typename Response>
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

}  // namespace

PortalSession::PortalSession(Options options, CaptureEnd* end)
    : options_(std::move(options)), end_(end) {}

PortalSession::~PortalSession() {
  sd_bus_slot_unref(closed_slot_);
  sd_bus_slot_unref(owner_slot_);
  if (bus_ != nullptr) {
    if (!session_handle_.empty()) {
      // Ends the desktop's session (its sharing indicator goes away); sent
      // without waiting for an answer.
      sd_bus_call_method_async(bus_, nullptr, kPortalName, session_handle_.c_str(),
                               "org.freedesktop.portal.Session", "Close", nullptr, nullptr, "");
    }
    sd_bus_flush_close_unref(bus_);
  }
}

bool PortalSession::Wait(const std::function<bool()>& done, uint64_t give_up_at) {
  WaitUntil(done, give_up_at, true);
  return done() && !end_->ended() && !(options_.stopping && options_.stopping());
}

void PortalSession::SettleTheEnd() {
  if (!end_->unsettled() || bus_ == nullptr) return;
  if (watched_ != nullptr) watched_->Ask();
  bool bus_answered = false;
  sd_bus_slot* slot = nullptr;
  const int r = sd_bus_call_method_async(
      bus_, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      [](sd_bus_message*, void* data, sd_bus_error*) -> int {
        *static_cast<bool*>(data) = true;
        return 0;
      },
      &bus_answered, "");
  if (r < 0) bus_answered = true;  // nothing can be sent: its state says why below
  WaitUntil(
      [&] {
        return !end_->unsettled() ||
               (bus_answered && (watched_ == nullptr || watched_->settled()));
      },
      HostTimeNow() + kSettleTimeoutNs, false);
  sd_bus_slot_unref(slot);
  // A bus that went answers too (the library's own "connection
  // terminated"), and then is no longer open.
  if (sd_bus_is_open(bus_) <= 0) End(kBusGone, CaptureEnd::Kind::kCause);
}

void PortalSession::WaitUntil(const std::function<bool()>& done, uint64_t give_up_at,
                              bool until_an_end) {
  auto stopping = [this] { return options_.stopping && options_.stopping(); };
  while (!done() && !(until_an_end && end_->ended()) && !stopping()) {
    if (give_up_at != 0 && HostTimeNow() >= give_up_at) break;
    // What is queued first, one message at a time: a wait ends at the
    // message it waits for, and what came after it (a Session.Closed after
    // the answer to Start) is left for the next wait.
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      End(kBusGone, CaptureEnd::Kind::kCause);
      break;
    }
    if (r > 0) continue;
    const int pipewire_fd = watched_ != nullptr ? watched_->fd() : -1;
    pollfd fds[3] = {{options_.wake_fd, POLLIN, 0}, {sd_bus_get_fd(bus_), 0, 0}, {pipewire_fd, POLLIN, 0}};
    int events = sd_bus_get_events(bus_);
    fds[1].events = static_cast<short>(events < 0 ? POLLIN : events);
    uint64_t until = 0;
    int timeout = -1;
    if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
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
      End("cannot wait for the desktop: " + std::string(strerror(errno)));
      break;
    }
    if (pipewire_fd >= 0 && (fds[2].revents & POLLIN)) watched_->Iterate();
  }
}

sd_bus_message* PortalSession::Call(sd_bus_message* call, CallError* error) {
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
  int r = sd_bus_call_async(bus_, &slot, call, on_reply, &result, kCallTimeoutUs);
  sd_bus_message_unref(call);
  if (r < 0) {
    End("cannot ask the desktop portal: " + std::string(strerror(-r)));
    return nullptr;
  }
  Wait([&] { return result.done; });
  sd_bus_slot_unref(slot);
  if (!result.done) return nullptr;
  if (result.reply != nullptr) return result.reply;
  const CallError failure{result.error_name, result.error};
  // No portal at all, or one that does not answer: asking again is no use.
  if (EndIfNoPortal(failure)) return nullptr;
  if (error != nullptr) {
    *error = failure;
    return nullptr;
  }
  End("the desktop portal failed: " + result.error);
  return nullptr;
}

bool PortalSession::EndIfNoPortal(const CallError& error) {
  if (error.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      error.name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      error.name == "org.freedesktop.DBus.Error.UnknownInterface" ||
      error.name == "org.freedesktop.DBus.Error.UnknownObject") {
    End("no screen-sharing portal on this desktop (" + error.message + ")");
    return true;
  }
  // As the session bus goes, it answers every call in flight with no
  // reply: whether that is the bus or the portal is settled later.
  if (error.name == "org.freedesktop.DBus.Error.NoReply" ||
      error.name == "org.freedesktop.DBus.Error.Timeout") {
    End("the desktop portal does not answer", CaptureEnd::Kind::kConsequence);
    return true;
  }
  return false;
}

sd_bus_message* PortalSession::NewCall(const char* member) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus_, &m, kPortalName, kPortalPath, kScreenCast, member) < 0) {
    return nullptr;
  }
  return m;
}

std::optional<uint32_t> PortalSession::Property(const char* name) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus_, &m, kPortalName, kPortalPath,
                                     "org.freedesktop.DBus.Properties", "Get") < 0 ||
      sd_bus_message_append(m, "ss", kScreenCast, name) < 0) {
    sd_bus_message_unref(m);
    End("cannot ask the desktop portal");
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

std::optional<PortalSession::Response> PortalSession::Request(
    const char* member, const std::string& session,
    const std::function<int(sd_bus_message*)>& options, bool with_parent_window,
    CallError* error) {
  const std::string token = Token();
  const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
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
  if (sd_bus_match_signal(bus_, &slot, kPortalName, path.c_str(), "org.freedesktop.portal.Request",
                          "Response", on_response, &response) < 0) {
    End("cannot listen to the desktop portal");
    return std::nullopt;
  }
  sd_bus_message* m = NewCall(member);
  int r = m ? 0 : -ENOMEM;
  if (r >= 0 && !session.empty()) r = sd_bus_message_append(m, "o", session.c_str());
  if (r >= 0 && with_parent_window) r = sd_bus_message_append(m, "s", "");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = AppendString(m, "handle_token", token);
  if (r >= 0) r = options(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r < 0) {
    sd_bus_message_unref(m);
    sd_bus_slot_unref(slot);
    End("cannot ask the desktop portal");
    return std::nullopt;
  }
  sd_bus_message* reply = Call(m, error);
  if (reply != nullptr) {
    sd_bus_message_unref(reply);
    Wait([&] { return response.arrived; });
  }
  sd_bus_slot_unref(slot);
  if (!response.arrived) return std::nullopt;
  return response;
}

void PortalSession::CloseSession() {
  sd_bus_slot_unref(closed_slot_);
  closed_slot_ = nullptr;
  if (session_handle_.empty()) return;
  sd_bus_call_method_async(bus_, nullptr, kPortalName, session_handle_.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr, "");
  session_handle_.clear();
}

PortalSession::Attempt PortalSession::Select(uint32_t version, const std::string& token) {
  auto failed = [](const CallError& error, const char* call) {
    return Attempt{Attempt::Kind::kFailed, std::string(call) + " failed: " + error.message};
  };
  auto answered = [](const Response& response, const char* call) {
    if (response.code == kRefusedByPerson) return Attempt{Attempt::Kind::kRefused, ""};
    return Attempt{Attempt::Kind::kFailed, std::string("it answered ") + call + " with " +
                                               std::to_string(response.code)};
  };
  CallError error;
  std::optional<Response> created = Request(
      "CreateSession", "",
      [&](sd_bus_message* m) { return AppendString(m, "session_handle_token", Token()); }, false,
      &error);
  if (!created) {
    return error.name.empty() ? Attempt{Attempt::Kind::kEnded, ""} : failed(error, "CreateSession");
  }
  if (created->code != 0) return answered(*created, "CreateSession");
  if (created->session_handle.empty()) {
    return Attempt{Attempt::Kind::kFailed, "it named no session"};
  }
  session_handle_ = created->session_handle;
  sd_bus_match_signal(bus_, &closed_slot_, kPortalName, session_handle_.c_str(),
                      "org.freedesktop.portal.Session", "Closed",
                      [](sd_bus_message*, void* data, sd_bus_error*) -> int {
                        auto* s = static_cast<PortalSession*>(data);
                        s->session_handle_.clear();  // nothing left to close
                        // A person's cancel answers the request (1) before
                        // the session closes: this is the desktop's own
                        // doing, its own stop button or its going away.
                        if (s->node_ == SPA_ID_INVALID) {
                          s->End("the desktop closed its screen-sharing session before it "
                                 "shared the screen",
                                 CaptureEnd::Kind::kConsequence);
                        } else {
                          s->End(kDesktopStopped, CaptureEnd::Kind::kConsequence);
                        }
                        return 0;
                      },
                      this);
  std::optional<Response> selected = Request(
      "SelectSources", session_handle_,
      [&](sd_bus_message* m) {
        int r = AppendUint(m, "types", kSourceMonitor);
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
        if (r >= 0 && cursor_mode_ != 0) r = AppendUint(m, "cursor_mode", cursor_mode_);
        if (r >= 0 && version >= kRestoreVersion) {
          r = AppendUint(m, "persist_mode", kPersistUntilRevoked);
          if (r >= 0 && !token.empty()) r = AppendString(m, "restore_token", token);
        }
        return r;
      },
      false, &error);
  if (!selected) {
    if (error.name.empty()) return Attempt{Attempt::Kind::kEnded, ""};
    // The portal checks a token's form (and refuses it) here.
    if (!token.empty() && error.name == "org.freedesktop.portal.Error.InvalidArgument") {
      return Attempt{Attempt::Kind::kTokenRefused, error.message};
    }
    return failed(error, "SelectSources");
  }
  if (selected->code != 0) return answered(*selected, "SelectSources");
  return Attempt{Attempt::Kind::kSelected, ""};
}

int PortalSession::Open() {
  int r = sd_bus_open_user(&bus_);
  if (r < 0) {
    End("no session bus to reach the desktop portal (" + std::string(strerror(-r)) + ")");
    return -1;
  }
  // The first use of the connection; a bus that turns us away says so here.
  const char* unique = nullptr;
  r = sd_bus_get_unique_name(bus_, &unique);
  if (r < 0 || unique == nullptr) {
    End(BusRefused(r < 0 ? -r : EPROTO));
    return -1;
  }
  sender_ = unique[0] == ':' ? unique + 1 : unique;
  std::replace(sender_.begin(), sender_.end(), '.', '_');
  // Hear the portal leave the bus (the desktop ended).
  sd_bus_add_match(bus_, &owner_slot_,
                   "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                   "arg0='org.freedesktop.portal.Desktop'",
                   [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
                     const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
                     if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 &&
                         new_owner != nullptr && new_owner[0] == '\0') {
                       auto* s = static_cast<PortalSession*>(data);
                       // Nothing was shared yet while its picker was open. A
                       // bus that shuts down drops the portal first: settled
                       // later.
                       s->End(s->node_ == SPA_ID_INVALID
                                  ? "the desktop's screen-sharing portal went away before it "
                                    "shared the screen"
                                  : "the desktop's screen-sharing portal went away",
                              CaptureEnd::Kind::kConsequence);
                     }
                     return 0;
                   },
                   this);

  // A portal without a screen-sharing backend has no such interface.
  const std::optional<uint32_t> version = Property("version");
  if (!version) {
    if (!end_->ended()) {
      End("no screen-sharing portal on this desktop");
    } else if (end_->why->rfind("the desktop portal failed: ", 0) == 0) {
      end_->why = "no screen-sharing portal on this desktop (" +
                  end_->why->substr(std::strlen("the desktop portal failed: ")) + ")";
    }
    return -1;
  }
  const uint32_t cursor_modes = Property("AvailableCursorModes").value_or(0);
  if (end_->ended()) return -1;
  cursor_mode_ = (cursor_modes & kCursorEmbedded)   ? kCursorEmbedded
                 : (cursor_modes & kCursorMetadata) ? kCursorMetadata
                                                    : 0;

  // A portal too old to restore takes no token.
  std::string token;
  if (options_.loadToken && *version >= kRestoreVersion) token = options_.loadToken().value_or("");
  for (int attempt = 1;; ++attempt) {
    const Attempt outcome = Select(*version, token);
    if (outcome.kind == Attempt::Kind::kSelected) break;
    if (outcome.kind == Attempt::Kind::kEnded) return -1;
    if (outcome.kind == Attempt::Kind::kRefused) {
      End(kRefused);
      return -1;
    }
    CloseSession();
    if (attempt == 2) {
      End("the desktop's screen-sharing service failed (" + outcome.detail + ")");
      return -1;
    }
    // Once more, in a fresh session.
    if (outcome.kind == Attempt::Kind::kTokenRefused) {
      // The portal would not take the permission kept from the last
      // broadcast (it checks the token's form): it is no good for any later
      // one either. Forget it.
      if (options_.saveToken) options_.saveToken("");
      Notice("the desktop refused the screen permission kept from the last broadcast (" +
             outcome.detail + "): asking again");
      token.clear();
      continue;
    }
    // Not the person's refusal (that answers 1): the desktop's service
    // failed; Debian 12's GNOME backend crashes when a session is closed
    // with its picker open, and its restart answers the next request with
    // 2, for a moment.
    Notice("the desktop's screen-sharing service failed (" + outcome.detail + "): asking again");
    Wait([] { return false; }, HostTimeNow() + kRetryPauseNs);
    if (end_->ended() || (options_.stopping && options_.stopping())) return -1;
  }
  // Whether the desktop takes the kept permission or shows its picker
  // after all (a token it does not know) is known only from its answer.
  Notice(token.empty()
             ? "asking the desktop for the screen (choose it in the desktop's picker)"
             : "asking the desktop for the screen: the one it shared last time, unless it shows "
               "its picker");
  // Start shows the picker (unless the token answers for it). PipeWire is
  // watched until the desktop answers: one that dies meanwhile is the
  // screen's failure at once, whenever the picker would be answered. A
  // PipeWire this process cannot reach is left to the desktop to find.
  picker_pipewire_ =
      std::make_unique<PipeWireLink>(end_, PipeWireLink::Role::kWatch, kPipeWireGoneBeforeSharing);
  std::string unwatched;
  if (picker_pipewire_->Connect(-1, &unwatched)) {
    WatchPipeWire(picker_pipewire_.get());
  } else {
    picker_pipewire_.reset();
  }
  std::optional<Response> started =
      Request("Start", session_handle_, [](sd_bus_message*) { return 0; }, true);
  if (!started) return -1;
  WatchPipeWire(nullptr);
  picker_pipewire_.reset();
  if (started->code == kRefusedByPerson) {
    End(kRefused);
    return -1;
  }
  if (started->code != 0 || started->nodes.empty()) {
    // A desktop that could not share for want of PipeWire also answers
    // "ended otherwise".
    if (!PipeWireReachable()) {
      End("no PipeWire: the desktop could not start sharing the screen");
    } else {
      End("the desktop's screen-sharing service failed (it answered Start with " +
          std::to_string(started->code) + (started->code == 0 ? " and no stream" : "") + ")");
    }
    return -1;
  }
  if (!token.empty()) {
    // A restore hands the same token back; a picker a new one.
    Notice(started->restore_token == token
               ? "the desktop shares the screen it shared last time"
               : "the desktop did not know the permission kept from the last broadcast: it "
                 "shares the screen chosen in its picker");
  }
  // Each token is good for one restore: keep the newest.
  if (!started->restore_token.empty() && options_.saveToken) {
    options_.saveToken(started->restore_token);
  }
  node_ = started->nodes.front();

  sd_bus_message* m = NewCall("OpenPipeWireRemote");
  if (m == nullptr || sd_bus_message_append(m, "o", session_handle_.c_str()) < 0 ||
      sd_bus_message_append(m, "a{sv}", 0) < 0) {
    sd_bus_message_unref(m);
    End("cannot ask the desktop portal");
    return -1;
  }
  sd_bus_message* reply = Call(m);
  if (reply == nullptr) {
    if (end_->why && end_->why->rfind("the desktop portal failed", 0) == 0) {
      end_->why = "no PipeWire: " + end_->why->substr(std::strlen("the desktop portal failed: "));
    }
    return -1;
  }
  int fd = -1;
  r = sd_bus_message_read(reply, "h", &fd);
  // The fd belongs to the message: keep a copy of our own.
  const int ours = r >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  sd_bus_message_unref(reply);
  if (ours < 0) End("no PipeWire: the portal handed out no connection");
  return ours;
}

}  // namespace platform::replaykit::internal
