/*
 * Turns event numbers into their enumerator names, returned as string literals that the caller
 * must not free.
 */
#include "media/cast/logging/logging_defines.h"

namespace media {
namespace cast {

const char* CastLoggingToString(CastLoggingEvent event) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when an event is added.
  switch (event) {
    case UNKNOWN:
      return "UNKNOWN";
    case FRAME_CAPTURE_BEGIN:
      return "FRAME_CAPTURE_BEGIN";
    case FRAME_CAPTURE_END:
      return "FRAME_CAPTURE_END";
    case FRAME_ENCODED:
      return "FRAME_ENCODED";
    case FRAME_ACK_RECEIVED:
      return "FRAME_ACK_RECEIVED";
    case FRAME_ACK_SENT:
      return "FRAME_ACK_SENT";
    case FRAME_DECODED:
      return "FRAME_DECODED";
    case FRAME_PLAYOUT:
      return "FRAME_PLAYOUT";
    case PACKET_SENT_TO_NETWORK:
      return "PACKET_SENT_TO_NETWORK";
    case PACKET_RETRANSMITTED:
      return "PACKET_RETRANSMITTED";
    case PACKET_RTX_REJECTED:
      return "PACKET_RTX_REJECTED";
    case PACKET_RECEIVED:
      return "PACKET_RECEIVED";
  }
  // Reached by a number cast from outside the enum, such as 12; the result is never null.
  return "";
}

}  // namespace cast
}  // namespace media
