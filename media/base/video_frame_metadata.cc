/*
 * Keeps per-frame values in a dictionary, each under its key's number as text. Doubles are stored
 * as doubles, while both kinds of time pass through SetBinaryValue as raw bytes and come back
 * through GetInt64, which checks kind and size. The stored bytes do not record which kind of time
 * they were, so a reader must use the getter that matches the setter.
 */
#include "media/base/video_frame_metadata.h"

#include <cstring>

#include "base/strings/string_number_conversions.h"

namespace media {

namespace {
// CAPTURE_END_TIME becomes "2", so changing a key's number changes where its value is found.
std::string KeyText(VideoFrameMetadata::Key key) { return base::IntToString(static_cast<int>(key)); }
}  // namespace

VideoFrameMetadata::VideoFrameMetadata() = default;
VideoFrameMetadata::~VideoFrameMetadata() = default;

bool VideoFrameMetadata::HasKey(Key key) const { return dictionary_.HasKey(KeyText(key)); }

void VideoFrameMetadata::SetDouble(Key key, double value) {
  dictionary_.SetDoubleWithoutPathExpansion(KeyText(key), value);
}

// False when the key is absent or its value cannot be read as a double.
bool VideoFrameMetadata::GetDouble(Key key, double* value) const {
  const base::Value* v = nullptr;
  return dictionary_.GetWithoutPathExpansion(KeyText(key), &v) && v->GetAsDouble(value);
}

// The bytes are copied, which lets the time setters below pass the address of a local variable.
void VideoFrameMetadata::SetBinaryValue(Key key, const char* bytes, size_t size) {
  dictionary_.SetWithoutPathExpansion(KeyText(key),
                                      base::BinaryValue::CreateWithCopiedBuffer(bytes, size));
}

void VideoFrameMetadata::SetTimeTicks(Key key, const base::TimeTicks& value) {
  int64_t us = value.ToInternalValue();
  SetBinaryValue(key, reinterpret_cast<const char*>(&us), sizeof(us));
}

void VideoFrameMetadata::SetTimeDelta(Key key, const base::TimeDelta& value) {
  int64_t us = value.ToInternalValue();
  SetBinaryValue(key, reinterpret_cast<const char*>(&us), sizeof(us));
}

// The result points into the dictionary: it is borrowed, and should not be kept past a new value
// for the key or the metadata's end.
const base::BinaryValue* VideoFrameMetadata::GetBinaryValue(Key key) const {
  const base::Value* v = nullptr;
  if (!dictionary_.GetWithoutPathExpansion(KeyText(key), &v)) return nullptr;
  const base::BinaryValue* binary = nullptr;
  return v->GetAsBinary(&binary) ? binary : nullptr;
}

bool VideoFrameMetadata::GetInt64(Key key, int64_t* value) const {
  const base::BinaryValue* binary = GetBinaryValue(key);
  // The exact size check keeps the copy below within the buffer; a 4-byte value is refused and the
  // output left untouched.
  if (!binary || binary->GetSize() != sizeof(int64_t)) return false;
  // Copied rather than read through a cast pointer, since a byte buffer promises no alignment for
  // an int64_t.
  std::memcpy(value, binary->GetBuffer(), sizeof(int64_t));
  return true;
}

bool VideoFrameMetadata::GetTimeTicks(Key key, base::TimeTicks* value) const {
  int64_t us;
  if (!GetInt64(key, &us)) return false;
  *value = base::TimeTicks::FromInternalValue(us);
  return true;
}

bool VideoFrameMetadata::GetTimeDelta(Key key, base::TimeDelta* value) const {
  int64_t us;
  if (!GetInt64(key, &us)) return false;
  *value = base::TimeDelta::FromInternalValue(us);
  return true;
}

}  // namespace media
