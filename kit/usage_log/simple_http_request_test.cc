/*
 * Drives LYRSimpleHTTPRequest against a local HTTPS server and checks what its delegate is told.
 * Each test starts a request, spins the run loop until RecordingDelegate has counted an outcome,
 * then compares the recorded fields, the request's own state and, where the sent bytes matter,
 * what the server logged. The fixture must install the server's CA file before a request starts
 * and clears it afterwards. Table tests make a fresh request and delegate for each case, so counts
 * begin at zero, while the server's request log carries on from case to case.
 */
#include "kit/usage_log/simple_http_request.h"

#include <gtest/gtest.h>

#include "kit/base/assertion.h"
#include "platform/runloop/testing/run_until.h"
#include "tests/http/https_test_server.h"

namespace {

using platform::http::URLError;

// Keeps the arguments of the latest callback and counts completions and failures separately. The
// fields are copies, so they stay readable after the request that reported them is gone.
class RecordingDelegate : public LYRSimpleHTTPRequestDelegate {
 public:
  void httpRequestDidCompleteWithStatusCode(const std::shared_ptr<LYRSimpleHTTPRequest>& request,
                                            int64_t status_code, const std::string& final_url,
                                            const std::map<std::string, std::string>& head,
                                            const std::vector<uint8_t>& data,
                                            const std::optional<std::string>& mime) override {
    ++completions;
    status = status_code;
    finalURL = final_url;
    headers = head;
    body.assign(data.begin(), data.end());
    mimeType = mime;
    // The hook runs last, after the fields are stored, so a test may release the request inside it
    // and still inspect the outcome.
    if (onOutcome) onOutcome(request);
  }
  void httpRequestDidFailWithError(const std::shared_ptr<LYRSimpleHTTPRequest>& request,
                                   const URLError& failure) override {
    ++failures;
    error = failure;
    if (onOutcome) onOutcome(request);
  }
  void configureURLRequest(platform::http::URLRequest& urlRequest,
                           const std::shared_ptr<LYRSimpleHTTPRequest>&) override {
    // Counted apart from the outcomes: this callback lets the delegate adjust the URL request and
    // says nothing about how it ended.
    ++configured;
    configuredMethod = urlRequest.method;
  }

  // Sums both kinds, so a request that reported a failure and then a completion shows up as 2
  // instead of passing as either one.
  int outcomes() const { return completions + failures; }

  int completions = 0;
  int failures = 0;
  int configured = 0;
  std::string configuredMethod;
  int64_t status = 0;
  std::string finalURL;
  std::map<std::string, std::string> headers;
  std::string body;
  std::optional<std::string> mimeType;
  std::optional<URLError> error;
  std::function<void(const std::shared_ptr<LYRSimpleHTTPRequest>&)> onOutcome;
};

class SimpleHTTPRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    ASSERT_TRUE(server_.ok()) << server_.failureOutput();
    platform::http::URLConnection::setCAFileForTesting(server_.caFile());
    request_ = LYRSimpleHTTPRequest::create();
    request_->setDelegate(delegate_);
  }
  // The CA override is set through a static call and would outlive this fixture, so it is taken
  // back for whatever runs next in the process.
  void TearDown() override { platform::http::URLConnection::setCAFileForTesting(std::nullopt); }

  // Outcomes are counted while the run loop turns, so blocking the thread would not do. The
  // condition is "at least" `count`; a test that cares about duplicates checks the exact number
  // itself.
  void WaitForOutcome(int count = 1) {
    ASSERT_TRUE(platform::runLoopUntil([&] { return delegate_->outcomes() >= count; }, 20));
  }

  platform::http::testing::HTTPSTestServer server_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<LYRSimpleHTTPRequest> request_;
};

