/*
 * Inflates a whole stream with one zlib call into a scratch buffer of the full capacity, and hands
 * the bytes over only if the stream reached its end.
 */
#include "kit/remote_display/inputs/shader_inflater.h"

#include <zlib.h>

#include <climits>

bool LYRInflateShader(const uint8_t* data, size_t size, size_t capacity, std::vector<uint8_t>* out) {
  out->clear();
  // zlib counts bytes in uInt, so a larger size would be cut by the casts below.
  if (data == nullptr || size == 0 || size > UINT_MAX || capacity > UINT_MAX) return false;
  std::vector<uint8_t> buffer(capacity);
  z_stream stream{};
  // 15 window bits + 32: take either wrapper, as the header says.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = buffer.data();
  stream.avail_out = static_cast<uInt>(capacity);
  const int result = inflate(&stream, Z_FINISH);
  const size_t produced = capacity - stream.avail_out;
  inflateEnd(&stream);
  // Z_STREAM_END also means that the trailer's checksum matched; input or space running out gives
  // another result.
  if (result != Z_STREAM_END) return false;
  buffer.resize(produced);
  *out = std::move(buffer);
  return true;
}
