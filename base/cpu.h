#ifndef BASE_CPU_H_
#define BASE_CPU_H_

#include <string>

namespace base {

// Processor identification. Nothing is probed: every number is 0, every
// feature flag false, the vendor "unknown" and the brand empty.
class CPU {
 public:
  CPU() = default;

  const std::string& vendor_name() const { return cpu_vendor_; }
  int signature() const { return 0; }
  int stepping() const { return 0; }
  int model() const { return 0; }
  int family() const { return 0; }
  int type() const { return 0; }
  int extended_model() const { return 0; }
  int extended_family() const { return 0; }
  bool has_mmx() const { return false; }
  bool has_sse() const { return false; }
  bool has_sse2() const { return false; }
  bool has_sse3() const { return false; }
  bool has_ssse3() const { return false; }
  bool has_sse41() const { return false; }
  bool has_sse42() const { return false; }
  bool has_avx() const { return false; }
  bool has_aesni() const { return false; }
  bool has_non_stop_time_stamp_counter() const { return false; }
  const std::string& cpu_brand() const { return cpu_brand_; }

 private:
  std::string cpu_vendor_ = "unknown";
  std::string cpu_brand_;
};

}  // namespace base

#endif  // BASE_CPU_H_
