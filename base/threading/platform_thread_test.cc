/*
 * Checks the UTF-8-aware name cut, the full and shortened names a live thread gets, the lookup of
 * unknown ids, and the failure path of creation. NamingDelegate runs on the created thread and
 * stores what it sees in its own fields; the test reads them after Join, which orders the accesses
 * without a lock.
 */
#include "base/threading/platform_thread.h"

#include <pthread.h>

#include <string>

#include "base/synchronization/waitable_event.h"
#include "base/threading/thread_id_name_manager.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(PlatformThreadTest, SystemNameIsCutOnAUtf8Boundary) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"short", "lyra.cast.io", "lyra.cast.io"},
      {"exactly 15", "lyra.cast.audio", "lyra.cast.audio"},
      {"ascii cut", "lyra.cast.audio.extra", "lyra.cast.audio"},
      // 13 ASCII bytes then a 3-byte sequence straddling byte 15.
      {"multibyte straddles the limit", "abcdefghijklm\xE2\x82\xAC", "abcdefghijklm"},
      // 14 ASCII bytes then a 2-byte sequence fitting exactly.
      {"multibyte fits", "abcdefghijklm\xC3\xA9z", "abcdefghijklm\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, PlatformThread::SystemThreadName(c.in));
  }
}

class NamingDelegate : public PlatformThread::Delegate {
 public:
  explicit NamingDelegate(std::string name) : name_(std::move(name)) {}
  void ThreadMain() override {
    id_ = PlatformThread::CurrentId();
    PlatformThread::SetName(name_);
    // Read while the thread is still registered, because its name is removed as soon as ThreadMain
    // returns.
    recorded_ = ThreadIdNameManager::GetInstance()->GetName(id_);
    // pthread_getname_np needs room for at least 16 bytes, 15 of name and the terminator. Zeroing
    // makes the copy below an empty string if the call fails.
    char system_name[64] = {};
    pthread_getname_np(pthread_self(), system_name, sizeof(system_name));
    system_name_ = system_name;
  }
  std::string name_;
  PlatformThreadId id_ = 0;
  std::string recorded_;
  std::string system_name_;
};

TEST(PlatformThreadTest, LongNameIsKeptWhileTheSystemGetsAPrefix) {
  std::string long_name(70, 'n');
  NamingDelegate delegate(long_name);
  PlatformThreadHandle handle;
  ASSERT_TRUE(PlatformThread::Create(0, &delegate, &handle));
  EXPECT_FALSE(handle.is_null());
  PlatformThread::Join(handle);
  EXPECT_EQ(long_name, delegate.recorded_);
  EXPECT_EQ(std::string(15, 'n'), delegate.system_name_);
  // Once the thread ended its id is unknown again.
  EXPECT_STREQ("", ThreadIdNameManager::GetInstance()->GetName(delegate.id_));
}

TEST(PlatformThreadTest, UnknownIdHasTheEmptyName) {
  EXPECT_STREQ("", ThreadIdNameManager::GetInstance()->GetName(0x7ffffff0));
}

// No thread exists to signal the creator here, so a creator that waited regardless would hang this
// test.
TEST(PlatformThreadTest, FailedCreationIsReportedNotWaitedOn) {
  NamingDelegate delegate("never");
  PlatformThreadHandle handle;
  testing::internal::CaptureStderr();
  // A stack no machine can map makes pthread_create fail.
  bool created = PlatformThread::Create(size_t{1} << 62, &delegate, &handle);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(created);
  EXPECT_TRUE(handle.is_null());
  // Matches the end of the log prefix, the message and the separator before the system's error
  // text, without depending on that text.
  EXPECT_NE(std::string::npos, err.find("] pthread_create: ")) << err;
}

}  // namespace
}  // namespace base
