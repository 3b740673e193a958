/*
 * Runs real compression sessions over libx264 and checks what comes back through the output
 * callback. The test thread submits generated pictures with a number as their frame context, and
 * the session's worker thread turns each output into a record that owns its bytes. That list is
 * shared by the two threads under a mutex. A test therefore calls completeFrames() before it reads
 * the list, or the last pictures could still be missing.
 */
#include "platform/media/compression_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/format_description.h"

namespace platform {
namespace {

// One callback, kept by value: the sample and its bytes are only lent for the call, so data holds
// a copy.
struct Output {
  int context;
  int32_t status;
  uint32_t flags;
  bool key;
  std::vector<uint8_t> data;
};

// Collects outputs from the session's worker thread.
class CompressionSessionTest : public ::testing::Test {
 protected:
  void Create(int width, int height) {
    ASSERT_EQ(kMediaOk, CompressionSession::create(
                            width, height, kCodecTypeH264, nullptr,
                            [this](void* ctx, int32_t status, uint32_t flags, SampleBuffer* sample) {
                              Output o{static_cast<int>(reinterpret_cast<intptr_t>(ctx)), status, flags, false, {}};
                              if (sample) {
                                MediaValue* a = sample->sampleAttachmentsArray(false);
                                // The session writes the NotSync entry only for pictures that are
                                // not key frames, so a sample without attachments counts as a key
                                // frame.
                                o.key = !a || !(*a->array())[0].find(kSampleAttachmentNotSync);
                                o.data.resize(sample->dataBuffer()->dataLength());
                                sample->dataBuffer()->copyDataBytes(0, o.data.size(), o.data.data());
                                // Written without the lock; the test reads it only after
                                // completeFrames() has seen the worker idle.
                                if (!format_) format_ = sample->formatDescription();
                              }
                              std::lock_guard<std::mutex> l(mutex_);
                              outputs_.push_back(std::move(o));
                            },
                            &session_));
  }
  // Noise that changes every frame: costly enough that the bit rate shows.
  std::shared_ptr<PixelBuffer> Picture(int width, int height, int t) {
    auto p = PixelBuffer::create(width, height, PixelFormat::k420v);
    // Xorshift never leaves a zero state, so the seed must not be zero; adding t gives each
    // picture its own sequence.
    uint32_t state = 2463534242u + t;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        // Rows are stepped by the plane's stride, which may be wider than the picture. Only the
        // luma plane is filled.
        p->planeBaseAddress(0)[y * p->planeBytesPerRow(0) + x] = uint8_t(state);
      }
    return p;
  }
  // The context doubles as the time in 1/30 s, so context 3 is shown at 0.1 s. Consecutive
  // contexts thus match the default 30 fps, and the session does not scale the bit rate down.
  int32_t Encode(const std::shared_ptr<PixelBuffer>& p, int context, bool force_key = false) {
    MediaValue props(MediaValue::Dictionary{{kEncodeFrameOptionKey_ForceKeyFrame, true}});
    return session_->encodeFrame(p, MediaTime::make(context, 30), MediaTime(), force_key ? &props : nullptr,
                                 reinterpret_cast<void*>(intptr_t(context)), nullptr);
  }
  std::vector<Output> Outputs() {
    std::lock_guard<std::mutex> l(mutex_);
    return outputs_;
  }

