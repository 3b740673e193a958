#include "platform/video/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::video {
namespace {

constexpr int kOne = 1 << ResamplingFilter::kWeightBits;
constexpr int kHalf = kOne / 2;

inline uint8_t Clamp255(int32_t v) {
  v = (v + kHalf) >> ResamplingFilter::kWeightBits;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The range mapping of one sample, as CopyFullToVideoRange's tables.
template <RangeMap M>
inline uint8_t MapSample(uint8_t v) {
  if constexpr (M == RangeMap::kLumaToVideo) return static_cast<uint8_t>(16 + (v * 219 + 127) / 255);
  if constexpr (M == RangeMap::kChromaToVideo) return static_cast<uint8_t>((v * 224 + 4095) / 255);
  return v;
}

uint8_t MapSample(RangeMap map, uint8_t v) {
  switch (map) {
    case RangeMap::kNone: return v;
    case RangeMap::kLumaToVideo: return MapSample<RangeMap::kLumaToVideo>(v);
    case RangeMap::kChromaToVideo: return MapSample<RangeMap::kChromaToVideo>(v);
  }
  return v;
}

// ---- Plain loops: any processor, rows too short for a window, and the few
// pixels of a row too narrow for a group.

void VerticalPlain(const uint8_t* row0, ptrdiff_t row_bytes, const int16_t* w, int n,
                   uint8_t* out, int from, int to) {
  for (int i = from; i < to; ++i) {
    int32_t acc = 0;
    const uint8_t* p = row0 + i;
    for (int k = 0; k < n; ++k) acc += w[k] * p[k * row_bytes];
    out[i] = Clamp255(acc);
  }
}

template <RangeMap M>
void HorizontalPlain(const uint8_t* in, uint8_t* out, int element, const int32_t* first,
                     const int32_t* count, const int16_t* weights, int stride, int from, int to) {
  for (int x = from; x < to; ++x) {
    const int16_t* w = weights + static_cast<ptrdiff_t>(x) * stride;
    for (int c = 0; c < element; ++c) {
      const uint8_t* p = in + element * first[x] + c;
      int32_t acc = 0;
      for (int k = 0; k < count[x]; ++k) acc += w[k] * p[element * k];
      out[element * x + c] = MapSample<M>(Clamp255(acc));
    }
  }
}

#if defined(__x86_64__)

// ---- SSE2 (every x86-64 processor).
//
// Vertical: two source rows per multiply-add (their bytes interleaved and
// widened to 16-bit pairs, against a pair of weights). Each pair of rows is
// unpacked once into a ring and used by every destination row that needs
// it; a destination row then costs only loads and multiply-adds, 16 bytes a
// step in four registers of 32-bit sums kept over all the taps, then
// shifted and packed with saturation (which is the clamp to 0..255).
//
// Horizontal: each pixel multiplies a window of source bytes by its weights.
// Luma: 16 bytes load as 8 16-bit words; the low bytes (even pixels) and the
// high bytes (odd pixels) are multiplied by the even and the odd weights, so
// the window needs no shuffling. Chroma: the low bytes are Cb, the high
// bytes Cr, against the same 8 weights. A group of 4 registers of partial
// sums is added up across lanes at once (a 4 × 4 transpose).

inline __m128i Reduce4(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
  const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
  const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
  return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
}

// 8 sums -> 8 bytes in the low half: rounded, shifted, clamped, mapped.
template <RangeMap M>
inline __m128i Finish8(__m128i s0, __m128i s1) {
  const __m128i half = _mm_set1_epi32(kHalf);
  s0 = _mm_srai_epi32(_mm_add_epi32(s0, half), ResamplingFilter::kWeightBits);
  s1 = _mm_srai_epi32(_mm_add_epi32(s1, half), ResamplingFilter::kWeightBits);
  __m128i p = _mm_packs_epi32(s0, s1);
  if constexpr (M != RangeMap::kNone) {
    // t / 255 for t < 65536 is (t * 0x8081) >> 23.
    p = _mm_min_epi16(_mm_max_epi16(p, _mm_setzero_si128()), _mm_set1_epi16(255));
    const __m128i reciprocal = _mm_set1_epi16(static_cast<int16_t>(0x8081));
    if constexpr (M == RangeMap::kLumaToVideo) {
      const __m128i t = _mm_add_epi16(_mm_mullo_epi16(p, _mm_set1_epi16(219)), _mm_set1_epi16(127));
      p = _mm_add_epi16(_mm_srli_epi16(_mm_mulhi_epu16(t, reciprocal), 7), _mm_set1_epi16(16));
    } else {
      const __m128i t =
          _mm_add_epi16(_mm_mullo_epi16(p, _mm_set1_epi16(224)), _mm_set1_epi16(4095));
      p = _mm_srli_epi16(_mm_mulhi_epu16(t, reciprocal), 7);
    }
  }
  return _mm_packus_epi16(p, p);
}

inline void Store8(uint8_t* out, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v); }

inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Source rows 2m and 2m + 1 (`b` null past the last row: zeros) as pairs of
// 16-bit words ready for the multiply-add, 16 bytes of row a block (4
// registers), the last block overlapping the one before.
void UnpackPairSse2(const uint8_t* a, const uint8_t* b, int elements, __m128i* slot) {
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0;; i += 16, slot += 4) {
    if (i > elements - 16) i = elements - 16;
    const __m128i x = Load16(a + i);
    const __m128i y = b ? Load16(b + i) : zero;
    const __m128i lo = _mm_unpacklo_epi8(x, y);
    const __m128i hi = _mm_unpackhi_epi8(x, y);
    _mm_store_si128(slot, _mm_unpacklo_epi8(lo, zero));
    _mm_store_si128(slot + 1, _mm_unpackhi_epi8(lo, zero));
    _mm_store_si128(slot + 2, _mm_unpacklo_epi8(hi, zero));
    _mm_store_si128(slot + 3, _mm_unpackhi_epi8(hi, zero));
    if (i == elements - 16) break;
  }
}

