#include "platform/http/url_connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <variant>

#include "platform/http/internal/reply_head.h"
#include "platform/runloop/run_loop.h"

namespace platform::http {

namespace {

// The most redirects one transfer follows before it fails.
constexpr long kMaxRedirects = 16;
// The idle timeout when the request names none.
constexpr Duration kDefaultTimeout = std::chrono::seconds(60);

std::mutex g_ca_mutex;
std::optional<std::string> g_ca_file;  // guarded by g_ca_mutex

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

URLError ErrorFor(CURLcode code, const char* detail) {
  int64_t ours = kURLErrorUnknown;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      ours = kURLErrorTimedOut;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      ours = kURLErrorUnsupportedURL;
      break;
    case CURLE_URL_MALFORMAT:
      ours = kURLErrorBadURL;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      ours = kURLErrorCannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      ours = kURLErrorCannotConnectToHost;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      ours = kURLErrorNetworkConnectionLost;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      ours = kURLErrorHTTPTooManyRedirects;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      ours = kURLErrorBadServerResponse;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      ours = kURLErrorServerCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
      ours = kURLErrorSecureConnectionFailed;
      break;
    default:
      break;
  }
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) text += std::string(": ") + detail;
  return URLError{kURLErrorDomain, ours, text};
}

struct RedirectEvent {
  std::string url;
};
struct DataEvent {
  std::vector<uint8_t> bytes;
};
using Event = std::variant<RedirectEvent, URLResponse, DataEvent>;

class Driver;

}  // namespace

// Everything but `cancelled` belongs to the main thread once the transfer is
// queued there.
struct URLConnection::Transfer : std::enable_shared_from_this<Transfer> {
  URLRequest request;
  URLConnectionCallbacks callbacks;
  std::atomic<bool> started{false};
  // Set by cancel() on any thread, and once the outcome was delivered;
  // checked before every delivery.
  std::atomic<bool> cancelled{false};

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // The head being received: redirects and interim (1xx) heads are consumed
  // here and never become the response.
  internal::ReplyHead head;
  // The body of a redirect head is not the response's.
  bool in_redirect_body = false;
  // Only an https URL may be the target of a redirect: set when the
  // request's own URL is https.
  bool https_only = false;
  // Set when the server's head could not be accepted (too large).
  std::optional<URLError> head_error;

  // Events collected inside curl's callbacks, delivered from the loop.
  std::deque<Event> events;
  // The terminal outcome, once curl is done with the transfer.
  std::optional<URLError> failure;
  bool done = false;

  // The idle timeout fires at last_progress + timeout, the overall one at
  // started_at + deadline (never when deadline is zero).
  Duration timeout{0};
  Duration deadline{0};
  TimePoint started_at;
  TimePoint last_progress;
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  std::shared_ptr<Timer> idle_timer;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  void NoteProgress() { last_progress = RunLoop::main().now(); }
  // The earlier of the idle and the overall limit.
  TimePoint DueTime() const {
    TimePoint due = addSaturated(last_progress, timeout);
    if (deadline > Duration::zero()) due = std::min(due, addSaturated(started_at, deadline));
    return due;
  }
  // False when the head must end the transfer.
  bool AddHeaderLine(std::string_view line);
};

namespace {

// The process's one multi handle and the main-loop sources that drive it.
// Main thread only; never destroyed.
class Driver {
 public:
  static Driver& Get() {
    static Driver* driver = new Driver();
    return *driver;
  }

  void Add(const std::shared_ptr<URLConnection::Transfer>& transfer);
  // Takes the transfer out of curl without delivering anything.
  void Remove(URLConnection::Transfer* transfer);

 private:
  using Transfer = URLConnection::Transfer;

  Driver() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::OnSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::OnTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  static int OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*);
  static int OnTimer(CURLM*, long timeout_ms, void* self);
  void Action(curl_socket_t socket, int events);
  void CollectDone();
  void ArmIdleTimer(const std::shared_ptr<Transfer>& transfer);
  void OnIdleTimer(const std::weak_ptr<Transfer>& weak);
  void Deliver();
  static void DeliverOne(const std::shared_ptr<Transfer>& transfer);
  void Detach(Transfer* transfer);