  std::unique_ptr<CompressionSession> session_;
  std::shared_ptr<FormatDescription> format_;
  std::mutex mutex_;
  std::vector<Output> outputs_;
};

TEST_F(CompressionSessionTest, EveryAcceptedFrameIsCalledBackInOrderWithLengthPrefixedNals) {
  Create(64, 48);
  EXPECT_EQ(kMediaOk, session_->setProperty(kCompressionPropertyKey_ProfileLevel, kProfileLevel_H264_Main_AutoLevel));
  EXPECT_EQ(kMediaOk, session_->setProperty(kCompressionPropertyKey_AverageBitRate, 500000));
  // 62500 bytes in 1 second is 62500 * 8 / 1000 = 500 kbit/s, the same as the average rate above.
  EXPECT_EQ(kMediaOk, session_->setProperty(kCompressionPropertyKey_DataRateLimits,
                                            MediaValue::Array{MediaValue(62500), MediaValue(1)}));
  EXPECT_EQ(kMediaOk, session_->setProperty(kCompressionPropertyKey_MaxKeyFrameInterval, 100));
  // A refused profile leaves the earlier one in place, which the profile_idc check at the end
  // relies on.
  EXPECT_NE(kMediaOk, session_->setProperty(kCompressionPropertyKey_ProfileLevel, kProfileLevel_H264_Extended_AutoLevel));
  EXPECT_NE(kMediaOk, session_->setProperty("NoSuchKey", 1));
  EXPECT_NE(kMediaOk, session_->setProperty(kCompressionPropertyKey_Quality, 1.5));

  // A picture of another size, or a format x264 cannot take, is refused.
  EXPECT_NE(kMediaOk, Encode(Picture(32, 48, 0), 99));
  // Both refusals happen before queueing, so context 99 never reaches the callback and the count
  // of six below holds.
  EXPECT_NE(kMediaOk, Encode(PixelBuffer::create(64, 48, PixelFormat::kBGRA), 99));

  // With a key frame interval of 100 the minimum distance is 100 / 2 + 1 = 51, so within six
  // pictures only the first and the forced one can be key frames.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(kMediaOk, Encode(Picture(64, 48, i), i, i == 4));
  ASSERT_EQ(kMediaOk, session_->completeFrames(MediaTime()));
  std::vector<Output> out = Outputs();
  ASSERT_EQ(6u, out.size());
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i, out[i].context);
    EXPECT_EQ(kMediaOk, out[i].status);
    EXPECT_EQ(i == 0 || i == 4, out[i].key);
    // Walk the 4-byte lengths: they cover the sample exactly, and no
    // parameter set is in the stream.
    size_t pos = 0;
    while (pos + 4 <= out[i].data.size()) {
      size_t len = (size_t(out[i].data[pos]) << 24) | (out[i].data[pos + 1] << 16) |
                   (out[i].data[pos + 2] << 8) | out[i].data[pos + 3];
      ASSERT_LE(pos + 4 + len, out[i].data.size());
      // The low five bits of a NAL unit's first byte are its type: 7 is a sequence parameter set,
      // 8 a picture parameter set.
      int type = out[i].data[pos + 4] & 0x1F;
      EXPECT_NE(7, type);
      EXPECT_NE(8, type);
      pos += 4 + len;
    }
    // One to three stray bytes at the end would stop the loop early and show up here.
    EXPECT_EQ(out[i].data.size(), pos);
  }
  ASSERT_TRUE(format_);
  size_t count = 0;
  int header = 0;
  const uint8_t* sps = nullptr;
  size_t sps_size = 0;
  ASSERT_EQ(kMediaOk, format_->h264ParameterSetAtIndex(0, &sps, &sps_size, &count, &header));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(4, header);
  EXPECT_EQ(7, sps[0] & 0x1F);
  EXPECT_EQ(77, sps[1]);  // profile_idc Main
}

