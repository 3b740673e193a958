// The RTP and cast header parser on arbitrary datagrams: never reads past
// the end, and what it accepts is self-consistent.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "media/cast/net/rtp/rtp_parser.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::cast::RtpCastHeader header;
  uint32_t ssrc = 0;
  const bool has_ssrc = media::cast::RtpParser::ParseSsrc(data, size, &ssrc);
  Require(has_ssrc == (size >= 12));
  if (media::cast::RtpParser::ParsePacket(data, size, &header)) {
    Require(has_ssrc && header.sender_ssrc == ssrc);
    Require(header.header_length >= 19 && header.header_length <= size);
    Require(header.packet_id <= header.max_packet_id);
  }
  return 0;
}