  CURLM* multi_ = nullptr;
  std::map<curl_socket_t, std::shared_ptr<FdSource>> sockets_;
  std::shared_ptr<Timer> timer_;
  // Transfers inside curl, held until curl is done with them.
  std::map<CURL*, std::shared_ptr<Transfer>> active_;
  // Transfers with events or an outcome waiting for delivery.
  std::vector<std::shared_ptr<Transfer>> pending_;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<URLConnection::Transfer*>(user);
  size_t length = size * count;
  if (transfer->cancelled.load()) return 0;
  transfer->NoteProgress();
  // Returning less than given makes curl fail the transfer.
  if (!transfer->AddHeaderLine(std::string_view(data, length))) return 0;
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<URLConnection::Transfer*>(user);
  size_t length = size * count;
  if (transfer->cancelled.load()) return 0;
  transfer->NoteProgress();
  if (transfer->in_redirect_body || length == 0) return length;
  auto* bytes = reinterpret_cast<const uint8_t*>(data);
  transfer->events.push_back(DataEvent{std::vector<uint8_t>(bytes, bytes + length)});
  return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* transfer = static_cast<URLConnection::Transfer*>(user);
  if (transfer->cancelled.load()) return 1;
  if (down != transfer->last_down || up != transfer->last_up) {
    transfer->last_down = down;
    transfer->last_up = up;
    transfer->NoteProgress();
  }
  return 0;
}

// The redirect target of `location` against the URL being fetched.
std::string ResolveLocation(CURL* easy, const std::string& location) {
  char* current = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
  std::string resolved = location;
  CURLU* url = curl_url();
  if (url && current && curl_url_set(url, CURLUPART_URL, current, 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK) {
    char* out = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &out, 0) == CURLUE_OK && out) {
      resolved = out;
      curl_free(out);
    }
  }
  if (url) curl_url_cleanup(url);
  return resolved;
}

// The lower-case scheme of an absolute URL ("" when it has none).
std::string SchemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  std::string scheme = Lower(url.substr(0, colon));
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return "";
    }
  }
  return scheme;
}

void Driver::Add(const std::shared_ptr<Transfer>& transfer) {
  CURL* easy = curl_easy_init();
  if (!easy) {
    transfer->failure = URLError{kURLErrorDomain, kURLErrorUnknown, "cannot make a transfer"};
    transfer->done = true;
    pending_.push_back(transfer);
    RunLoop::main().post([this] { Deliver(); });
    return;
  }
  transfer->easy = easy;
  const URLRequest& request = transfer->request;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Anything but a plain http URL counts as encrypted: never weaker.
  transfer->https_only = SchemeOf(request.url) != "http";
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                   transfer->https_only ? "https" : "http,https");
  // With no redirects allowed, curl fails a redirect with
  // CURLE_TOO_MANY_REDIRECTS rather than handing its head over as the reply.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.followRedirects ? kMaxRedirects : 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard<std::mutex> lock(g_ca_mutex);
    if (g_ca_file) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, g_ca_file->c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    // A line break would let a value add headers of its own; such a
    // header, and one without a name, is not sent at all.
    if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    if (Lower(name) == "content-type") has_content_type = true;
    std::string line = name + ": " + value;
    transfer->header_list = curl_slist_append(transfer->header_list, line.c_str());
  }
  // curl would add "Expect: 100-continue" to larger bodies and a form
  // content type to every POST; an empty value suppresses each.
  transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");
  if (!has_content_type) {
    transfer->header_list = curl_slist_append(transfer->header_list, "Content-Type:");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);

  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    static const char kEmpty[] = "";
    const char* body = request.body && !request.body->empty()
                           ? reinterpret_cast<const char*>(request.body->data())
                           : kEmpty;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  transfer->timeout = request.timeout > Duration::zero() ? request.timeout : kDefaultTimeout;
  transfer->deadline = std::max(request.deadline, Duration::zero());
  transfer->NoteProgress();
  transfer->started_at = transfer->last_progress;
  active_[easy] = transfer;
  ArmIdleTimer(transfer);
  // curl asks for its first action through the timer callback.
  curl_multi_add_handle(multi_, easy);
}

