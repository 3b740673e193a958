/*
 * Checks the error mapping, the spelling of subtype browses and the way a browser reports a search
 * that cannot reach the daemon. The first two tests walk tables of inputs and expected results.
 * The fixture tests point the system bus at a path that does not exist, start a search and then
 * run the loop through drain(), so that the posted report reaches a delegate that records it. They
 * differ in what happens around that report: a second search, a stopped or dropped browser, or a
 * released delegate.
 */
#include "platform/dnssd/avahi_dns_sd.h"

#include <avahi-common/error.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/dnssd/internal/avahi_service_browser.h"
#include "platform/runloop/run_loop.h"

namespace platform {
namespace {

// The last two rows have no case of their own in errorFromAvahi() and so exercise its default
// branch.
TEST(AvahiDnsSdTest, MapsDaemonErrors) {
  struct Case {
    int avahiError;
    DnsSdErrorCode code;
  };
  const Case cases[] = {
      {AVAHI_ERR_NO_DAEMON, DnsSdErrorCode::kNoDaemon},
      {AVAHI_ERR_DISCONNECTED, DnsSdErrorCode::kNoDaemon},
      {AVAHI_ERR_ACCESS_DENIED, DnsSdErrorCode::kAccessDenied},
      {AVAHI_ERR_NOT_PERMITTED, DnsSdErrorCode::kAccessDenied},
      {AVAHI_ERR_TIMEOUT, DnsSdErrorCode::kTimeout},
      {AVAHI_ERR_INVALID_SERVICE_TYPE, DnsSdErrorCode::kBadArgument},
      {AVAHI_ERR_INVALID_SERVICE_SUBTYPE, DnsSdErrorCode::kBadArgument},
      {AVAHI_ERR_FAILURE, DnsSdErrorCode::kFailure},
      {AVAHI_ERR_NO_MEMORY, DnsSdErrorCode::kFailure},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(avahi_strerror(c.avahiError));
    const DnsSdError error = AvahiDnsSd::errorFromAvahi(c.avahiError);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.daemonError, c.avahiError);
    EXPECT_EQ(error.message, avahi_strerror(c.avahiError));
  }
}

// A subtype follows the type after a comma; the browse form moves it to the front, joined by
// "._sub.", while the base type drops it. A type without a comma comes back unchanged from both
// functions, and a percent sign in a subtype is passed through as it is.
TEST(AvahiDnsSdTest, SpellsSubtypeBrowsesTheDaemonsWay) {
  struct Case {
    const char* type;
    const char* browse;
    const char* base;
  };
  const Case cases[] = {
      {"_skyletcast._tcp", "_skyletcast._tcp", "_skyletcast._tcp"},
      {"_skyletcast._tcp,_ABCD", "_ABCD._sub._skyletcast._tcp", "_skyletcast._tcp"},
      {"_skyletcast._tcp,_%0A1B", "_%0A1B._sub._skyletcast._tcp", "_skyletcast._tcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(internal::avahiBrowseType(c.type), c.browse);
    EXPECT_EQ(internal::baseServiceType(c.type), c.base);
  }
}

class RecordingBrowserDelegate : public ServiceBrowserDelegate {
 public:
  // The error is recorded before anything else, and the drop comes last: resetting the owner's
  // pointer may destroy `browser`, so the reference must not be used after it.
  void netServiceBrowserDidNotSearch(ServiceBrowser& browser, const DnsSdError& error) override {
    errors.push_back(error);
    if (stopInside) browser.stop();
    if (dropInside) dropInside->reset();
  }
  std::vector<DnsSdError> errors;
  bool stopInside = false;
  // Points at the test's own owning pointer, so the reset inside the report releases the reference
  // the test holds.
  std::shared_ptr<ServiceBrowser>* dropInside = nullptr;
};

// No daemon on a bus that does not exist: the search fails, reported later
// through the delegate, never from inside the call.
class AvahiDnsSdWithoutDaemonTest : public ::testing::Test {
 protected:
  // Runs after the fixture's members are built, which is still in time: creating AvahiDnsSd opens
  // no connection, and the bus address matters only once a search asks for the client.
  void SetUp() override {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/beamtide-test-bus", 1);
  }
  // Each pass has a zero time limit, so it does not wait for new work; several passes leave room
  // for work that posts further work.
  void drain() {
    for (int i = 0; i < 5; ++i) RunLoop::current().run(kDefaultMode, Duration::zero());
  }
  std::shared_ptr<AvahiDnsSd> dnsSd_ = AvahiDnsSd::create(RunLoop::current());
  std::shared_ptr<RecordingBrowserDelegate> delegate_ = std::make_shared<RecordingBrowserDelegate>();
};

TEST_F(AvahiDnsSdWithoutDaemonTest, SearchFailsLaterWithNoDaemon) {
  auto browser = dnsSd_->createBrowser();
  browser->setDelegate(delegate_);
  browser->searchForServices("_skyletcast._tcp", "local");
  // Still empty before the loop has run: this is the check that the failure is not delivered from
  // inside searchForServices().
  EXPECT_TRUE(delegate_->errors.empty());
  drain();
  ASSERT_EQ(delegate_->errors.size(), 1u);
  EXPECT_EQ(delegate_->errors[0].code, DnsSdErrorCode::kNoDaemon);

  // Each new search tries the daemon again.
  browser->searchForServices("_skyletcast._tcp", "local");
  drain();
  EXPECT_EQ(delegate_->errors.size(), 2u);
}

// Both browsers share one delegate, so a single empty list proves that neither the stop nor the
// drop let a pending report through.
TEST_F(AvahiDnsSdWithoutDaemonTest, StoppedOrDroppedBrowserReportsNothing) {
  auto stopped = dnsSd_->createBrowser();
  stopped->setDelegate(delegate_);
  stopped->searchForServices("_skyletcast._tcp", "local");
  stopped->stop();

  auto dropped = dnsSd_->createBrowser();
  dropped->setDelegate(delegate_);
  dropped->searchForServices("_skyletcast._tcp", "local");
  dropped.reset();
  drain();
  EXPECT_TRUE(delegate_->errors.empty());
}

TEST_F(AvahiDnsSdWithoutDaemonTest, DelegateMayDropTheBrowserInsideTheReport) {
  auto browser = dnsSd_->createBrowser();
  browser->setDelegate(delegate_);
  delegate_->dropInside = &browser;
  browser->searchForServices("_skyletcast._tcp", "local");
  drain();
  EXPECT_EQ(delegate_->errors.size(), 1u);
  EXPECT_EQ(browser, nullptr);
}

// The test gives up its only reference while a report is pending. The watch expires only if
// neither the browser, which is still alive, nor the pending work keeps the delegate alive.
TEST_F(AvahiDnsSdWithoutDaemonTest, GoneDelegateGetsNothing) {
  auto browser = dnsSd_->createBrowser();
  browser->setDelegate(delegate_);
  browser->searchForServices("_skyletcast._tcp", "local");
  std::weak_ptr<RecordingBrowserDelegate> watch = delegate_;
  delegate_.reset();
  drain();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace platform
