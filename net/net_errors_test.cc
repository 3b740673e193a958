/*
 * Checks MapSystemError against a table of errno values and the net errors they must become. One
 * loop runs the table, so a new mapping needs just a new row. The rows cover success, both names
 * for a call that would block, and values that fall back to ERR_FAILED.
 */
#include "net/net_errors.h"

#include <cerrno>

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(MapSystemErrorTest, Table) {
  struct Case {
    const char* name;
    int os_error;
    Error expected;
  };
  // EDOM is a real errno and 100000 is far beyond the range, yet both expect ERR_FAILED, so an
  // unexpected value must still come out as an error.
  const Case cases[] = {
      {"success", 0, OK},
      {"would block", EWOULDBLOCK, ERR_IO_PENDING},
      {"again", EAGAIN, ERR_IO_PENDING},
      {"cancelled", ECANCELED, ERR_ABORTED},
      {"invalid", EINVAL, ERR_INVALID_ARGUMENT},
      {"bad descriptor", EBADF, ERR_INVALID_HANDLE},
      {"not supported", ENOTSUP, ERR_NOT_IMPLEMENTED},
      {"operation not supported (same value)", EOPNOTSUPP, ERR_NOT_IMPLEMENTED},
      {"deadlock (same value as EDEADLOCK)", EDEADLOCK, ERR_INSUFFICIENT_RESOURCES},
      {"too many files", EMFILE, ERR_INSUFFICIENT_RESOURCES},
      {"no buffers", ENOBUFS, ERR_OUT_OF_MEMORY},
      {"not connected", ENOTCONN, ERR_SOCKET_NOT_CONNECTED},
      {"already connected", EISCONN, ERR_SOCKET_IS_CONNECTED},
      {"broken pipe", EPIPE, ERR_CONNECTION_RESET},
      {"refused", ECONNREFUSED, ERR_CONNECTION_REFUSED},
      {"aborted", ECONNABORTED, ERR_CONNECTION_ABORTED},
      {"network down", ENETDOWN, ERR_INTERNET_DISCONNECTED},
      {"address not available", EADDRNOTAVAIL, ERR_ADDRESS_INVALID},
      {"host unreachable", EHOSTUNREACH, ERR_ADDRESS_UNREACHABLE},
      {"message too big", EMSGSIZE, ERR_MSG_TOO_BIG},
      {"address in use", EADDRINUSE, ERR_ADDRESS_IN_USE},
      {"disk quota", EDQUOT, ERR_FILE_NO_SPACE},
      {"unknown", EDOM, ERR_FAILED},
      {"far out of range", 100000, ERR_FAILED},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; EXPECT_EQ lets the later rows still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, MapSystemError(c.os_error));
  }
}

}  // namespace
}  // namespace net