// One destination row from `np` unpacked pairs of rows and their pairs of
// weights; the sums of a block stay in registers over all the taps.
void VerticalPairsSse2(const uint8_t* const* slots, const int32_t* pairs, int np, uint8_t* out,
                       int elements) {
  const __m128i half = _mm_set1_epi32(kHalf);
  for (int i = 0, block = 0;; i += 16, ++block) {
    if (i > elements - 16) i = elements - 16;
    __m128i a0 = half, a1 = half, a2 = half, a3 = half;
    for (int j = 0; j < np; ++j) {
      const __m128i* u = reinterpret_cast<const __m128i*>(slots[j]) + 4 * block;
      const __m128i wp = _mm_set1_epi32(pairs[j]);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_load_si128(u), wp));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_load_si128(u + 1), wp));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_load_si128(u + 2), wp));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_load_si128(u + 3), wp));
    }
    a0 = _mm_srai_epi32(a0, ResamplingFilter::kWeightBits);
    a1 = _mm_srai_epi32(a1, ResamplingFilter::kWeightBits);
    a2 = _mm_srai_epi32(a2, ResamplingFilter::kWeightBits);
    a3 = _mm_srai_epi32(a3, ResamplingFilter::kWeightBits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3)));
    if (i == elements - 16) break;
  }
}

// One luma pixel's partial sums over `chunks` windows of 16 bytes.
template <int kChunks>
inline __m128i LumaSums(const uint8_t* p, const int16_t* w, int chunks) {
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i acc = _mm_setzero_si128();
  const int c_end = kChunks > 0 ? kChunks : chunks;
  for (int c = 0; c < c_end; ++c) {
    const __m128i v = Load16(p + 16 * c);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_and_si128(v, low), Load16(w + 16 * c)));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_srli_epi16(v, 8), Load16(w + 16 * c + 8)));
  }
  return acc;
}

// Pixels [lo, hi) of a luma row, hi - lo >= 8, in groups of 8.
template <RangeMap M, int kChunks>
void HorizontalLumaSse2(const uint8_t* in, uint8_t* out, const int32_t* first,
                        const int16_t* weights, int window, int lo, int hi) {
  const int chunks = window / 16;
  for (int x = lo;; x += 8) {
    if (x > hi - 8) x = hi - 8;
    __m128i s[8];
    for (int j = 0; j < 8; ++j) {
      s[j] = LumaSums<kChunks>(in + first[x + j],
                               weights + static_cast<ptrdiff_t>(x + j) * window, chunks);
    }
    Store8(out + x, Finish8<M>(Reduce4(s[0], s[1], s[2], s[3]), Reduce4(s[4], s[5], s[6], s[7])));
    if (x == hi - 8) break;
  }
}

