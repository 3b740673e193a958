// Frequency (by zero crossings) and RMS level of a mono float signal, for
// tests that check a decoded tone.
#ifndef MEDIA_CAST_TEST_TONE_ANALYSIS_H_
#define MEDIA_CAST_TEST_TONE_ANALYSIS_H_

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace media {
namespace cast {
namespace test {

struct Tone {
  double frequency = 0;
  double rms = 0;
};

inline Tone MeasureTone(const std::vector<float>& s, double rate) {
  Tone tone;
  if (s.size() < 2) return tone;
  int crossings = 0;
  double sum = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    sum += double(s[i]) * s[i];
  }
  tone.frequency = crossings / 2.0 / (s.size() / rate);
  tone.rms = std::sqrt(sum / s.size());
  return tone;
}

// Samples of a raw little-endian float file.
inline std::vector<float> ReadFloats(const std::string& path) {
  std::vector<float> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  float v;
  while (fread(&v, sizeof v, 1, f) == 1) out.push_back(v);
  fclose(f);
  return out;
}

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_TEST_TONE_ANALYSIS_H_
