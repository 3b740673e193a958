// IP literal parsing and printing with the URL host rules: IPv4 parts in
// decimal, octal (leading 0) or hexadecimal (0x), fewer than four parts with
// the last filling the remaining bytes, one trailing dot; IPv6 with one "::"
// and an embedded IPv4 tail; printing with the longest zero run contracted.
// Stateless; any thread.
#ifndef NET_URL_CANON_IP_H_
#define NET_URL_CANON_IP_H_

#include <cstdint>
#include <string>

namespace url {

// A range of a text; (0, -1) is the invalid component.
struct Component {
  Component() : begin(0), len(-1) {}
  Component(int b, int l) : begin(b), len(l) {}
  int end() const { return begin + len; }
  bool is_valid() const { return len != -1; }
  bool is_nonempty() const { return len > 0; }
  void reset() { *this = Component(); }

  int begin;
  int len;
};

// A growable output of characters over a buffer that a subclass provides.
template <typename T>
class CanonOutputT {
 public:
  CanonOutputT() = default;
  virtual ~CanonOutputT() = default;
  CanonOutputT(const CanonOutputT&) = delete;
  CanonOutputT& operator=(const CanonOutputT&) = delete;

  // Makes the buffer `sz` long and takes its new address.
  virtual void Resize(int sz) = 0;

  int length() const { return cur_len_; }
  const T* data() const { return buffer_; }

  // Doubles the buffer when full (32 for an empty one); a character that
  // would need a buffer above 1 GiB is not added.
  void push_back(T ch) {
    if (cur_len_ >= buffer_len_) {
      if (buffer_len_ > 0x3FFFFFFF) return;
      Resize(buffer_len_ == 0 ? 32 : buffer_len_ * 2);
      if (cur_len_ >= buffer_len_) return;
    }
    buffer_[cur_len_++] = ch;
  }

 protected:
  T* buffer_ = nullptr;
  int buffer_len_ = 0;
  int cur_len_ = 0;
};

using CanonOutput = CanonOutputT<char>;

// Writes into a caller's string: starts after what the string holds, uses
// its whole capacity as the buffer, and Complete() cuts it to what was
// written.
class StdStringCanonOutput : public CanonOutput {
 public:
  explicit StdStringCanonOutput(std::string* str);
  ~StdStringCanonOutput() override;

  void Complete();
  void Resize(int sz) override;

 private:
  std::string* str_;
};

// The result of IPv4AddressToNumber.
enum IPv4Family {
  IPV4_NEUTRAL = 0,  // not an IPv4 address
  IPV4_BROKEN = 1,   // looks like one but is invalid (a part too big)
  IPV4_OK = 2,
};

// Splits `host` of `spec` at its dots into up to four components; unused ones
// become invalid. False when it cannot be an IPv4 address.
bool FindIPv4Components(const char* spec, const Component& host, Component components[4]);

IPv4Family IPv4AddressToNumber(const char* spec, const Component& host, unsigned char address[4],
                               int* num_ipv4_components);

// `host` must be bracketed ("[...]").
bool IPv6AddressToNumber(const char* spec, const Component& host, unsigned char address[16]);

void AppendIPv4Address(const unsigned char address[4], CanonOutput* output);
void AppendIPv6Address(const unsigned char address[16], CanonOutput* output);

// Prints `value` in radix 10 or 16 into `buffer` of `size_in_chars`; 0, or 22
// for another radix or when it does not fit with its terminator.
int _itoa_s(int value, char* buffer, size_t size_in_chars, int radix);

}  // namespace url

#endif  // NET_URL_CANON_IP_H_