// Pixels [lo, hi) of a Cb,Cr row, hi - lo >= 4, in groups of 4.
template <RangeMap M>
void HorizontalChromaSse2(const uint8_t* in, uint8_t* out, const int32_t* first,
                          const int16_t* weights, int window, int lo, int hi) {
  const __m128i low = _mm_set1_epi16(0xff);
  const int chunks = window / 8;
  for (int x = lo;; x += 4) {
    if (x > hi - 4) x = hi - 4;
    __m128i s[8];
    for (int j = 0; j < 4; ++j) {
      const uint8_t* p = in + 2 * first[x + j];
      const int16_t* w = weights + static_cast<ptrdiff_t>(x + j) * window;
      __m128i cb = _mm_setzero_si128();
      __m128i cr = _mm_setzero_si128();
      for (int c = 0; c < chunks; ++c) {
        const __m128i v = Load16(p + 16 * c);
        const __m128i wc = Load16(w + 8 * c);
        cb = _mm_add_epi32(cb, _mm_madd_epi16(_mm_and_si128(v, low), wc));
        cr = _mm_add_epi32(cr, _mm_madd_epi16(_mm_srli_epi16(v, 8), wc));
      }
      s[2 * j] = cb;
      s[2 * j + 1] = cr;
    }
    Store8(out + 2 * x,
           Finish8<M>(Reduce4(s[0], s[1], s[2], s[3]), Reduce4(s[4], s[5], s[6], s[7])));
    if (x == hi - 4) break;
  }
}

// ---- AVX2 (picked at run time): the same with 32 bytes a register. The
// vertical pass's in-lane interleaving comes back in order at the packs;
// the horizontal windows are 32 bytes, laid out per 128-bit lane.

#define BT_AVX2 __attribute__((target("avx2")))

BT_AVX2 inline __m256i Load32(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Eight registers of partial sums -> their eight totals, in order.
BT_AVX2 inline __m256i Reduce8(const __m256i* a) {
  const __m256i h0 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3]));
  const __m256i h1 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[4], a[5]), _mm256_hadd_epi32(a[6], a[7]));
  return _mm256_add_epi32(_mm256_permute2x128_si256(h0, h1, 0x20),
                          _mm256_permute2x128_si256(h0, h1, 0x31));
}

BT_AVX2 void UnpackPairAvx2(const uint8_t* a, const uint8_t* b, int elements, __m256i* slot) {
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0;; i += 32, slot += 4) {
    if (i > elements - 32) i = elements - 32;
    const __m256i x = Load32(a + i);
    const __m256i y = b ? Load32(b + i) : zero;
    const __m256i lo = _mm256_unpacklo_epi8(x, y);
    const __m256i hi = _mm256_unpackhi_epi8(x, y);
    _mm256_store_si256(slot, _mm256_unpacklo_epi8(lo, zero));
    _mm256_store_si256(slot + 1, _mm256_unpackhi_epi8(lo, zero));
    _mm256_store_si256(slot + 2, _mm256_unpacklo_epi8(hi, zero));
    _mm256_store_si256(slot + 3, _mm256_unpackhi_epi8(hi, zero));
    if (i == elements - 32) break;
  }
}

BT_AVX2 void VerticalPairsAvx2(const uint8_t* const* slots, const int32_t* pairs, int np,
                               uint8_t* out, int elements) {
  const __m256i half = _mm256_set1_epi32(kHalf);
  for (int i = 0, block = 0;; i += 32, ++block) {
    if (i > elements - 32) i = elements - 32;
    __m256i a0 = half, a1 = half, a2 = half, a3 = half;
    for (int j = 0; j < np; ++j) {
      const __m256i* u = reinterpret_cast<const __m256i*>(slots[j]) + 4 * block;
      const __m256i wp = _mm256_set1_epi32(pairs[j]);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_load_si256(u), wp));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_load_si256(u + 1), wp));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_load_si256(u + 2), wp));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_load_si256(u + 3), wp));
    }
    a0 = _mm256_srai_epi32(a0, ResamplingFilter::kWeightBits);
    a1 = _mm256_srai_epi32(a1, ResamplingFilter::kWeightBits);
    a2 = _mm256_srai_epi32(a2, ResamplingFilter::kWeightBits);
    a3 = _mm256_srai_epi32(a3, ResamplingFilter::kWeightBits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3)));
    if (i == elements - 32) break;
  }
}

