/*
 * Runs URLConnection end to end against a local HTTPS server, checking both what the callbacks
 * report and what the server saw arrive. Tests that need only the end result go through Fetch,
 * which starts a connection and runs the loop until an end has been counted in an Outcome; the
 * cancellation and chaining tests drive the loop themselves. Callbacks write into an Outcome by
 * reference, so it must outlive their delivery. The trusted CA file is shared by the whole
 * process: SetUp points it at the server's authority before a transfer starts, and TearDown puts
 * the system store back.
 */
#include "platform/http/url_connection.h"

#include <gtest/gtest.h>

#include "tests/http/https_test_server.h"
#include "platform/runloop/testing/run_until.h"

namespace platform::http {
namespace {

// What one connection reported, in order.
struct Outcome {
  std::vector<std::string> redirects;
  // Absent until a response head is reported, which lets a test tell a failure before the head
  // from one after it.
  std::optional<URLResponse> response;
  // Chunks are appended as they come, so no test depends on how the transfer splits the body.
  std::string body;
  std::optional<URLError> error;
  // Counters rather than flags: an end reported twice before the wait returns gives 2 and fails
  // the checks for 1.
  int finishes = 0;
  int failures = 0;
  // A failure ends the wait just as a finish does, so a failing transfer does not hold a test
  // until the wait runs out.
  bool ended() const { return finishes + failures > 0; }
};

class URLConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not come up.
    ASSERT_TRUE(server_.ok()) << server_.failureOutput();
    URLConnection::setCAFileForTesting(server_.caFile());
  }
  void TearDown() override { URLConnection::setCAFileForTesting(std::nullopt); }

  // Builds a connection without starting it, so a test can choose when to start, cancel or drop
  // it. The lambdas hold `out` by reference: the caller keeps it alive until the connection has
  // ended or been cancelled.
  std::shared_ptr<URLConnection> Make(URLRequest request, Outcome& out) {
    URLConnectionCallbacks callbacks;
    callbacks.willRedirect = [&out](const std::string& url) { out.redirects.push_back(url); };
    callbacks.didReceiveResponse = [&out](const URLResponse& r) { out.response = r; };
    callbacks.didReceiveData = [&out](const uint8_t* data, size_t size) {
      out.body.append(reinterpret_cast<const char*>(data), size);
    };
    callbacks.didFail = [&out](const URLError& e) {
      out.error = e;
      ++out.failures;
    };
    callbacks.didFinishLoading = [&out] { ++out.finishes; };
    return URLConnection::create(std::move(request), std::move(callbacks));
  }

  // `connection` is declared after `out` and so destroyed before it; its destructor cancels, and a
  // wait that ran out leaves no callback writing to a dead Outcome.
  Outcome Fetch(URLRequest request) {
    Outcome out;
    auto connection = Make(std::move(request), out);
    connection->start();
    // EXPECT, because gtest's ASSERT macros return void and cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(runLoopUntil([&] { return out.ended(); }, 20));
    return out;
  }

  Outcome Get(const std::string& path) {
    URLRequest request;
    request.url = server_.url(path);
    return Fetch(request);
  }

  // gtest makes a new fixture for each test, so requests() holds only what the current test sent.
  testing::HTTPSTestServer server_;
};

TEST_F(URLConnectionTest, GetDeliversHeadBodyAndOneFinish) {
  // The type arrives as "Text/Plain; charset=utf-8"; the mimeType check below needs both the
  // lower-casing and the removal of the parameter.
  Outcome out = Get("/reply?status=200&body=hello&type=Text/Plain;%20charset=utf-8");
  EXPECT_EQ(out.finishes, 1);
  EXPECT_EQ(out.failures, 0);
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->status, 200);
  EXPECT_EQ(out.response->mimeType, "text/plain");
  EXPECT_EQ(out.response->headers.at("Content-Length"), "5");
  EXPECT_EQ(out.body, "hello");
  EXPECT_TRUE(out.redirects.empty());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "GET");
}

