// A process whose media library lacks the H.264 encoder (the glue's absent
// switch is set for this test program): remote display is not supported, so
// no channel is made and nothing could offer a session.
#include <gtest/gtest.h>

#include "kit/remote_display/remote_display_channel.h"
#include "kit/remote_display/remote_display_session_impl.h"

namespace {

TEST(RemoteDisplayChannelNoEncoderTest, NoChannelWithoutAnEncoder) {
  EXPECT_FALSE(LYRRemoteDisplaySessionFerriteImpl::loadVideoToolbox());
  EXPECT_FALSE(LYRRemoteDisplayChannel::isRemoteDisplaySupported());
  EXPECT_EQ(LYRRemoteDisplayChannel::create(), nullptr);
  EXPECT_EQ(LYRRemoteDisplayChannel::create(), nullptr) << "the answer is kept, not tried again";
}

}  // namespace
