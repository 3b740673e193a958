#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/url_connection.h"

class LYRSimpleHTTPRequest;

// Errors a request reports itself, beside the transfer's own
// (platform::http::kURLErrorDomain).
inline constexpr const char kLYRFileErrorDomain[] = "FileErrorDomain";
// The body was larger than the request's cap.
inline constexpr int64_t kLYRFileReadTooLargeError = 263;

// The outcome of one request; every call comes on the main thread.
class LYRSimpleHTTPRequestDelegate {
 public:
  virtual ~LYRSimpleHTTPRequestDelegate() = default;
  // Any HTTP status counts as completion.
  virtual void httpRequestDidCompleteWithStatusCode(
      const std::shared_ptr<LYRSimpleHTTPRequest>& request, int64_t status,
      const std::string& finalURL, const std::map<std::string, std::string>& headers,
      const std::vector<uint8_t>& data, const std::optional<std::string>& mimeType) = 0;
  virtual void httpRequestDidFailWithError(const std::shared_ptr<LYRSimpleHTTPRequest>& request,
                                           const platform::http::URLError& error) = 0;
  // Called on the starting thread just before the transfer starts.
  virtual void configureURLRequest(platform::http::URLRequest& urlRequest,
                                   const std::shared_ptr<LYRSimpleHTTPRequest>& request) {
    (void)urlRequest;
    (void)request;
  }
};

// One HTTP request (GET, POST or DELETE) with a body cap, reporting exactly
// one outcome to a weakly held delegate.
//
// The start methods and cancel() may be called on any thread (the usage-log
// uploader starts on its serial queue); the transfer and every delegate call
// run on the main thread's run loop, and the response fields belong to that
// thread while a transfer runs. A body that passes the cap ends the transfer
// at once with kLYRFileReadTooLargeError: the rest is never read, so an
// endless reply cannot keep it running. After cancel() (on the main thread)
// no delegate call follows; a completed or failed request stays started, so
// only cancel() lets it start again. Owned by its creator; destroying it
// cancels.
class LYRSimpleHTTPRequest : public std::enable_shared_from_this<LYRSimpleHTTPRequest> {
 public:
  static std::shared_ptr<LYRSimpleHTTPRequest> create();
  LYRSimpleHTTPRequest(const LYRSimpleHTTPRequest&) = delete;
  LYRSimpleHTTPRequest& operator=(const LYRSimpleHTTPRequest&) = delete;
  ~LYRSimpleHTTPRequest();

  std::shared_ptr<LYRSimpleHTTPRequestDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRSimpleHTTPRequestDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // Seconds without progress before the transfer fails (0: the default).
  double timeout() const { return timeout_; }
  void setTimeout(double seconds) { timeout_ = seconds; }
  // Seconds the whole transfer may take, however steadily bytes come
  // (0: no limit).
  double deadline() const { return deadline_; }
  void setDeadline(double seconds) { deadline_ = seconds; }
  // Whether redirects are followed (the default). When not, a redirect ends
  // the request in httpRequestDidFailWithError (kURLErrorHTTPTooManyRedirects);
  // either way a redirect from https to http never is.
  bool followsRedirects() const { return follows_redirects_; }
  void setFollowsRedirects(bool follow) { follows_redirects_ = follow; }
  // Body cap in bytes; negative: none.
  int64_t maxResponseSize() const { return max_response_size_; }
  void setMaxResponseSize(int64_t bytes) { max_response_size_ = bytes; }

  const std::string& url() const { return url_; }
  void setUrl(std::string url) { url_ = std::move(url); }
  // The URL after the last redirect, else the request URL.
  std::string finalUrl() const { return final_url_ ? *final_url_ : url_; }

  const std::optional<std::map<std::string, std::string>>& responseHeaders() const {
    return response_headers_;
  }
  void setResponseHeaders(std::optional<std::map<std::string, std::string>> v) {
    response_headers_ = std::move(v);
  }
  const std::optional<std::vector<uint8_t>>& responseData() const { return response_data_; }
  void setResponseData(std::optional<std::vector<uint8_t>> v) { response_data_ = std::move(v); }
  const std::optional<std::string>& responseMimeType() const { return response_mime_type_; }
  void setResponseMimeType(std::optional<std::string> v) { response_mime_type_ = std::move(v); }
  int64_t status() const { return status_; }
  void setStatus(int64_t v) { status_ = v; }

  // A nullopt value removes the header. Throws LYRAssertionError once the
  // request has started.
  void setValueForHTTPHeaderField(const std::optional<std::string>& value,
                                  const std::string& field);

  // Each is ignored while the request is started.
  void startGetRequest(const std::string& url);
  void startPostRequest(const std::string& url, const std::optional<std::vector<uint8_t>>& data,
                        const std::optional<std::string>& mimeType);
  void startDeleteRequest(const std::string& url);
  void cancel();

  bool isStarted() const;
  bool isTruncated() const { return truncated_; }

 private:
  LYRSimpleHTTPRequest() = default;

  void start(const std::string& url, const std::string& method,
             const std::optional<std::vector<uint8_t>>& data,
             const std::optional<std::string>& mimeType);
  // Connection events, main thread; `generation` names the start they
  // belong to, so events of a cancelled start are dropped.
  bool isCurrent(uint64_t generation) const;
  void onRedirect(uint64_t generation, const std::string& url);
  void onResponse(uint64_t generation, const platform::http::URLResponse& response);
  void onData(uint64_t generation, const uint8_t* data, size_t size);
  void onFinished(uint64_t generation);
  void fail(uint64_t generation, const platform::http::URLError& error);

  std::weak_ptr<LYRSimpleHTTPRequestDelegate> delegate_;
  double timeout_ = 0;
  double deadline_ = 0;
  bool follows_redirects_ = true;
  int64_t max_response_size_ = 0;
  std::string url_;
  std::optional<std::string> final_url_;
  std::map<std::string, std::string> request_headers_;
  std::optional<std::map<std::string, std::string>> response_headers_;
  std::optional<std::vector<uint8_t>> response_data_;
  std::optional<std::string> response_mime_type_;
  int64_t status_ = 0;
  bool truncated_ = false;

  // Guards what a start or cancel on another thread shares with the main
  // thread's event handlers: the started mark, the connection and the
  // generation, which every start and cancel moves on.
  mutable std::mutex mutex_;
  bool started_ = false;
  uint64_t generation_ = 0;
  std::shared_ptr<platform::http::URLConnection> connection_;
};