// An encoder opened ahead (for the pool's bi-planar format) takes a first
// picture of the pool's format, or of another one x264 can take, which it
// opens again for; a session prepared and dropped unused goes quietly.
TEST_F(CompressionSessionTest, PreparedSessionTakesItsFirstPictureInAnyFormat) {
  struct Case {
    const char* name;
    PixelFormat format;
  };
  const Case cases[] = {{"the pool's format", PixelFormat::k420v},
                        {"three planes", PixelFormat::kI420},
                        {"full range", PixelFormat::k420f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroying the old session joins its worker, so no late callback can add to the list once it
    // is cleared.
    session_.reset();
    outputs_.clear();
    Create(32, 32);
    ASSERT_EQ(kMediaOk, session_->prepareToEncodeFrames());
    auto picture = PixelBuffer::create(32, 32, c.format);
    ASSERT_TRUE(picture);
    ASSERT_EQ(kMediaOk, Encode(picture, 1));
    // The encoder may be reopened for another format only before the first picture is encoded;
    // this one must go through the encoder that the first picture settled on.
    ASSERT_EQ(kMediaOk, Encode(picture, 2));
    ASSERT_EQ(kMediaOk, session_->completeFrames(MediaTime()));
    std::vector<Output> out = Outputs();
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(kMediaOk, out[0].status);
    EXPECT_TRUE(out[0].key);
    EXPECT_FALSE(out[0].data.empty());
    EXPECT_EQ(kMediaOk, out[1].status);
  }
  Create(32, 32);
  ASSERT_EQ(kMediaOk, session_->prepareToEncodeFrames());
  // The open request may still be queued or already running; the destructor drops it or waits for
  // it.
  session_.reset();
}

TEST_F(CompressionSessionTest, InvalidateStopsCallbacksAndRefusesFrames) {
  Create(32, 32);
  ASSERT_EQ(kMediaOk, Encode(Picture(32, 32, 0), 1));
  // invalidate() drops queued pictures without a callback, so the single output is certain only
  // after this wait.
  session_->completeFrames(MediaTime());
  session_->invalidate();
  const size_t before = Outputs().size();
  EXPECT_EQ(1u, before);
  EXPECT_EQ(kMediaErrorInvalidated, Encode(Picture(32, 32, 1), 2));
  EXPECT_EQ(kMediaErrorInvalidated, session_->setProperty(kCompressionPropertyKey_AverageBitRate, 1000));
  // The destructor invalidates a second time, which must find the worker already joined and
  // return.
  session_.reset();
  EXPECT_EQ(before, Outputs().size());
  // An odd width is refused because 4:2:0 chroma halves both dimensions.
  EXPECT_NE(kMediaOk, CompressionSession::create(31, 32, kCodecTypeH264, nullptr,
                                                 [](void*, int32_t, uint32_t, SampleBuffer*) {}, &session_));
  EXPECT_NE(kMediaOk, CompressionSession::create(32, 32, FourCC("hvc1"), nullptr,
                                                 [](void*, int32_t, uint32_t, SampleBuffer*) {}, &session_));
}

TEST_F(CompressionSessionTest, BitRateChangesReachTheRunningEncoder) {
  Create(320, 240);
  session_->setProperty(kCompressionPropertyKey_ExpectedFrameRate, 30);
  session_->setProperty(kCompressionPropertyKey_AverageBitRate, 2000000);
  const int kFrames = 30;
  for (int i = 0; i < kFrames; ++i) Encode(Picture(320, 240, i * 7), i);
  // The worker must be idle before the rate changes, or some of the first 30 pictures would be
  // encoded at the low rate.
  session_->completeFrames(MediaTime());
  session_->setProperty(kCompressionPropertyKey_AverageBitRate, 100000);
  session_->setProperty(kCompressionPropertyKey_DataRateLimits, MediaValue::Array{MediaValue(12500), MediaValue(1)});
  for (int i = kFrames; i < 2 * kFrames; ++i) Encode(Picture(320, 240, i * 7), i);
  session_->completeFrames(MediaTime());
  std::vector<Output> out = Outputs();
  ASSERT_EQ(size_t(2 * kFrames), out.size());
  size_t high = 0, low = 0;
  // The first ten pictures of each half are left out, so the opening key frame and the settling
  // after the change do not count.
  for (int i = 10; i < kFrames; ++i) high += out[i].data.size();
  for (int i = kFrames + 10; i < 2 * kFrames; ++i) low += out[i].data.size();
  // Per picture the targets are 2000000 / 30 / 8, about 8333 bytes, and 100000 / 30 / 8, about
  // 417. That is a ratio of 20, so asking for 3 leaves room for rate control error.
  EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
}

}  // namespace
}  // namespace platform
