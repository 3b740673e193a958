#include "net/io_buffer.h"

namespace net {

IOBuffer::IOBuffer(size_t size) : data_(new char[size]()) {}
IOBuffer::IOBuffer(char* data) : data_(data) {}
IOBuffer::~IOBuffer() { delete[] data_; }

WrappedIOBuffer::WrappedIOBuffer(const char* data) : IOBuffer(const_cast<char*>(data)) {}
// The bytes are not ours: clear the pointer before the base class frees it.
WrappedIOBuffer::~WrappedIOBuffer() { data_ = nullptr; }

}  // namespace net
