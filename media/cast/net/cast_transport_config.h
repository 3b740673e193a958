// The values the transport and the frame senders exchange: per-stream RTP
// settings, encoded frames, the transport's status codes and the shared
// packet holder.
#ifndef MEDIA_CAST_NET_CAST_TRANSPORT_CONFIG_H_
#define MEDIA_CAST_NET_CAST_TRANSPORT_CONFIG_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/time/time.h"

namespace media {
namespace cast {

// One stream's settings, given to InitializeAudio / InitializeVideo.
struct CastTransportRtpConfig {
  CastTransportRtpConfig();
  ~CastTransportRtpConfig();

  uint32_t ssrc;           // SSRC of the stream this sender sends
  uint32_t feedback_ssrc;  // SSRC the receiver uses for its RTCP about it
  int rtp_payload_type;
  // 16 raw bytes each, or both empty for an unencrypted stream.
  std::string aes_key;
  std::string aes_iv_mask;
  // The most the stream may take on the wire, in bits per second (its
  // packets with their headers, in any one-second window from one second
  // after its first packet); 0: no limit. Only video has one.
  int max_bitrate = 0;
};

// One encoded frame as the frame senders hand it over.
struct EncodedFrame {
  // Only kKey is looked at by the transport: every audio frame and every
  // video key frame carries it.
  enum Dependency {
    kUnknownDependency = 0,
    kDependent = 1,
    kIndependent = 2,
    kKey = 3,
  };

  EncodedFrame();
  virtual ~EncodedFrame();

  // Copies everything but the data into `dest`, including the new playout
  // delay: an encrypted frame is rebuilt through this copy, and it must keep
  // announcing the delay the sender asked for.
  void CopyMetadataTo(EncodedFrame* dest) const;

  int dependency;
  uint32_t frame_id;
  uint32_t referenced_frame_id;  // a key frame references itself
  uint32_t rtp_timestamp;
  // Capture/reference time; also the first element of every packet key.
  base::TimeTicks reference_time;
  uint16_t new_playout_delay_ms;  // 0 = nothing to announce
  std::string data;
};

enum CastTransportStatus {
  TRANSPORT_AUDIO_UNINITIALIZED = 0,
  TRANSPORT_VIDEO_UNINITIALIZED = 1,
  TRANSPORT_AUDIO_INITIALIZED = 2,
  TRANSPORT_VIDEO_INITIALIZED = 3,
  TRANSPORT_SOCKET_ERROR = 5,
};

// One datagram, shared by the packet storage, the pacer's queues and the
// socket; changed in place only while nothing else holds it.
using Packet = std::vector<uint8_t>;
using PacketRef = scoped_refptr<base::RefCountedData<Packet>>;
using PacketList = std::vector<PacketRef>;

// Takes an incoming datagram; false when it was not valid.
using PacketReceiverCallback = base::Callback<bool(scoped_ptr<Packet>)>;
using CastTransportStatusCallback = base::Callback<void(CastTransportStatus)>;

// The socket side of the pacer. SendPacket takes the packet; false means the
// socket is blocked: nothing more should be sent until `cb` runs.
class PacketSender {
 public:
  virtual ~PacketSender() {}
  virtual bool SendPacket(PacketRef packet, const base::Closure& cb) = 0;
  // Bytes handed to the socket so far.
  virtual int64_t GetBytesSent() = 0;
  // The packets handed over between these two may leave together at the end
  // (one system call for a burst). Inside, SendPacket may answer true for a
  // packet that has not left yet; EndBurst answers for all of them like
  // SendPacket: false means blocked, and `cb` runs once the socket takes
  // packets again.
  virtual void BeginBurst() {}
  virtual bool EndBurst(const base::Closure& cb) {
    (void)cb;
    return true;
  }
};

inline PacketRef MakePacketRef(Packet bytes) {
  PacketRef ref(new base::RefCountedData<Packet>());
  ref->data = std::move(bytes);
  return ref;
}

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_CAST_TRANSPORT_CONFIG_H_
