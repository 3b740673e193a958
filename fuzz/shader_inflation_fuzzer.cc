// Shader inflation on arbitrary bytes: whatever the stream holds, the output
// never exceeds its buffer, and a success is a stream that really ended
// there (deflating the output again and inflating that gives it back).

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/remote_display/inputs/shader_inflater.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the buffer: the OpenGL ES sources' or the GPU
  // interface library's, or a tiny one.
  static const size_t kCapacities[] = {512, 8192, 16};
  const size_t capacity = kCapacities[data[0] % 3];
  std::vector<uint8_t> out;
  const bool ok = LYRInflateShader(data + 1, size - 1, capacity, &out);
  Require(out.size() <= capacity);
  Require(ok || out.empty());
  if (ok && !out.empty()) {
    uLongf bound = compressBound(out.size());
    std::vector<uint8_t> again(bound);
    Require(compress2(again.data(), &bound, out.data(), out.size(), 9) == Z_OK);
    std::vector<uint8_t> back;
    Require(LYRInflateShader(again.data(), bound, capacity, &back));
    Require(back == out);
  }
  return 0;
}
