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
// speaks the control plane, with the faults a test asks for.
//
// Owned by the test; destroying it stops the receiver (also when the test
// failed or threw). The receiver also stops by itself when this process dies
// (parent-death signal and the end of its control input), so no receiver
// outlives a crashed test. Not thread-safe: one thread drives it.
namespace beamtide::testing {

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
  std::chrono::milliseconds startTimeout{10000};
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
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // The same for any log line, e.g. a connection event
  // ({"kind": "event", "event": "close", "conn": 1, "detail": ...}).
  bool waitForLogLine(const std::function<bool(const nlohmann::json&)>& predicate,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

  // One control command ({"op": ...}, see receiver.py); the answer, or
  // {"ok": false, "error": ...} when the receiver did not answer in time.
  nlohmann::json command(const nlohmann::json& command);
  // Shorthands for the commands.
  bool dropConnections();
  bool refuseConnections(double seconds);
  bool pushStatus();
  bool ping();
  bool vanishApplication();
  bool setFault(const std::string& name, const nlohmann::json& params = nlohmann::json::object());
  bool clearFault(const std::string& name);

  // Stops the receiver (SIGTERM, then SIGKILL after 3 s); true when it
  // exited cleanly. Idempotent; the destructor calls it.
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
  std::string dir_;
  std::string record_log_;
};

}  // namespace beamtide::testing