void Driver::Detach(Transfer* transfer) {
  if (transfer->idle_timer) {
    transfer->idle_timer->invalidate();
    transfer->idle_timer.reset();
  }
  if (!transfer->easy) return;
  curl_multi_remove_handle(multi_, transfer->easy);
  active_.erase(transfer->easy);
}

void Driver::Remove(Transfer* transfer) {
  Detach(transfer);
  transfer->events.clear();
}

int Driver::OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  auto* driver = static_cast<Driver*>(self);
  if (what == CURL_POLL_REMOVE) {
    auto it = driver->sockets_.find(socket);
    if (it != driver->sockets_.end()) {
      it->second->invalidate();
      driver->sockets_.erase(it);
    }
    return 0;
  }
  std::shared_ptr<FdSource>& source = driver->sockets_[socket];
  if (!source) {
    source = FdSource::create(socket, FdSource::Interest::kPersistent,
                              [driver, socket](FdSource&, uint32_t fired) {
                                int events = 0;
                                if (fired & kFdRead) events |= CURL_CSELECT_IN;
                                if (fired & kFdWrite) events |= CURL_CSELECT_OUT;
                                driver->Action(socket, events);
                              });
    RunLoop::main().addFdSource(source, kDefaultMode);
  }
  uint32_t wanted = 0;
  if (what & CURL_POLL_IN) wanted |= kFdRead;
  if (what & CURL_POLL_OUT) wanted |= kFdWrite;
  source->disableCallbacks((kFdRead | kFdWrite) & ~wanted);
  source->enableCallbacks(wanted);
  return 0;
}

int Driver::OnTimer(CURLM*, long timeout_ms, void* self) {
  auto* driver = static_cast<Driver*>(self);
  if (driver->timer_) driver->timer_->invalidate();
  driver->timer_.reset();
  if (timeout_ms < 0) return 0;
  // Never act from inside curl: even "at once" goes through the loop.
  driver->timer_ = RunLoop::main().scheduleTimer(
      std::chrono::milliseconds(timeout_ms), Duration::zero(),
      [driver](Timer&) { driver->Action(CURL_SOCKET_TIMEOUT, 0); }, kDefaultMode);
  return 0;
}

void Driver::Action(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  CollectDone();
  // Body chunks and heads came in during the action.
  for (const auto& [easy, transfer] : active_) {
    if (!transfer->events.empty()) pending_.push_back(transfer);
  }
  Deliver();
}

void Driver::CollectDone() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto it = active_.find(message->easy_handle);
    if (it == active_.end()) continue;
    std::shared_ptr<Transfer> transfer = it->second;
    CURLcode result = message->data.result;
    Detach(transfer.get());
    if (transfer->head_error) {
      transfer->failure = transfer->head_error;
    } else if (result == CURLE_TOO_MANY_REDIRECTS && !transfer->request.followRedirects) {
      transfer->failure = URLError{kURLErrorDomain, kURLErrorHTTPTooManyRedirects,
                                   "The server redirected the request, and this request "
                                   "follows no redirect."};
    } else if (result != CURLE_OK) {
      transfer->failure = ErrorFor(result, transfer->error_buffer);
    }
    transfer->done = true;
    pending_.push_back(transfer);
  }
}

void Driver::ArmIdleTimer(const std::shared_ptr<Transfer>& transfer) {
  std::weak_ptr<Transfer> weak = transfer;
  TimePoint due = transfer->DueTime();
  if (transfer->idle_timer) {
    transfer->idle_timer->setNextFireDate(due);
    return;
  }
  transfer->idle_timer = Timer::create(due, Duration::zero(),
                                       [this, weak](Timer&) { OnIdleTimer(weak); });
  RunLoop::main().addTimer(transfer->idle_timer, kDefaultMode);
}

void Driver::OnIdleTimer(const std::weak_ptr<Transfer>& weak) {
  std::shared_ptr<Transfer> transfer = weak.lock();
  if (!transfer || transfer->done) return;
  transfer->idle_timer.reset();  // one-shot: already invalid
  TimePoint now = RunLoop::main().now();
  if (now < transfer->DueTime()) {
    ArmIdleTimer(transfer);
    return;
  }
  Detach(transfer.get());
  transfer->failure =
      URLError{kURLErrorDomain, kURLErrorTimedOut, "The request timed out."};
  transfer->done = true;
  pending_.push_back(transfer);
  Deliver();
}