TEST_F(URLConnectionTest, PostSendsTheCallersHeadersAndNoImplicitOnes) {
  // Large enough that curl would otherwise ask for "100-continue".
  std::vector<uint8_t> body(1'200'000);
  // The cast keeps the low eight bits, so the body starts 0, 7, 14, 21, which is the "00070e15"
  // looked for below.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  URLRequest request;
  request.url = server_.url("/reply?status=201");
  request.method = "POST";
  request.body = body;
  // One header breaks the line in its value and one in its name. Sent as they stand, the first
  // would reach the server as an extra "Injected" field, so the whole header has to go, while the
  // ordinary one beside them must still arrive.
  request.headers = {{"Cache-Control", "no-cache"},
                     {"X-Smuggled", "a\r\nInjected: yes"},
                     {"Bad\nName", "b"}};
  Outcome out = Fetch(request);
  EXPECT_EQ(out.finishes, 1);
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->status, 201);
  EXPECT_FALSE(out.response->mimeType);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // header() gives a null pointer for a field that did not arrive, so this must stop the test
  // before the next line reads through it.
  ASSERT_NE(requests[0].header("Cache-Control"), nullptr);
  EXPECT_EQ(*requests[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(requests[0].header("Content-Type"), nullptr);
  EXPECT_EQ(requests[0].header("Expect"), nullptr);
  EXPECT_EQ(requests[0].header("X-Smuggled"), nullptr);
  EXPECT_EQ(requests[0].header("Injected"), nullptr);
  // Two hex digits stand for each byte: 1,200,000 bytes give 2,400,000 digits.
  EXPECT_EQ(requests[0].bodyHex.size(), body.size() * 2);
  EXPECT_EQ(requests[0].bodyHex.substr(0, 8), "00070e15");

  // A content type the caller gives is sent as given.
  request.body = std::vector<uint8_t>{'{', '}'};
  request.headers.emplace_back("Content-Type", "application/json");
  Fetch(request);
  // `requests` is a copy taken before the second transfer, so it has to be fetched again. The
  // server's list grows across transfers, which puts the new request at index 1.
  requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_NE(requests[1].header("Content-Type"), nullptr);
  EXPECT_EQ(*requests[1].header("Content-Type"), "application/json");
}

TEST_F(URLConnectionTest, DeleteUsesItsMethod) {
  URLRequest request;
  request.url = server_.url("/reply?status=204");
  request.method = "DELETE";
  Outcome out = Fetch(request);
  EXPECT_EQ(out.finishes, 1);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "DELETE");
}

TEST_F(URLConnectionTest, RedirectsAreFollowedAndAnnouncedWithTheirAbsoluteURL) {
  // The target's own "?", "=" and "&" are percent-encoded so that they stay inside the `to`
  // parameter. The target is a bare path, yet the announced URL must carry scheme and host.
  Outcome out = Get("/redirect?to=/reply%3Fstatus%3D200%26body%3Dthere");
  EXPECT_EQ(out.finishes, 1);
  ASSERT_EQ(out.redirects.size(), 1u);
  EXPECT_EQ(out.redirects[0], server_.url("/reply?status=200&body=there"));
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->status, 200) << "the redirect's own head is not the response";
  EXPECT_EQ(out.body, "there");
}

TEST_F(URLConnectionTest, AnHTTPSTransferIsNeverRedirectedToClearText) {
  // 307 and 308 keep the method and body, so following one would resend the POST body in clear
  // text; 303 turns the request into a GET. The refusal must not depend on which kind it is.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // The server's list keeps growing through the loop, so each pass compares against the count it
    // started with.
    size_t before = server_.requests().size();
    URLRequest request;
    request.url = server_.url("/redirect?status=" + std::to_string(status) +
                              "&to=" + server_.plainURL("/reply%3Fstatus%3D200"));
    request.method = "POST";
    request.body = std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't'};
    Outcome out = Fetch(request);
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.finishes, 0);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code, kURLErrorUnsupportedURL) << out.error->description;
    EXPECT_TRUE(out.redirects.empty()) << "a redirect that is refused is not announced";
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1) << "only the first request was made";
    EXPECT_EQ(requests.back().scheme, "https");
  }
  // A clear-text transfer may still be redirected to either scheme.
  URLRequest plain_request;
  plain_request.url =
      server_.plainURL("/redirect?to=" + server_.url("/reply%3Fstatus%3D200%26body%3Dok"));
  Outcome plain = Fetch(plain_request);
  EXPECT_EQ(plain.body, "ok");
  EXPECT_EQ(plain.redirects.size(), 1u);
}

// With followRedirects off, the redirect itself is the failure: one request goes out, and neither
// the redirect nor its head is reported.
TEST_F(URLConnectionTest, ARequestThatFollowsNoRedirectFailsOnOne) {
  URLRequest request;
  request.url = server_.url("/redirect?status=307&to=/reply%3Fstatus%3D200");
  request.followRedirects = false;
  Outcome out = Fetch(request);
  EXPECT_EQ(out.failures, 1);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, kURLErrorHTTPTooManyRedirects) << out.error->description;
  EXPECT_TRUE(out.redirects.empty());
  EXPECT_FALSE(out.response) << "the redirect's head is not a response";
  EXPECT_EQ(server_.requests().size(), 1u) << "the target was never asked";
  // A 3xx without a Location is an ordinary reply.
  request.url = server_.url("/reply?status=304");
  // `request` still has followRedirects off, so this shows that a 3xx status alone does not
  // trigger the failure.
  out = Fetch(request);
  EXPECT_EQ(out.finishes, 1);
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->status, 304);
}

TEST_F(URLConnectionTest, ATricklingServerIsCutOffAtTheDeadline) {
  // A byte every 100 ms never lets the 2 s idle timeout fire (without the
  // deadline the transfer would run until the server gives up, 20 s on).
  URLRequest request;
  request.url = server_.url("/trickle?every=0.1");
  request.timeout = std::chrono::seconds(2);
  request.deadline = std::chrono::milliseconds(600);
  Outcome out = Fetch(request);
  EXPECT_EQ(out.failures, 1);
  ASSERT_TRUE(out.error);
  // Both limits report this same code; the steady flow of bytes is what rules out the idle timeout
  // here.
  EXPECT_EQ(out.error->code, kURLErrorTimedOut);
}