template <RangeMap M>
BT_AVX2 inline void Store8Avx2(uint8_t* out, __m256i sums) {
  Store8(out, Finish8<M>(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
}

template <RangeMap M, int kChunks>
BT_AVX2 void HorizontalLumaAvx2(const uint8_t* in, uint8_t* out, const int32_t* first,
                                const int16_t* weights, int window, int lo, int hi) {
  const __m256i low = _mm256_set1_epi16(0xff);
  const int chunks = kChunks > 0 ? kChunks : window / 32;
  for (int x = lo;; x += 8) {
    if (x > hi - 8) x = hi - 8;
    __m256i s[8];
    for (int j = 0; j < 8; ++j) {
      const uint8_t* p = in + first[x + j];
      const int16_t* w = weights + static_cast<ptrdiff_t>(x + j) * window;
      __m256i acc = _mm256_setzero_si256();
      for (int c = 0; c < chunks; ++c) {
        const __m256i v = Load32(p + 32 * c);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_and_si256(v, low), Load32(w + 32 * c)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_srli_epi16(v, 8), Load32(w + 32 * c + 16)));
      }
      s[j] = acc;
    }
    Store8Avx2<M>(out + x, Reduce8(s));
    if (x == hi - 8) break;
  }
}

template <RangeMap M>
BT_AVX2 void HorizontalChromaAvx2(const uint8_t* in, uint8_t* out, const int32_t* first,
                                  const int16_t* weights, int window, int lo, int hi) {
  const __m256i low = _mm256_set1_epi16(0xff);
  const int chunks = window / 16;
  for (int x = lo;; x += 4) {
    if (x > hi - 4) x = hi - 4;
    __m256i s[8];
    for (int j = 0; j < 4; ++j) {
      const uint8_t* p = in + 2 * first[x + j];
      const int16_t* w = weights + static_cast<ptrdiff_t>(x + j) * window;
      __m256i cb = _mm256_setzero_si256();
      __m256i cr = _mm256_setzero_si256();
      for (int c = 0; c < chunks; ++c) {
        const __m256i v = Load32(p + 32 * c);
        const __m256i wc = Load32(w + 16 * c);
        cb = _mm256_add_epi32(cb, _mm256_madd_epi16(_mm256_and_si256(v, low), wc));
        cr = _mm256_add_epi32(cr, _mm256_madd_epi16(_mm256_srli_epi16(v, 8), wc));
      }
      s[2 * j] = cb;
      s[2 * j + 1] = cr;
    }
    Store8Avx2<M>(out + 2 * x, Reduce8(s));
    if (x == hi - 4) break;
  }
}

#undef BT_AVX2

#endif  // __x86_64__

// The taps of one window position in the registers' layout. Luma: per chunk
// of 16 bytes a lane, the even pixels' weights then the odd pixels'; with
// two lanes (32 bytes), lane 0's evens, lane 1's evens, lane 0's odds, lane
// 1's odds. Chroma: source order (Cb and Cr share them).
size_t WindowIndex(int j, int element, int lanes) {
  if (element == 2) return static_cast<size_t>(j);
  const int chunk = 16 * lanes;
  const int c = j / chunk;
  const int r = j % chunk;
  const int lane = r / 16;
  const int rr = r % 16;
  return static_cast<size_t>(c * chunk + (rr % 2) * (chunk / 2) + lane * 8 + rr / 2);
}

void FillElements(uint8_t* out, int from, int to, int element, const uint8_t value[2]) {
  if (to <= from) return;
  if (element == 1) {
    std::memset(out + from, value[0], static_cast<size_t>(to - from));
    return;
  }
  for (int x = from; x < to; ++x) {
    out[2 * x] = value[0];
    out[2 * x + 1] = value[1];
  }
}

double Sinc(double x) {
  if (x == 0) return 1.0;
  double px = M_PI * x;
  return std::sin(px) / px;
}

}  // namespace

void FillPlane(const Plane& plane, const uint8_t value[2]) {
  for (int y = 0; y < plane.height; ++y) {
    uint8_t* row = plane.row(y);
    if (plane.bytesPerElement == 1) {
      std::memset(row, value[0], static_cast<size_t>(plane.width));
    } else {
      for (int x = 0; x < plane.width; ++x) {
        row[2 * x] = value[0];
        row[2 * x + 1] = value[1];
      }
    }
  }
}

double KernelRadius(ResamplingKernel kernel) {
  switch (kernel) {
    case ResamplingKernel::kTriangle:
      return 1.0;
    case ResamplingKernel::kLanczos3:
      return 3.0;
    case ResamplingKernel::kLanczos5:
      return 5.0;
  }
  return 1.0;
}

double KernelWeight(ResamplingKernel kernel, double x) {
  double a = KernelRadius(kernel);
  x = std::fabs(x);
  if (x >= a) return 0.0;
  switch (kernel) {
    case ResamplingKernel::kTriangle:
      return 1.0 - x;
    case ResamplingKernel::kLanczos3:
    case ResamplingKernel::kLanczos5:
      return Sinc(x) * Sinc(x / a);
  }
  return 0.0;
}

