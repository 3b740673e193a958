#pragma once

#include <cstdint>
#include <map>
#include <string>

class LYRRemoteDisplaySession;

// One medium's statistics at the end of a statistics window: each of the 20
// stat names (CastEventSubscriber::kStatNames) with its value (0 when the
// window collected none), and each of the 8 histogram names with its
// non-empty buckets and their counts.
struct LYRAudioVideoStatsReport {
  std::map<std::string, double> stats;
  std::map<std::string, std::map<std::string, int64_t>> histograms;
};

// Watches what the streaming sender of a session does: one call per frame
// and packet event, and a report per medium at the end of a statistics
// window. Every method is optional; all are called on the main thread, in
// the order in which the session's IO thread saw the events. Media types are
// the cast event media types (0 audio, 1 video); sender times are host-clock
// seconds, receiver times runtime-clock seconds. The session holds the
// delegate weakly.
class LYRRemoteDisplaySessionFerriteEventDelegate {
 public:
  virtual ~LYRRemoteDisplaySessionFerriteEventDelegate() = default;

  virtual void didBeginFrameCapture(LYRRemoteDisplaySession& session, int mediaType,
                                    double senderTimestamp) {
    (void)session, (void)mediaType, (void)senderTimestamp;
  }
  virtual void didEndFrameCapture(LYRRemoteDisplaySession& session, int mediaType,
                                  double senderTimestamp, int width, int height) {
    (void)session, (void)mediaType, (void)senderTimestamp, (void)width, (void)height;
  }
  virtual void didEncodeFrame(LYRRemoteDisplaySession& session, int mediaType,
                              double senderTimestamp, uint32_t rtpTimestamp, uint32_t frameId,
                              bool isKeyFrame, int targetBitrate, uint64_t sizeInBytes) {
    (void)session, (void)mediaType, (void)senderTimestamp, (void)rtpTimestamp, (void)frameId,
        (void)isKeyFrame, (void)targetBitrate, (void)sizeInBytes;
  }
  virtual void didReceiveFrameAck(LYRRemoteDisplaySession& session, int mediaType,
                                  double senderTimestamp, uint32_t rtpTimestamp,
                                  uint32_t frameId) {
    (void)session, (void)mediaType, (void)senderTimestamp, (void)rtpTimestamp, (void)frameId;
  }
  virtual void didSendFrameAck(LYRRemoteDisplaySession& session, int mediaType,
                               double receiverTimestamp, uint32_t rtpTimestamp) {
    (void)session, (void)mediaType, (void)receiverTimestamp, (void)rtpTimestamp;
  }
  virtual void didDecodeFrame(LYRRemoteDisplaySession& session, int mediaType,
                              double receiverTimestamp, uint32_t rtpTimestamp) {
    (void)session, (void)mediaType, (void)receiverTimestamp, (void)rtpTimestamp;
  }
  virtual void didPlayoutFrame(LYRRemoteDisplaySession& session, int mediaType,
                               double receiverTimestamp, uint32_t rtpTimestamp,
                               double delayInSeconds) {
    (void)session, (void)mediaType, (void)receiverTimestamp, (void)rtpTimestamp,
        (void)delayInSeconds;
  }
  virtual void didSendPacketToNetwork(LYRRemoteDisplaySession& session, int mediaType,
                                      double senderTimestamp, uint32_t rtpTimestamp,
                                      uint16_t packetId, uint16_t maxPacketId) {
    (void)session, (void)mediaType, (void)senderTimestamp, (void)rtpTimestamp, (void)packetId,
        (void)maxPacketId;
  }
  virtual void didRetransmitPacket(LYRRemoteDisplaySession& session, int mediaType,
                                   double senderTimestamp, uint32_t rtpTimestamp,
                                   uint16_t packetId, uint16_t maxPacketId) {
    (void)session, (void)mediaType, (void)senderTimestamp, (void)rtpTimestamp, (void)packetId,
        (void)maxPacketId;
  }
  virtual void didRejectPacketRetransmission(LYRRemoteDisplaySession& session, int mediaType,
                                             double senderTimestamp, uint32_t rtpTimestamp,
                                             uint16_t packetId, uint16_t maxPacketId) {
    (void)session, (void)mediaType, (void)senderTimestamp, (void)rtpTimestamp, (void)packetId,
        (void)maxPacketId;
  }
  virtual void didReceivePacket(LYRRemoteDisplaySession& session, int mediaType,
                                double receiverTimestamp, uint32_t rtpTimestamp) {
    (void)session, (void)mediaType, (void)receiverTimestamp, (void)rtpTimestamp;
  }
  virtual void didEndAudioVideoStatsLogging(LYRRemoteDisplaySession& session,
                                            const LYRAudioVideoStatsReport& audioStats,
                                            const LYRAudioVideoStatsReport& videoStats) {
    (void)session, (void)audioStats, (void)videoStats;
  }
};
