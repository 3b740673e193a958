// Network result codes: 0 or a byte count for success, negative for errors;
// ERR_IO_PENDING means the operation's callback brings the result later.
#ifndef NET_NET_ERRORS_H_
#define NET_NET_ERRORS_H_

namespace net {

enum Error {
  OK = 0,
  ERR_IO_PENDING = -1,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_INVALID_HANDLE = -5,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_FILE_TOO_BIG = -8,
  ERR_ACCESS_DENIED = -10,
  ERR_NOT_IMPLEMENTED = -11,
  ERR_INSUFFICIENT_RESOURCES = -12,
  ERR_OUT_OF_MEMORY = -13,
  ERR_SOCKET_NOT_CONNECTED = -15,
  ERR_FILE_EXISTS = -16,
  ERR_FILE_PATH_TOO_LONG = -17,
  ERR_FILE_NO_SPACE = -18,
  ERR_SOCKET_IS_CONNECTED = -23,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_ABORTED = -103,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_ADDRESS_INVALID = -108,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_MSG_TOO_BIG = -142,
  ERR_ADDRESS_IN_USE = -147,
};

// Maps an errno to a result code; an errno it does not know becomes
// ERR_FAILED with a warning.
Error MapSystemError(int os_error);

}  // namespace net

#endif  // NET_NET_ERRORS_H_