ResamplingFilter::ResamplingFilter(ResamplingKernel kernel, double scale)
    : kernel_(kernel),
      scale_(scale > 0 && std::isfinite(scale) ? scale : 1.0),
      path_(BestVectorPath()) {}

VectorPath BestVectorPath() {
#if defined(__x86_64__)
  static const VectorPath best =
      __builtin_cpu_supports("avx2") ? VectorPath::kAvx2 : VectorPath::kSse2;
  return best;
#else
  return VectorPath::kPortable;
#endif
}

void ResamplingFilter::setVectorPath(VectorPath path) {
  const VectorPath best = BestVectorPath();
  path_ = static_cast<int>(path) <= static_cast<int>(best) ? path : best;
}

size_t ResamplingFilter::scratchBytes() const {
  size_t n = line_.capacity() + band_.capacity() + ring_.capacity() +
             ring_slot_ptrs_.capacity() * sizeof(void*);
  for (const Taps* t : {&horizontal_, &vertical_}) {
    n += (t->first.capacity() + t->count.capacity() + t->pairs.capacity() +
          t->window_first.capacity()) *
             sizeof(int32_t) +
         (t->weights.capacity() + t->window_weights.capacity()) * sizeof(int16_t);
  }
  return n;
}

const ResamplingFilter::Taps& ResamplingFilter::TapsFor(Taps& cache, int src_length,
                                                        int dst_length, double translate,
                                                        bool horizontal, int element) const {
  if (cache.src_length == src_length && cache.dst_length == dst_length &&
      cache.translate == translate && cache.element == element && cache.path == path_) {
    return cache;
  }
  const double widen = std::max(1.0, 1.0 / scale_);
  const double radius = KernelRadius(kernel_) * widen;
  const int stride = (static_cast<int>(std::ceil(2 * radius)) + 2 + 7) & ~7;
  cache.stride = stride;
  cache.first.assign(static_cast<size_t>(dst_length), 0);
  cache.count.assign(static_cast<size_t>(dst_length), 0);
  cache.weights.assign(static_cast<size_t>(dst_length) * static_cast<size_t>(stride), 0);
  cache.lo = dst_length;
  cache.hi = 0;
  int most = 0;
  std::vector<double> w(static_cast<size_t>(stride));
  for (int x = 0; x < dst_length; ++x) {
    double center = (x + 0.5 - translate) / scale_ - 0.5;
    if (center < -0.5 || center > src_length - 0.5) continue;  // background
    int lo = static_cast<int>(std::floor(center - radius)) + 1;
    int hi = static_cast<int>(std::ceil(center + radius)) - 1;
    int first = std::max(0, lo);
    int last = std::min(src_length - 1, hi);
    if (last < first) {
      first = last = std::clamp(static_cast<int>(std::lround(center)), 0, src_length - 1);
    }
    int n = last - first + 1;
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      double weight = KernelWeight(kernel_, (i - center) / widen);
      // Taps outside the picture repeat its edge.
      int j = std::clamp(i, first, last) - first;
      w[static_cast<size_t>(j)] += weight;
      sum += weight;
    }
    if (std::fabs(sum) < 1e-12) {
      w.assign(w.size(), 0.0);
      w[static_cast<size_t>(std::clamp(static_cast<int>(std::lround(center)) - first, 0, n - 1))] =
          1;
      sum = 1;
    }
    int16_t* q = &cache.weights[static_cast<size_t>(x) * static_cast<size_t>(stride)];
    int total = 0;
    int largest = 0;
    for (int k = 0; k < n; ++k) {
      q[k] = static_cast<int16_t>(std::lround(w[static_cast<size_t>(k)] / sum * kOne));
      total += q[k];
      if (q[k] > q[largest]) largest = k;
    }
    // The weights sum to exactly one, so flat areas stay exactly flat.
    q[largest] = static_cast<int16_t>(q[largest] + (kOne - total));
    cache.first[static_cast<size_t>(x)] = first;
    cache.count[static_cast<size_t>(x)] = n;
    // The picture's pixels are one run (the centre grows with x).
    cache.lo = std::min(cache.lo, x);
    cache.hi = x + 1;
    most = std::max(most, n);
  }
  if (cache.hi <= cache.lo) cache.lo = cache.hi = 0;

  cache.pairs.clear();
  cache.pair_stride = 0;
  cache.window_first.clear();
  cache.window_weights.clear();
  cache.window = 0;
  cache.most_pairs = 0;
  if (!horizontal) {
    // Pairs of weights for pairs of source rows (2m, 2m + 1), from the pair
    // holding the first tap; weights of rows outside the taps are 0.
    cache.pair_stride = stride / 2 + 2;
    cache.pairs.assign(static_cast<size_t>(dst_length) * static_cast<size_t>(cache.pair_stride), 0);
    for (int y = 0; y < dst_length; ++y) {
      const int n = cache.count[static_cast<size_t>(y)];
      if (n == 0) continue;
      const int first = cache.first[static_cast<size_t>(y)];
      const int16_t* q = &cache.weights[static_cast<size_t>(y) * static_cast<size_t>(stride)];
      int32_t* p = &cache.pairs[static_cast<size_t>(y) * static_cast<size_t>(cache.pair_stride)];
      const int m0 = first / 2;
      const int m1 = (first + n - 1) / 2;
      auto weight = [&](int row) -> uint32_t {
        return row >= first && row < first + n ? static_cast<uint16_t>(q[row - first]) : 0;
      };
      for (int m = m0; m <= m1; ++m) {
        p[m - m0] = static_cast<int32_t>(weight(2 * m) | (weight(2 * m + 1) << 16));
      }
      cache.most_pairs = std::max(cache.most_pairs, m1 - m0 + 1);
    }
  } else if (path_ != VectorPath::kPortable && most > 0) {
    // A window of whole registers per pixel; near the end of the row it
    // slides left to stay inside it, the weights moved along.
    const int lanes = path_ == VectorPath::kAvx2 ? 2 : 1;
    const int chunk = (element == 1 ? 16 : 8) * lanes;
    const int window = (most + chunk - 1) / chunk * chunk;
    if (src_length >= window) {
      cache.window = window;
      // Only the picture's pixels have windows (index x - lo).
      const size_t pixels = static_cast<size_t>(cache.hi - cache.lo);
      cache.window_first.assign(pixels, 0);
      cache.window_weights.assign(pixels * static_cast<size_t>(window), 0);
      for (int x = cache.lo; x < cache.hi; ++x) {
        const int first = cache.first[static_cast<size_t>(x)];
        const int from = std::min(first, src_length - window);
        const size_t i = static_cast<size_t>(x - cache.lo);
        cache.window_first[i] = from;
        const int16_t* q = &cache.weights[static_cast<size_t>(x) * static_cast<size_t>(stride)];
        int16_t* out = &cache.window_weights[i * static_cast<size_t>(window)];
        for (int k = 0; k < cache.count[static_cast<size_t>(x)]; ++k) {
          out[WindowIndex(first - from + k, element, lanes)] = q[k];
        }
      }
    }
  }
  cache.src_length = src_length;
  cache.dst_length = dst_length;
  cache.translate = translate;
  cache.element = element;
  cache.path = path_;
  return cache;
}

