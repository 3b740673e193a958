// Shader inflation: both wrappers, and streams that are cut or too large.
#include "kit/remote_display/inputs/shader_inflater.h"

#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

#include "kit/remote_display/inputs/gles_shaders.h"

namespace {

// windowBits picks the wrapper: 15 writes a zlib header and trailer, 15 + 16 a gzip one.
std::vector<uint8_t> Deflate(const std::string& text, int windowBits) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can reach the
  // end of the stream.
  std::vector<uint8_t> out(deflateBound(&s, text.size()) + 32);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

TEST(ShaderInflaterTest, GoodTruncatedAndOversizedStreams) {
  // The letter x is 0x78, a common first byte of a zlib stream, so the uncompressed case gets past
  // a glance at that byte. It fails because the two header bytes, 0x7878 = 30840, are not a
  // multiple of 31.
  const std::string text(400, 'x');
  // A capacity of 400 holds the text exactly and 399 cannot. Cutting 4 bytes removes the length
  // field that ends a gzip trailer: all the text can be decoded, yet the stream has not ended, so
  // the result must still be false.
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    size_t capacity;
    bool ok;
  } cases[] = {
      {"gzip", Deflate(text, 15 + 16), 512, true},
      {"zlib", Deflate(text, 15), 512, true},
      {"exactly the capacity", Deflate(text, 15 + 16), 400, true},
      {"one byte over", Deflate(text, 15 + 16), 399, false},
      {"truncated", [&] { auto d = Deflate(text, 15 + 16); d.resize(d.size() / 2); return d; }(), 512, false},
      {"cut before the trailer", [&] { auto d = Deflate(text, 15 + 16); d.resize(d.size() - 4); return d; }(), 512, false},
      {"not compressed", std::vector<uint8_t>(text.begin(), text.end()), 512, false},
      {"empty", {}, 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector starts with stale bytes, so a failure that forgot to clear it would show.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(LYRInflateShader(c.data.data(), c.data.size(), c.capacity, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), text);
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

// Each stored shader must inflate within 512 bytes, and finding its main function shows that the
// result is shader source.
TEST(ShaderInflaterTest, TheStoredShadersFitTheirBuffer) {
  for (const auto& [data, size] : {std::pair{kLYRGLESVertexShader, sizeof kLYRGLESVertexShader},
                                   {kLYRGLESLumaFragmentShader, sizeof kLYRGLESLumaFragmentShader},
                                   {kLYRGLESChromaFragmentShader, sizeof kLYRGLESChromaFragmentShader}}) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(LYRInflateShader(data, size, 512, &out));
    EXPECT_NE(std::string(out.begin(), out.end()).find("void main()"), std::string::npos);
  }
}

}  // namespace
