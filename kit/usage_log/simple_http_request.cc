/*
 * Carries one HTTP exchange at a time over a URLConnection. start() takes a new generation number,
 * builds the URLRequest from the stored settings, lets the delegate adjust it and tags the
 * connection's callbacks with that number. The handlers drop events whose number is out of date,
 * gather status, headers and body in the response fields, and end in onFinished() or fail().
 * cancel() moves the number on, which silences the old start and permits another. The mutex is not
 * held while the delegate is called or the connection is started or cancelled.
 */
#include "kit/usage_log/simple_http_request.h"

#include <algorithm>
#include <chrono>

#include "kit/base/assertion.h"

using platform::http::URLConnection;
using platform::http::URLError;
using platform::http::URLRequest;
using platform::http::URLResponse;

namespace {
// About 31 years: far beyond any transfer, well inside the clock's range.
constexpr double kLongestLimitSeconds = 1e9;
}  // namespace

std::shared_ptr<LYRSimpleHTTPRequest> LYRSimpleHTTPRequest::create() {
  return std::shared_ptr<LYRSimpleHTTPRequest>(new LYRSimpleHTTPRequest());
}

// The callbacks hold only weak references, so a running transfer does not keep the request alive;
// dropping the last owner leads here and stops it.
LYRSimpleHTTPRequest::~LYRSimpleHTTPRequest() {
  cancel();
  delegate_.reset();
}

void LYRSimpleHTTPRequest::setValueForHTTPHeaderField(const std::optional<std::string>& value,
                                                      const std::string& field) {
  if (isStarted()) {
    LYRAssertionFailure("Must not call setValue:forHTTPHeaderField: after starting the request");
  }
  if (value) {
    request_headers_[field] = *value;
  } else {
    request_headers_.erase(field);
  }
}

bool LYRSimpleHTTPRequest::isStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

void LYRSimpleHTTPRequest::startGetRequest(const std::string& url) {
  start(url, "GET", std::nullopt, std::nullopt);
}

void LYRSimpleHTTPRequest::startPostRequest(const std::string& url,
                                            const std::optional<std::vector<uint8_t>>& data,
                                            const std::optional<std::string>& mimeType) {
  start(url, "POST", data, mimeType);
}

void LYRSimpleHTTPRequest::startDeleteRequest(const std::string& url) {
  start(url, "DELETE", std::nullopt, std::nullopt);
}

void LYRSimpleHTTPRequest::start(const std::string& url, const std::string& method,
                                 const std::optional<std::vector<uint8_t>>& data,
                                 const std::optional<std::string>& mimeType) {
  uint64_t generation;
  {
    // Mark and number change under one lock, so of two racing starts one goes on and the other
    // returns without effect.
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    started_ = true;
    generation = ++generation_;
  }
  url_ = url;
  final_url_.reset();
  truncated_ = false;

  URLRequest request;
  request.url = url;
  request.method = method;
  // Limits are clamped to what the clock holds (NaN and negatives: none).
  auto limit = [](double seconds) {
    // Written as a negated test because every comparison with NaN is false; "seconds <= 0" would
    // let NaN through to the cast.
    if (!(seconds > 0)) return platform::Duration::zero();
    return std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(std::min(seconds, kLongestLimitSeconds)));
  };
  request.timeout = limit(timeout_);
  request.deadline = limit(deadline_);
  request.followRedirects = follows_redirects_;
  for (const auto& [name, value] : request_headers_) request.headers.emplace_back(name, value);
  if (method == "POST") {
    request.body = data;
    // The type describes the body, so a POST without data gets no Content-Type from here.
    if (data && mimeType) request.headers.emplace_back("Content-Type", *mimeType);
  }
  std::shared_ptr<LYRSimpleHTTPRequest> self = shared_from_this();
  // The delegate can still change the request, which is moved into the connection further down. No
  // lock is held, so it may call isStarted() or cancel() without a deadlock.
  if (auto delegate = delegate_.lock()) delegate->configureURLRequest(request, self);

  // This object owns the connection and the connection gets the callbacks; strong references in
  // them would form a cycle.
  std::weak_ptr<LYRSimpleHTTPRequest> weak = self;
  platform::http::URLConnectionCallbacks callbacks;
  callbacks.willRedirect = [weak, generation](const std::string& to) {
    if (auto strong = weak.lock()) strong->onRedirect(generation, to);
  };
  callbacks.didReceiveResponse = [weak, generation](const URLResponse& response) {
    if (auto strong = weak.lock()) strong->onResponse(generation, response);
  };
  callbacks.didReceiveData = [weak, generation](const uint8_t* bytes, size_t size) {
    if (auto strong = weak.lock()) strong->onData(generation, bytes, size);
  };
  callbacks.didFail = [weak, generation](const URLError& error) {
    if (auto strong = weak.lock()) strong->fail(generation, error);
  };
  callbacks.didFinishLoading = [weak, generation] {
    if (auto strong = weak.lock()) strong->onFinished(generation);
  };
  auto connection = URLConnection::create(std::move(request), std::move(callbacks));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A cancel() during the setup found no connection to stop, so it is noticed here: this start
    // took 1, say, the cancel made it 2, and the new connection is dropped unstarted.
    if (generation_ != generation) return;  // cancelled meanwhile
    connection_ = connection;
  }
  connection->start();
}