void ResamplingFilter::startVertical(const Taps& taps, const Plane& src) {
  const int elements = src.width * src.bytesPerElement;
  ring_block_ = 0;
  ring_next_ = -1;
#if defined(__x86_64__)
  if (path_ == VectorPath::kAvx2 && elements >= 32) {
    ring_block_ = 32;
  } else if (path_ != VectorPath::kPortable && elements >= 16) {
    ring_block_ = 16;
  }
#endif
  if (ring_block_ == 0 || taps.most_pairs == 0) return;
  // Each pair of source rows unpacked once, kept while destination rows
  // still need it.
  const size_t blocks = static_cast<size_t>((elements + ring_block_ - 1) / ring_block_);
  ring_slot_bytes_ = blocks * 4 * static_cast<size_t>(ring_block_);
  ring_slots_ = taps.most_pairs;
  ring_.resize(ring_slot_bytes_ * static_cast<size_t>(ring_slots_) + 32);
  ring_slot_ptrs_.resize(static_cast<size_t>(ring_slots_));
}

void ResamplingFilter::verticalRow(const Taps& taps, const Plane& src, int y, uint8_t* out) {
  const int n = taps.count[static_cast<size_t>(y)];
  const int first = taps.first[static_cast<size_t>(y)];
  const int elements = src.width * src.bytesPerElement;
  if (ring_block_ == 0) {
    const int16_t* w = &taps.weights[static_cast<size_t>(y) * static_cast<size_t>(taps.stride)];
    return VerticalPlain(src.row(first), src.rowBytes, w, n, out, 0, elements);
  }
#if defined(__x86_64__)
  const int m0 = first / 2;
  const int m1 = (first + n - 1) / 2;
  // Destination rows move down the source: pairs below m0 are done with.
  if (ring_next_ < 0 || m0 >= ring_next_ || m0 < ring_next_ - ring_slots_) ring_next_ = m0;
  uint8_t* ring = ring_.data() + (32 - reinterpret_cast<uintptr_t>(ring_.data()) % 32) % 32;
  for (; ring_next_ <= m1; ++ring_next_) {
    uint8_t* slot = ring + static_cast<size_t>(ring_next_ % ring_slots_) * ring_slot_bytes_;
    const uint8_t* a = src.row(2 * ring_next_);
    const uint8_t* b = 2 * ring_next_ + 1 < src.height ? src.row(2 * ring_next_ + 1) : nullptr;
    if (ring_block_ == 32) {
      UnpackPairAvx2(a, b, elements, reinterpret_cast<__m256i*>(slot));
    } else {
      UnpackPairSse2(a, b, elements, reinterpret_cast<__m128i*>(slot));
    }
  }
  // The next destination row will want the next pair or two: ask for their
  // bytes now, while this row's sums keep the processor busy (the source is
  // read from memory once, here; the pass waited on it).
  for (int r = 2 * ring_next_; r < std::min(src.height, 2 * ring_next_ + 4); ++r) {
    const char* p = reinterpret_cast<const char*>(src.row(r));
    for (int i = 0; i < elements; i += 64) _mm_prefetch(p + i, _MM_HINT_T0);
  }
  for (int m = m0; m <= m1; ++m) {
    ring_slot_ptrs_[static_cast<size_t>(m - m0)] =
        ring + static_cast<size_t>(m % ring_slots_) * ring_slot_bytes_;
  }
  const int32_t* pairs = &taps.pairs[static_cast<size_t>(y) * static_cast<size_t>(taps.pair_stride)];
  if (ring_block_ == 32) {
    VerticalPairsAvx2(ring_slot_ptrs_.data(), pairs, m1 - m0 + 1, out, elements);
  } else {
    VerticalPairsSse2(ring_slot_ptrs_.data(), pairs, m1 - m0 + 1, out, elements);
  }
#endif
}