// The cap is inclusive, 0 admits just an empty body and -1 lifts the limit. With a cap of 32768, a
// reply of 32768 bytes completes, while one of 40000 fails with its first 32768 bytes kept and the
// other 7232 dropped.
TEST_F(SimpleHTTPRequestTest, TheBodyCapDecidesBetweenCompletionAndTheTooLargeError) {
  struct Case {
    const char* name;
    int64_t cap;
    std::string path;
    bool completes;
    size_t kept;
  } cases[] = {
      {"cap 0, empty body", 0, "/reply?status=200", true, 0},
      {"cap 0, any body", 0, "/reply?status=200&body=x", false, 0},
      {"no cap", -1, "/big?size=40000", true, 40000},
      {"under the cap", 32768, "/big?size=32768", true, 32768},
      {"over the cap", 32768, "/big?size=40000", false, 32768},
      // The rest of an endless reply is never read.
      {"endless body", 32768, "/endless", false, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = LYRSimpleHTTPRequest::create();
    request->setDelegate(delegate);
    request->setMaxResponseSize(c.cap);
    request->startGetRequest(server_.url(c.path));
    ASSERT_TRUE(platform::runLoopUntil([&] { return delegate->outcomes() > 0; }, 20));
    // The wait ends at the first outcome; this catches a completion and a failure reported for the
    // same request.
    EXPECT_EQ(delegate->outcomes(), 1);
    if (c.completes) {
      EXPECT_EQ(delegate->completions, 1);
      EXPECT_EQ(delegate->status, 200);
      EXPECT_EQ(delegate->body.size(), c.kept);
    } else {
      ASSERT_EQ(delegate->failures, 1);
      EXPECT_EQ(delegate->error->domain, kLYRFileErrorDomain);
      EXPECT_EQ(delegate->error->code, kLYRFileReadTooLargeError);
      // The failure callback carries no body, so the part that was kept is read from the request
      // itself.
      EXPECT_TRUE(request->isTruncated());
      ASSERT_TRUE(request->responseData());
      EXPECT_EQ(request->responseData()->size(), c.kept);
    }
    EXPECT_TRUE(request->isStarted()) << "an ended request stays started";
  }
}

// An HTTP error status is still a completed exchange: 503 arrives through the completion callback,
// and failures are left for transport errors and the body cap.
TEST_F(SimpleHTTPRequestTest, AnyStatusCompletesWithHeadersMimeTypeAndFinalURL) {
  request_->setMaxResponseSize(-1);
  request_->startGetRequest(server_.url("/reply?status=503&body=busy&type=text/plain"));
  WaitForOutcome();
  EXPECT_EQ(delegate_->completions, 1);
  EXPECT_EQ(delegate_->status, 503);
  EXPECT_EQ(delegate_->body, "busy");
  EXPECT_EQ(delegate_->mimeType, "text/plain");
  // "busy" is four bytes long.
  EXPECT_EQ(delegate_->headers.at("Content-Length"), "4");
  EXPECT_EQ(delegate_->finalURL, server_.url("/reply?status=503&body=busy&type=text/plain"));
  EXPECT_EQ(request_->finalUrl(), request_->url()) << "no redirect: the request URL";
  EXPECT_EQ(delegate_->configured, 1);
  EXPECT_EQ(delegate_->configuredMethod, "GET");
}

TEST_F(SimpleHTTPRequestTest, ARedirectBecomesTheFinalURL) {
  request_->setMaxResponseSize(-1);
  // The question mark is escaped as %3F so that it stays inside the value of `to`; unescaped it
  // would blur the two queries. The final URL is expected with the plain character.
  request_->startGetRequest(server_.url("/redirect?to=/reply%3Fstatus%3D200"));
  WaitForOutcome();
  EXPECT_EQ(delegate_->completions, 1);
  EXPECT_EQ(delegate_->finalURL, server_.url("/reply?status=200"));
  EXPECT_EQ(request_->finalUrl(), server_.url("/reply?status=200"));
}

TEST_F(SimpleHTTPRequestTest, PostSendsContentTypeOnlyWithBodyAndMimeType) {
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> body;
    std::optional<std::string> mime;
    const char* contentType;
  } cases[] = {
      {"body without type", std::vector<uint8_t>{1, 2, 3}, std::nullopt, nullptr},
      {"body and type", std::vector<uint8_t>{1, 2, 3}, "application/x-protobuf",
       "application/x-protobuf"},
      {"type without body", std::nullopt, "application/x-protobuf", nullptr},
  };
  // The server's log grows across the cases, so its size must equal the number of cases run so
  // far; only then is the last entry this case's request.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = LYRSimpleHTTPRequest::create();
    request->setDelegate(delegate);
    request->setValueForHTTPHeaderField("no-cache", "Cache-Control");
    request->setValueForHTTPHeaderField("gone", "X-Removed");
    // Setting a header to nullopt takes back the value set on the line before.
    request->setValueForHTTPHeaderField(std::nullopt, "X-Removed");
    request->startPostRequest(server_.url("/reply?status=200"), c.body, c.mime);
    ASSERT_TRUE(platform::runLoopUntil([&] { return delegate->outcomes() > 0; }, 20));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), ++seen);
    const auto& recorded = requests.back();
    EXPECT_EQ(recorded.method, "POST");
    // The bytes 1, 2, 3 appear as two hex digits each; a missing body is recorded as an empty one.
    EXPECT_EQ(recorded.bodyHex, c.body ? "010203" : "");
    EXPECT_EQ(*recorded.header("Cache-Control"), "no-cache");
    EXPECT_EQ(recorded.header("X-Removed"), nullptr);
    // The body goes out without first asking the server for a "100 Continue" reply.
    EXPECT_EQ(recorded.header("Expect"), nullptr);
    if (c.contentType) {
      ASSERT_NE(recorded.header("Content-Type"), nullptr);
      EXPECT_EQ(*recorded.header("Content-Type"), c.contentType);
    } else {
      EXPECT_EQ(recorded.header("Content-Type"), nullptr);
    }
  }
}