TEST_F(URLConnectionTest, TransportFailuresEndInOneFailure) {
  struct Case {
    const char* name;
    std::string path;
    int64_t code;
  } cases[] = {
      {"redirect loop", "/loop", kURLErrorHTTPTooManyRedirects},
      {"redirect to another scheme", "/redirect?to=ftp://127.0.0.1/x", kURLErrorUnsupportedURL},
      {"connection closed without a reply", "/close", kURLErrorNetworkConnectionLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = Get(c.path);
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.finishes, 0);
    // Leaves the whole test, not just this case, since the checks below read the error.
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->domain, kURLErrorDomain);
    EXPECT_EQ(out.error->code, c.code) << out.error->description;
  }
}

TEST_F(URLConnectionTest, AServerThatStallsTimesOutAfterTheIdleTime) {
  URLRequest request;
  request.url = server_.url("/stall");
  // The deadline stays at zero, meaning none, so only the idle timeout can end this transfer
  // early.
  request.timeout = std::chrono::milliseconds(300);
  Outcome out = Fetch(request);
  EXPECT_EQ(out.failures, 1);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, kURLErrorTimedOut);
}

TEST_F(URLConnectionTest, ACertificateFromAnUnknownAuthorityFails) {
  // Replaces the file set in SetUp. It must come before Get, because the setting applies to
  // transfers started afterwards.
  URLConnection::setCAFileForTesting(std::nullopt);  // the system's store
  Outcome out = Get("/reply?status=200");
  EXPECT_EQ(out.failures, 1);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, kURLErrorServerCertificateUntrusted) << out.error->description;
  EXPECT_TRUE(server_.requests().empty()) << "nothing was sent to an unverified peer";
}

TEST_F(URLConnectionTest, NothingIsDeliveredAfterCancel) {
  // Cancelled while the server stalls.
  Outcome stalled;
  URLRequest request;
  request.url = server_.url("/stall");
  auto connection = Make(request, stalled);
  connection->start();
  // Cancelled from inside its own head callback, and dropped there too.
  Outcome cut;
  request.url = server_.url("/big?size=100000");
  // Declared before the callbacks that capture it by reference, because the head callback has to
  // reach a connection that is created only later.
  std::shared_ptr<URLConnection> cut_connection;
  URLConnectionCallbacks callbacks;
  callbacks.didReceiveResponse = [&](const URLResponse& r) {
    cut.response = r;
    cut_connection->cancel();
    cut_connection.reset();
  };
  // Body data is counted as a finish too, so the zero checked at the end covers chunks as well as
  // the final callback.
  callbacks.didReceiveData = [&](const uint8_t*, size_t) { ++cut.finishes; };
  callbacks.didFinishLoading = [&] { ++cut.finishes; };
  callbacks.didFail = [&](const URLError&) { ++cut.failures; };
  cut_connection = URLConnection::create(request, callbacks);
  cut_connection->start();
  ASSERT_TRUE(runLoopUntil([&] { return cut.response.has_value(); }, 20));
  // The server has sent no reply to this one, so the cancel hits a transfer that is still open.
  connection->cancel();
  connection->start();  // a cancelled connection does not start again

  // A later transfer that completes shows the loop went on meanwhile.
  Outcome later = Get("/reply?status=200&body=done");
  EXPECT_EQ(later.body, "done");
  EXPECT_FALSE(stalled.ended());
  EXPECT_FALSE(stalled.response);
  EXPECT_EQ(cut.finishes, 0);
  EXPECT_EQ(cut.failures, 0);
}

TEST_F(URLConnectionTest, CancelBeforeTheLoopRunsSendsNothing) {
  Outcome out;
  URLRequest request;
  request.url = server_.url("/reply?status=200");
  auto connection = Make(request, out);
  // start() only queues the transfer and the loop has not run yet, so dropping the connection next
  // must stop it before a request goes out. Get then runs the loop, and the server should have
  // seen that one request alone.
  connection->start();
  connection.reset();  // destruction cancels
  Outcome later = Get("/reply?status=200&body=x");
  EXPECT_EQ(later.finishes, 1);
  EXPECT_FALSE(out.ended());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(URLConnectionTest, ACallbackMayStartAnotherTransfer) {
  Outcome first;
  Outcome second;
  // Held outside the callback: a connection local to the lambda would be destroyed on return, and
  // destruction cancels.
  std::shared_ptr<URLConnection> next;
  URLRequest request;
  request.url = server_.url("/reply?status=200&body=one");
  URLConnectionCallbacks callbacks;
  callbacks.didFinishLoading = [&] {
    ++first.finishes;
    URLRequest again;
    again.url = server_.url("/reply?status=200&body=two");
    next = Make(again, second);
    next->start();
  };
  auto connection = URLConnection::create(request, callbacks);
  connection->start();
  // Waiting for the second alone is enough, since it is started only from the first one's finish
  // callback.
  ASSERT_TRUE(runLoopUntil([&] { return second.ended(); }, 20));
  EXPECT_EQ(first.finishes, 1);
  EXPECT_EQ(second.body, "two");
}

}  // namespace
}  // namespace platform::http
