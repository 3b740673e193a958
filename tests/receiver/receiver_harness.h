#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Runs the stand-in receiver (tests/receiver/receiver.py, Debian's python3)
// as a child process for one test: it listens on a free port, presents a
// fresh short-lived TLS certificate, answers device authentication with a
// chain to the project's test authority (the build's default anchors) and
// speaks the control plane, with the faults a test asks for. Its media plane
// (RTP/RTCP on one UDP port) reassembles, decrypts and writes the streams a
// test or an accepted remote-display OFFER configures, and answers with RTCP
// feedback (see tests/receiver/README.md for its summary and faults).
//
// Owned by the test; destroying it stops the receiver (also when the test
// failed or threw). The receiver also stops by itself when this process dies
// (parent-death signal and the end of its control input), so no receiver
// outlives a crashed test. Not thread-safe: one thread drives it.
namespace beamtide::testing {

// One stream of the media plane, configured by the test itself (without an
// OFFER, which configures the streams it offers).
struct MediaStream {
  std::string kind;           // "audio" or "video"
  uint32_t ssrc = 0;          // the sender's SSRC of the stream
  uint32_t receiverSsrc = 0;  // the receiver's SSRC in its RTCP about it
  int payloadType = -1;       // -1: 96 for video, 127 for audio
  // Both 16 bytes, or both empty (the frames are then taken as they come).
  std::vector<uint8_t> aesKey;
  std::vector<uint8_t> aesIvMask;
  int rate = 0;  // RTP clock rate; 0: 90000 for video, 48000 for audio
  int targetDelayMs = 100;  // the target delay its feedback carries

  // A stream of `kind` with the given SSRCs and the rest as above.
  static MediaStream of(const std::string& kind, uint32_t ssrc, uint32_t receiverSsrc);
  nlohmann::json toJson() const;
};

struct ReceiverOptions {
  // Each is one --fault option: "NAME", "NAME=VALUE" or
  // "NAME=VALUE,KEY=VALUE"; `receiver.py --list-faults` lists them.
  std::vector<std::string> faults;
  // A JSON scenario (settings and faults), written to a file and passed as
  // --scenario; empty for none.
  std::string scenarioJson;
  // Further command-line options, e.g. {"--ping-interval", "1"}.
  std::vector<std::string> extraArguments;
  // Address to listen on; an address inside a test network namespace needs
  // `commandPrefix` to run the receiver there.
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port
  // Put before the interpreter, e.g. {"nsenter", "--net=/proc/PID/ns/net"}.
  std::vector<std::string> commandPrefix;
  // From the start to "listening": loading the interpreter, the TLS and
  // device keys and (with --advertise) announcing the service take about a
  // second here, ten and more on two cores busy with a sanitizer build's
  // tests. A receiver that started reports it at once; this only bounds one
  // that hangs.
  std::chrono::milliseconds startTimeout{60000};
  // Media streams known from the start.
  std::vector<MediaStream> streams;
  uint16_t mediaPort = 0;  // UDP port of the media plane; 0: a free port
};

// One record of the record log, received or sent by the receiver.
struct ReceivedRecord {
  int connection = 0;  // 1 for the first TLS connection, and so on
  int protocolVersion = 0;
  std::string sourceId;
  std::string destinationId;
  std::string protocolNamespace;
  int payloadType = 0;  // 0 text, 1 binary
  std::optional<std::string> payloadUtf8;
  std::optional<std::vector<uint8_t>> payloadBinary;

  // The text payload as JSON; null when absent or not JSON.
  nlohmann::json json() const;
  // The JSON "type" of the text payload; empty when there is none.
  std::string type() const;
};

class ReceiverHarness {
 public:
  // The default bound of the waits below and of a control command's answer.
  // A wait ends as soon as what it waits for holds; the bound only ends one
  // that never will, and is generous: the tests run under the sanitizers,
  // also on two busy cores, beside a Python receiver sharing them.
  static constexpr std::chrono::milliseconds kWaitLimit{30000};

  // Starts the receiver and waits until it listens. nullptr when it could
  // not start; `error` then says why.
  static std::unique_ptr<ReceiverHarness> start(const ReceiverOptions& options = {},
                                                std::string* error = nullptr);
  ~ReceiverHarness();
  ReceiverHarness(const ReceiverHarness&) = delete;
  ReceiverHarness& operator=(const ReceiverHarness&) = delete;

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // The JSON-lines record log (one object a line; see tests/receiver/recordlog.py).
  const std::string& recordLogPath() const { return record_log_; }
  // The anchor PEM files the receiver's chains lead to (the committed pair).
  static std::string anchorPath(int n);
  static std::string sourceDir();

