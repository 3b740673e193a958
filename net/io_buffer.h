// Byte buffers handed to socket operations. Counted, so a pending operation
// keeps its buffer alive; any thread may drop the last reference.
#ifndef NET_IO_BUFFER_H_
#define NET_IO_BUFFER_H_

#include <cstddef>

#include "base/memory/ref_counted.h"

namespace net {

class IOBuffer : public base::RefCountedThreadSafe<IOBuffer> {
 public:
  explicit IOBuffer(size_t size);  // zero-filled

  char* data() const { return data_; }

 protected:
  friend class base::RefCountedThreadSafe<IOBuffer>;
  // For buffers that do not own their bytes.
  explicit IOBuffer(char* data);
  virtual ~IOBuffer();

  char* data_;
};

// Points at bytes it does not own; the owner keeps them alive for as long
// as the buffer is in use.
class WrappedIOBuffer : public IOBuffer {
 public:
  explicit WrappedIOBuffer(const char* data);

 protected:
  ~WrappedIOBuffer() override;
};

}  // namespace net

#endif  // NET_IO_BUFFER_H_