namespace {

template <RangeMap M>
void HorizontalPicture(VectorPath path, const uint8_t* in, uint8_t* out, int element,
                       const int32_t* first, const int32_t* count, const int16_t* weights,
                       int stride, const int32_t* window_first, const int16_t* window_weights,
                       int window, int lo, int hi) {
#if defined(__x86_64__)
  const int group = element == 1 ? 8 : 4;
  if (window > 0 && hi - lo >= group && path != VectorPath::kPortable) {
    // The windows start at the picture's first pixel.
    out += element * lo;
    hi -= lo;
    lo = 0;
    if (path == VectorPath::kAvx2) {
      if (element == 2) {
        HorizontalChromaAvx2<M>(in, out, window_first, window_weights, window, lo, hi);
      } else if (window == 32) {
        HorizontalLumaAvx2<M, 1>(in, out, window_first, window_weights, window, lo, hi);
      } else {
        HorizontalLumaAvx2<M, 0>(in, out, window_first, window_weights, window, lo, hi);
      }
    } else if (element == 2) {
      HorizontalChromaSse2<M>(in, out, window_first, window_weights, window, lo, hi);
    } else {
      switch (window) {
        case 16:
          HorizontalLumaSse2<M, 1>(in, out, window_first, window_weights, window, lo, hi);
          break;
        case 32:
          HorizontalLumaSse2<M, 2>(in, out, window_first, window_weights, window, lo, hi);
          break;
        case 48:
          HorizontalLumaSse2<M, 3>(in, out, window_first, window_weights, window, lo, hi);
          break;
        default:
          HorizontalLumaSse2<M, 0>(in, out, window_first, window_weights, window, lo, hi);
      }
    }
    return;
  }
#else
  (void)path;
  (void)window_first;
  (void)window_weights;
  (void)window;
#endif
  HorizontalPlain<M>(in, out, element, first, count, weights, stride, lo, hi);
}

}  // namespace

