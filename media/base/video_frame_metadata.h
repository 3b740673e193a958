// Small per-frame facts under numbered keys (stored as their decimal text).
// Times are binary values of exactly 8 bytes: the microsecond count in
// native byte order.
#ifndef MEDIA_BASE_VIDEO_FRAME_METADATA_H_
#define MEDIA_BASE_VIDEO_FRAME_METADATA_H_

#include "base/time/time.h"
#include "base/values.h"

namespace media {

class VideoFrameMetadata {
 public:
  enum Key {
    CAPTURE_BEGIN_TIME = 1,
    CAPTURE_END_TIME = 2,
    FRAME_DURATION = 5,
    RESOURCE_UTILIZATION = 7,
  };

  VideoFrameMetadata();
  ~VideoFrameMetadata();
  VideoFrameMetadata(const VideoFrameMetadata&) = delete;
  VideoFrameMetadata& operator=(const VideoFrameMetadata&) = delete;

  bool HasKey(Key key) const;
  void SetDouble(Key key, double value);
  bool GetDouble(Key key, double* value) const;
  void SetTimeTicks(Key key, const base::TimeTicks& value);
  void SetTimeDelta(Key key, const base::TimeDelta& value);
  // False unless the key holds a binary value of exactly 8 bytes.
  bool GetTimeTicks(Key key, base::TimeTicks* value) const;
  bool GetTimeDelta(Key key, base::TimeDelta* value) const;
  void SetBinaryValue(Key key, const char* bytes, size_t size);
  // The binary value under the key, or null for none or another kind.
  const base::BinaryValue* GetBinaryValue(Key key) const;

 private:
  bool GetInt64(Key key, int64_t* value) const;
  base::DictionaryValue dictionary_;
};

}  // namespace media

#endif  // MEDIA_BASE_VIDEO_FRAME_METADATA_H_