  // Every record received so far, in order. The receiver writes a record
  // before it answers it, so once a reply has arrived its request is here.
  std::vector<ReceivedRecord> records() const;
  // Every record the receiver sent so far (a framing fault may have cut or
  // surrounded its bytes on the wire).
  std::vector<ReceivedRecord> sentRecords() const;
  // Every log line (records, undecodable bodies, connection events).
  std::vector<nlohmann::json> logLines() const;
  // Polls the log until `predicate` holds for some record (true) or the
  // time runs out (false). For what arrives without a reply to wait for.
  bool waitForRecord(const std::function<bool(const ReceivedRecord&)>& predicate,
                     std::chrono::milliseconds timeout = kWaitLimit) const;
  // The same for any log line, e.g. a connection event
  // ({"kind": "event", "event": "close", "conn": 1, "detail": ...}).
  bool waitForLogLine(const std::function<bool(const nlohmann::json&)>& predicate,
                      std::chrono::milliseconds timeout = kWaitLimit) const;

  // One control command ({"op": ...}, see receiver.py); the answer, or
  // {"ok": false, "error": ...} when the receiver did not answer within
  // kWaitLimit.
  nlohmann::json command(const nlohmann::json& command);
  // Shorthands for the commands.
  bool dropConnections();
  bool refuseConnections(double seconds);
  bool pushStatus();
  bool ping();
  bool vanishApplication();
  bool setFault(const std::string& name, const nlohmann::json& params = nlohmann::json::object());
  bool clearFault(const std::string& name);

  // --- the media plane ---
  // The UDP port of RTP and RTCP (on host()).
  uint16_t mediaPort() const { return media_port_; }
  // Where the received streams are written (video.h264, audio.aac, ...;
  // summary.json once the receiver stopped). Removed with the harness.
  const std::string& mediaDir() const { return media_dir_; }
  // The media plane's state: {"ok", "port", "peer", "streams": [...], ...};
  // each stream: "kind", "ssrc", "receiver_ssrc", "output" (its file),
  // "frames_complete", "frames_decrypted", "frames_written", "nacks_sent",
  // "packets_nacked", "retransmissions_seen", "duplicates", "acks_sent",
  // "last_ack_frame_id", "first_frame_time", "last_frame_time" and "frames"
  // ({"id", "rtp_timestamp", "key_frame", "size", "first_packet",
  // "complete"}, the times in seconds of CLOCK_MONOTONIC, the clock of
  // std::chrono::steady_clock). The files are flushed first. Without
  // `frames`, the per-frame lists are left out (cheaper for polling).
  nlohmann::json mediaSummary(bool frames = true);
  // The newest stream of `kind` in the summary; null when there is none.
  nlohmann::json mediaStream(const std::string& kind, bool frames = true);
  // The file the newest stream of `kind` is written to; empty when none.
  std::string mediaOutputPath(const std::string& kind);
  // Replaces the media plane's streams (and forgets the sender's address).
  bool configureMedia(const std::vector<MediaStream>& streams);
  // Polls the summary until `predicate` holds for the newest stream of
  // `kind` (true) or the time runs out (false); the predicate sees the
  // stream without its "frames".
  bool waitForMedia(const std::string& kind,
                    const std::function<bool(const nlohmann::json& stream)>& predicate,
                    std::chrono::milliseconds timeout = kWaitLimit);
  // The receiver vanishes at once: listener and TLS connections (RST), the
  // media socket and advertising end; this harness can still command it.
  bool powerOff();
  // How the next OFFER is answered: "ok", "reject", "reject-no-error",
  // "port-zero", "port-out-of-range", "count-mismatch", "video-only",
  // "audio-only", "silent", "not-json", "wrong-type", "wrong-seqnum".
  bool setAnswerMode(const std::string& mode);

  // Stops the receiver (SIGTERM, then SIGKILL after kWaitLimit); true when
  // it exited cleanly. Idempotent; the destructor calls it.
  bool stop();

 private:
  ReceiverHarness() = default;
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  std::vector<ReceivedRecord> recordsOfKind(const std::string& kind) const;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string stdout_buffer_;
  std::string host_;
  uint16_t port_ = 0;
  uint16_t media_port_ = 0;
  std::string media_dir_;
  std::string dir_;
  std::string record_log_;
};

}  // namespace beamtide::testing