void Driver::Deliver() {
  // Callbacks may start or cancel transfers, which changes pending_.
  std::vector<std::shared_ptr<Transfer>> batch;
  batch.swap(pending_);
  for (const auto& transfer : batch) DeliverOne(transfer);
}

void Driver::DeliverOne(const std::shared_ptr<Transfer>& transfer) {
  while (!transfer->events.empty()) {
    if (transfer->cancelled.load()) return;
    Event event = std::move(transfer->events.front());
    transfer->events.pop_front();
    if (auto* redirect = std::get_if<RedirectEvent>(&event)) {
      if (transfer->callbacks.willRedirect) transfer->callbacks.willRedirect(redirect->url);
    } else if (auto* response = std::get_if<URLResponse>(&event)) {
      if (transfer->callbacks.didReceiveResponse) transfer->callbacks.didReceiveResponse(*response);
    } else if (auto* data = std::get_if<DataEvent>(&event)) {
      if (transfer->callbacks.didReceiveData) {
        transfer->callbacks.didReceiveData(data->bytes.data(), data->bytes.size());
      }
    }
  }
  if (!transfer->done || transfer->cancelled.exchange(true)) return;
  // Exactly one outcome: marking the transfer cancelled above keeps a later
  // pass from delivering it again.
  URLConnectionCallbacks callbacks = std::move(transfer->callbacks);
  transfer->callbacks = {};
  if (transfer->failure) {
    if (callbacks.didFail) callbacks.didFail(*transfer->failure);
  } else if (callbacks.didFinishLoading) {
    callbacks.didFinishLoading();
  }
}

}  // namespace

bool URLConnection::Transfer::AddHeaderLine(std::string_view line) {
  switch (head.addLine(line)) {
    case internal::ReplyHead::Line::kMore:
    case internal::ReplyHead::Line::kInterim:
      return true;
    case internal::ReplyHead::Line::kTooLarge:
      head_error = URLError{kURLErrorDomain, kURLErrorBadServerResponse,
                            "The server's reply head is too large."};
      return false;
    case internal::ReplyHead::Line::kRedirect: {
      // curl follows it, or fails the transfer when it may not; only a
      // redirect that will be followed is announced.
      in_redirect_body = true;
      std::string target = ResolveLocation(easy, *head.location());
      std::string scheme = SchemeOf(target);
      bool allowed = request.followRedirects &&
                     (scheme == "https" || (scheme == "http" && !https_only));
      if (allowed) events.push_back(RedirectEvent{std::move(target)});
      return true;
    }
    case internal::ReplyHead::Line::kFinal:
      in_redirect_body = false;
      events.push_back(head.response());
      return true;
  }
  return true;
}

std::shared_ptr<URLConnection> URLConnection::create(URLRequest request,
                                                     URLConnectionCallbacks callbacks) {
  return std::shared_ptr<URLConnection>(
      new URLConnection(std::move(request), std::move(callbacks)));
}

URLConnection::URLConnection(URLRequest request, URLConnectionCallbacks callbacks)
    : transfer_(std::make_shared<Transfer>()) {
  transfer_->request = std::move(request);
  transfer_->callbacks = std::move(callbacks);
}

URLConnection::~URLConnection() { cancel(); }

void URLConnection::start() {
  if (transfer_->started.exchange(true)) return;
  std::shared_ptr<Transfer> transfer = transfer_;
  RunLoop::main().post([transfer] {
    if (!transfer->cancelled.load()) Driver::Get().Add(transfer);
  });
}

void URLConnection::cancel() {
  if (transfer_->cancelled.exchange(true)) return;
  std::shared_ptr<Transfer> transfer = transfer_;
  auto remove = [transfer] { Driver::Get().Remove(transfer.get()); };
  if (isMainThread()) {
    remove();
  } else {
    RunLoop::main().post(std::move(remove));
  }
}

void URLConnection::setCAFileForTesting(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  g_ca_file = std::move(path);
}

}  // namespace platform::http