void ResamplingFilter::horizontalRow(const Taps& taps, const uint8_t* in, uint8_t* out,
                                     int element, RangeMap map,
                                     const uint8_t background[2]) const {
  FillElements(out, 0, taps.lo, element, background);
  FillElements(out, taps.hi, taps.dst_length, element, background);
  auto picture = [&](auto run) {
    run(path_, in, out, element, taps.first.data(), taps.count.data(), taps.weights.data(),
        taps.stride, taps.window_first.data(), taps.window_weights.data(), taps.window, taps.lo,
        taps.hi);
  };
  switch (map) {
    case RangeMap::kNone:
      picture(HorizontalPicture<RangeMap::kNone>);
      break;
    case RangeMap::kLumaToVideo:
      picture(HorizontalPicture<RangeMap::kLumaToVideo>);
      break;
    case RangeMap::kChromaToVideo:
      picture(HorizontalPicture<RangeMap::kChromaToVideo>);
      break;
  }
}

bool ResamplingFilter::shearHorizontal(const Plane& src, const Plane& dst, double translate,
                                       const uint8_t background[2]) {
  if (!src.valid() || !dst.valid() || src.height != dst.height ||
      src.bytesPerElement != dst.bytesPerElement) {
    return false;
  }
  const Taps& taps =
      TapsFor(horizontal_, src.width, dst.width, translate, true, src.bytesPerElement);
  for (int y = 0; y < src.height; ++y) {
    horizontalRow(taps, src.row(y), dst.row(y), src.bytesPerElement, RangeMap::kNone, background);
  }
  return true;
}

bool ResamplingFilter::shearVertical(const Plane& src, const Plane& dst, double translate,
                                     const uint8_t background[2]) {
  if (!src.valid() || !dst.valid() || src.width != dst.width ||
      src.bytesPerElement != dst.bytesPerElement) {
    return false;
  }
  const Taps& taps = TapsFor(vertical_, src.height, dst.height, translate, false, 1);
  startVertical(taps, src);
  for (int y = 0; y < dst.height; ++y) {
    if (taps.count[static_cast<size_t>(y)] == 0) {
      FillElements(dst.row(y), 0, dst.width, dst.bytesPerElement, background);
    } else {
      verticalRow(taps, src, y, dst.row(y));
    }
  }
  return true;
}

bool ResamplingFilter::resample(const Plane& src, const Plane& dst, double translateX,
                                double translateY, const uint8_t background[2], RangeMap map,
                                std::optional<Rotation> turn) {
  if (!src.valid() || !dst.valid() || src.bytesPerElement != dst.bytesPerElement) return false;
  const int element = src.bytesPerElement;
  const bool quarter = turn && *turn != Rotation::k180;
  const int a = quarter ? dst.height : dst.width;  // scaled width
  const int b = quarter ? dst.width : dst.height;  // scaled height
  const Taps& vt = TapsFor(vertical_, src.height, b, translateY, false, 1);
  const Taps& ht = TapsFor(horizontal_, src.width, a, translateX, true, element);
  startVertical(vt, src);
  const uint8_t mapped[2] = {MapSample(map, background[0]), MapSample(map, background[1])};
  const size_t out_bytes = static_cast<size_t>(a) * static_cast<size_t>(element);
  line_.resize(static_cast<size_t>(src.width) * static_cast<size_t>(element));
  // Turned rows wait in a band of this many rows, then go out in one turn.
  constexpr int kBand = 64;
  Plane band{nullptr, a, 0, static_cast<ptrdiff_t>(out_bytes), element};
  if (turn) {
    band_.resize(out_bytes * static_cast<size_t>(std::min(kBand, b)));
    band.data = band_.data();
  }
  for (int y = 0; y < b; ++y) {
    uint8_t* out = turn ? band.row(y % kBand) : dst.row(y);
    if (vt.count[static_cast<size_t>(y)] == 0) {
      // A background row stays background through the second pass.
      FillElements(out, 0, a, element, mapped);
    } else {
      verticalRow(vt, src, y, line_.data());
      horizontalRow(ht, line_.data(), out, element, map, mapped);
    }
    if (turn && (y % kBand == kBand - 1 || y == b - 1)) {
      const int y0 = y - y % kBand;
      band.height = y - y0 + 1;
      Plane part = dst;
      switch (*turn) {
        case Rotation::k90Clockwise:
          part.data = dst.row(0) + static_cast<ptrdiff_t>(b - y0 - band.height) * element;
          part.width = band.height;
          break;
        case Rotation::k90CounterClockwise:
          part.data = dst.row(0) + static_cast<ptrdiff_t>(y0) * element;
          part.width = band.height;
          break;
        case Rotation::k180:
          part.data = dst.row(b - y0 - band.height);
          part.height = band.height;
          break;
      }
      if (!RotatePlane(band, part, *turn)) return false;
    }
  }
  return true;
}

}  // namespace platform::video