void LYRSimpleHTTPRequest::cancel() {
  std::shared_ptr<URLConnection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    started_ = false;
    // Moved on before the connection is told to stop, so an event already on its way no longer
    // counts as current.
    ++generation_;
    connection = std::move(connection_);
  }
  if (connection) connection->cancel();
}

// After start, cancel and start the number is 3, so a late event from the first start, tagged 1,
// is refused although the request is started again.
bool LYRSimpleHTTPRequest::isCurrent(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ && generation_ == generation;
}

void LYRSimpleHTTPRequest::onRedirect(uint64_t generation, const std::string& url) {
  if (!isCurrent(generation)) return;
  final_url_ = url;
}

void LYRSimpleHTTPRequest::onResponse(uint64_t generation, const URLResponse& response) {
  if (!isCurrent(generation)) return;
  if (!response.headers.empty()) response_headers_ = response.headers;
  // Starts from an empty body, so a reply without data completes with zero bytes and a further
  // response does not add to an earlier one.
  response_data_ = std::vector<uint8_t>();
  response_mime_type_ = response.mimeType;
  status_ = response.status;
}

void LYRSimpleHTTPRequest::onData(uint64_t generation, const uint8_t* data, size_t size) {
  if (!isCurrent(generation) || truncated_) return;
  if (!response_data_) response_data_ = std::vector<uint8_t>();
  std::vector<uint8_t>& body = *response_data_;
  // A body exactly as long as the cap passes. With a cap of 10 and 8 bytes held, a chunk of 5
  // makes 13, so 2 bytes are kept and the rest is dropped. A cap of 0, the initial value, refuses
  // the first byte.
  if (max_response_size_ >= 0 &&
      static_cast<uint64_t>(body.size()) + size > static_cast<uint64_t>(max_response_size_)) {
    truncated_ = true;
    size_t room = static_cast<size_t>(max_response_size_) - body.size();
    body.insert(body.end(), data, data + room);
    // The outcome is already known: stop reading instead of draining a
    // reply that may never end.
    std::shared_ptr<URLConnection> connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection = connection_;
    }
    // Stops the connection alone and not through cancel(), which would make the generation stale
    // and keep onFinished() from reporting the outcome.
    if (connection) connection->cancel();
    onFinished(generation);
    return;
  }
  body.insert(body.end(), data, data + size);
}

void LYRSimpleHTTPRequest::onFinished(uint64_t generation) {
  if (!isCurrent(generation)) return;
  // The field is 0 until a response sets it, so finishing with 0 is reported as a failure and not
  // as a completion.
  if (status_ == 0) {
    fail(generation, URLError{platform::http::kURLErrorDomain,
                              platform::http::kURLErrorUnsupportedURL,
                              "The response is not an HTTP response."});
    return;
  }
  if (truncated_) {
    fail(generation, URLError{kLYRFileErrorDomain, kLYRFileReadTooLargeError,
                              "The response is larger than " +
                                  std::to_string(max_response_size_) + " bytes."});
    return;
  }
  std::shared_ptr<LYRSimpleHTTPRequest> self = shared_from_this();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Released before the delegate is told. A delegate that cancels and starts again within the
    // call stores a new connection, which a later reset would drop.
    connection_.reset();
  }
  if (auto delegate = delegate_.lock()) {
    // The delegate takes plain references, so missing headers or data are passed as empty ones.
    static const std::map<std::string, std::string> kNoHeaders;
    static const std::vector<uint8_t> kNoData;
    delegate->httpRequestDidCompleteWithStatusCode(
        self, status_, finalUrl(), response_headers_ ? *response_headers_ : kNoHeaders,
        response_data_ ? *response_data_ : kNoData, response_mime_type_);
  }
}

void LYRSimpleHTTPRequest::fail(uint64_t generation, const URLError& error) {
  if (!isCurrent(generation)) return;
  std::shared_ptr<LYRSimpleHTTPRequest> self = shared_from_this();
  // An oversize body keeps what fitted; every other failure drops it.
  if (!(error.domain == kLYRFileErrorDomain && error.code == kLYRFileReadTooLargeError)) {
    response_data_.reset();
  }
  std::shared_ptr<URLConnection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moved out under the lock but released after it, so the connection is not destroyed by this
    // step while the mutex is held.
    connection = std::move(connection_);
  }
  // Dropped, not cancelled: it has already ended (or was stopped above).
  connection.reset();
  if (auto delegate = delegate_.lock()) delegate->httpRequestDidFailWithError(self, error);
}