// The stalled GET keeps the request running, so the DELETE after it meets a started request and is
// dropped. Headers are frozen for the same period, and cancel lifts both restrictions.
TEST_F(SimpleHTTPRequestTest, StartingTwiceDoesNothingAndCancelAllowsANewStart) {
  request_->startGetRequest(server_.url("/stall"));
  request_->startDeleteRequest(server_.url("/reply?status=200"));  // ignored
  EXPECT_THROW(request_->setValueForHTTPHeaderField("x", "X-Late"), LYRAssertionError);
  request_->cancel();
  EXPECT_FALSE(request_->isStarted());
  request_->setValueForHTTPHeaderField("x", "X-Late");
  request_->startDeleteRequest(server_.url("/reply?status=204"));
  WaitForOutcome();
  EXPECT_EQ(delegate_->outcomes(), 1) << "the cancelled start reported nothing";
  EXPECT_EQ(delegate_->status, 204);
  auto requests = server_.requests();
  // No exact count is asserted, so the test holds whether or not the cancelled GET reached the
  // server; the last entry must be the DELETE started after the cancel.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "DELETE");
  EXPECT_EQ(*requests.back().header("X-Late"), "x");
  for (const auto& r : requests) EXPECT_NE(r.path, "/reply?status=200");
}

TEST_F(SimpleHTTPRequestTest, TransportFailuresDropTheBody) {
  // Far below the 20 allowed by WaitForOutcome, so the request's own timeout ends the wait.
  request_->setTimeout(0.3);
  request_->startGetRequest(server_.url("/stall"));
  WaitForOutcome();
  ASSERT_EQ(delegate_->failures, 1);
  EXPECT_EQ(delegate_->error->code, platform::http::kURLErrorTimedOut);
  // Unlike a reply over the cap, which keeps its first bytes, a timed-out request has no response
  // data.
  EXPECT_FALSE(request_->responseData());
}

TEST_F(SimpleHTTPRequestTest, TheDelegateMayDropTheRequestInItsOutcome) {
  request_->setMaxResponseSize(-1);
  // Releases the fixture's reference while the request is still inside its delegate call, which
  // the request has to survive.
  delegate_->onOutcome = [&](const std::shared_ptr<LYRSimpleHTTPRequest>&) { request_.reset(); };
  request_->startGetRequest(server_.url("/reply?status=200&body=x"));
  WaitForOutcome();
  EXPECT_EQ(request_, nullptr);
  EXPECT_EQ(delegate_->body, "x");
}

TEST_F(SimpleHTTPRequestTest, DestroyingARunningRequestReportsNothing) {
  request_->startGetRequest(server_.url("/stall"));
  request_.reset();
  // Silence can't be waited for directly, so a second request is run to completion. The run loop
  // turns meanwhile, giving a stray outcome of the destroyed request the chance to arrive.
  auto other = LYRSimpleHTTPRequest::create();
  auto witness = std::make_shared<RecordingDelegate>();
  other->setDelegate(witness);
  other->startGetRequest(server_.url("/reply?status=200"));
  ASSERT_TRUE(platform::runLoopUntil([&] { return witness->outcomes() > 0; }, 20));
  EXPECT_EQ(delegate_->outcomes(), 0);
}

}  // namespace
