/*
 * Runs a Python receiver as a child process, steers it with JSON lines over its standard input and
 * output, and reads back what it logged from a file. start() fills the process id, descriptors and
 * ports that the other methods rely on. Control calls all go through command(), which writes one
 * line and takes the next line from readLine() as its answer. Log queries take a separate path:
 * they read the record file afresh each time, so they still work after stop(), until the
 * destructor removes the directory. The waits poll one of these two paths.
 */
#include "tests/receiver/receiver_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef BEAMTIDE_SOURCE_DIR
#error "BEAMTIDE_SOURCE_DIR must name the source tree"
#endif
#ifndef BEAMTIDE_PYTHON
#error "BEAMTIDE_PYTHON must name the interpreter"
#endif

namespace beamtide::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Resets the caller's variable, so closing twice is harmless and a negative value marks a closed
// end. readLine() and start() test stdout_fd_ for that.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::optional<std::vector<uint8_t>> FromHex(const std::string& hex) {
  // Two digits make one byte, so an odd length is refused. An empty string is valid and gives an
  // empty vector.
  if (hex.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string byte = hex.substr(i, 2);
    unsigned long v = strtoul(byte.c_str(), &end, 16);
    // strtoul stops at the first character it cannot use: for "4G" it stops after one, and the
    // whole text is refused.
    if (end != byte.c_str() + 2) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// Polls `done` until it holds (true) or the time runs out (false). Another
// process writes the log; there is nothing to wait on but time.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The condition is tested before the clock, so even a zero timeout tries once. The time spent
  // inside `done` is not cut short, so a slow condition can overrun the deadline.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace

nlohmann::json ReceivedRecord::json() const {
  if (!payloadUtf8) return nullptr;
  return nlohmann::json::parse(*payloadUtf8, nullptr, /*allow_exceptions=*/false);
}

std::string ReceivedRecord::type() const {
  nlohmann::json j = json();
  // The string check matters because get<std::string>() throws on other types; {"type": 5}
  // therefore gives an empty result.
  if (j.is_object() && j.contains("type") && j["type"].is_string()) {
    return j["type"].get<std::string>();
  }
  return {};
}

MediaStream MediaStream::of(const std::string& kind, uint32_t ssrc, uint32_t receiverSsrc) {
  MediaStream stream;
  stream.kind = kind;
  stream.ssrc = ssrc;
  stream.receiverSsrc = receiverSsrc;
  return stream;
}

nlohmann::json MediaStream::toJson() const {
  nlohmann::json j = {{"kind", kind},
                      {"ssrc", ssrc},
                      {"receiver_ssrc", receiverSsrc},
                      {"target_delay_ms", targetDelayMs}};
  // Negative payload types and a rate of 0 are left out so that the receiver applies its own
  // defaults. Payload type 0 is a real value and is sent.
  if (payloadType >= 0) j["payload_type"] = payloadType;
  if (rate > 0) j["rate"] = rate;
  if (!aesKey.empty() || !aesIvMask.empty()) {
    j["aes_key"] = HexOf(aesKey);
    j["aes_iv_mask"] = HexOf(aesIvMask);
  }
  return j;
}

std::string ReceiverHarness::sourceDir() { return BEAMTIDE_SOURCE_DIR; }

std::string ReceiverHarness::anchorPath(int n) {
  return sourceDir() + "/tests/pki/authority-" + std::to_string(n) + ".pem";
}

std::unique_ptr<ReceiverHarness> ReceiverHarness::start(const ReceiverOptions& options,
                                                        std::string* error) {
  // Returning null from here on also destroys the local harness, whose destructor ends the child
  // and removes the directory if they exist by then.
  auto fail = [error](const std::string& why) -> std::unique_ptr<ReceiverHarness> {
    if (error) *error = why;
    return nullptr;
  };
  std::unique_ptr<ReceiverHarness> h(new ReceiverHarness());
  std::string pattern = (std::filesystem::temp_directory_path() / "receiver-XXXXXX").string();
  // mkdtemp writes the final name into `pattern` itself. dir_ is set only after success, so the
  // destructor never removes a directory that was not created here.
  if (!mkdtemp(pattern.data())) return fail(std::string("mkdtemp: ") + strerror(errno));
  h->dir_ = pattern;
  h->record_log_ = h->dir_ + "/records.jsonl";
  h->media_dir_ = h->dir_ + "/media";
  h->host_ = options.host;

  // The prefix has to come first, since the first element is the program that execvp runs.
  std::vector<std::string> args = options.commandPrefix;
  args.insert(args.end(), {BEAMTIDE_PYTHON, sourceDir() + "/tests/receiver/receiver.py",
                           "--host", options.host, "--port", std::to_string(options.port),
                           "--record-log", h->record_log_, "--control", "stdin",
                           "--media-port", std::to_string(options.mediaPort),
                           "--media-dir", h->media_dir_});
  for (const auto& f : options.faults) args.insert(args.end(), {"--fault", f});
  if (!options.scenarioJson.empty()) {
    std::string path = h->dir_ + "/scenario.json";
    // The temporary stream is closed at the end of this statement, so the scenario is written out
    // before the child starts.
    std::ofstream(path) << options.scenarioJson;
    args.insert(args.end(), {"--scenario", path});
  }
  for (const auto& stream : options.streams) {
    std::string spec = stream.kind;
    // Held in a named variable because items() only refers to the object. Keys come out sorted: a
    // video stream with SSRCs 1 and 2 becomes "video,receiver_ssrc=2,ssrc=1,target_delay_ms=100".
    // Strings are taken raw, as dump() would put quotes round them.
    const nlohmann::json fields = stream.toJson();
    for (const auto& [key, value] : fields.items()) {
      if (key == "kind") continue;
      spec += "," + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    args.insert(args.end(), {"--stream", spec});
  }
  args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of `args`, which must not change from here on. The array
  // is built before the fork because allocating memory in the child is not async-signal-safe.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Socket pairs rather than pipes: a command sent to a receiver that died
  // fails with EPIPE (MSG_NOSIGNAL) instead of killing the test with SIGPIPE.
  int in[2], out[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    return fail(std::string("socketpair: ") + strerror(errno));
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
    close(in[0]);
    close(in[1]);
    return fail(std::string("socketpair: ") + strerror(errno));
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return fail(std::string("fork: ") + strerror(errno));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, its death signal would never arrive; the
    // changed parent id reveals that. The signal is tied to the thread that forked, so start()
    // belongs on a thread that outlives the receiver.
    if (getppid() != parent) _exit(127);
    // Copies made by dup2 do not inherit close-on-exec, so descriptors 0 and 1 survive the exec
    // while the original ends go away.
    dup2(in[1], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // Nothing else of the test's: a socket inherited here would keep the
    // test's connection to an earlier receiver open after the test closed it.
    closefrom(STDERR_FILENO + 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop the child's ends. If it kept out[1] open, reading would never reach the
  // end of the stream, and a receiver that died early would look like one that hangs.
  close(in[1]);
  close(out[1]);
  h->pid_ = pid;
  h->stdin_fd_ = in[0];
  h->stdout_fd_ = out[0];

  // "media <port>" comes first, then "listening <port>", both within the
  // start limit.
  const auto started = Clock::now();
  // Both lines share one budget: with a limit of 60000 ms, a first line after 900 ms leaves 59100
  // ms for the second.
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(started + options.startTimeout -
                                                                 Clock::now());
  };
  auto line = h->readLine(left());
  if (line && line->rfind("media ", 0) == 0) {
    h->media_port_ = static_cast<uint16_t>(std::stoi(line->substr(6)));
    line = h->readLine(left());
  }
  if (!line || line->rfind("listening ", 0) != 0) {
    // Has to be read before stop(), which closes stdout_fd_ as well and would make a time-out look
    // like an exit.
    const bool exited = h->stdout_fd_ < 0;
    h->stop();
    if (line) return fail("unexpected first line from the receiver: " + *line);
    return fail(exited ? "the receiver exited before listening (its standard error says why)"
                       : "the receiver did not report listening within " +
                             std::to_string(options.startTimeout.count()) + " ms");
  }
  h->port_ = static_cast<uint16_t>(std::stoi(line->substr(10)));
  return h;
}

ReceiverHarness::~ReceiverHarness() {
  // The process must be gone before its directory is removed, or it could still write there. The
  // error code overload keeps remove_all from throwing out of a destructor.
  stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::optional<std::string> ReceiverHarness::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Buffered text comes first, so a line already received is returned even with no time left or
    // after the stream closed. One read may bring several lines; the rest waits here for the next
    // call.
    size_t newline = stdout_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, newline);
      stdout_buffer_.erase(0, newline + 1);
      return line;
    }
    if (stdout_fd_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{stdout_fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    // An interrupted poll goes round again, and the remaining time is computed afresh, so signals
    // do not extend the wait.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Marks the end of the output for later calls. Text without a final newline stays in the
      // buffer and is not returned as a line.
      CloseFd(stdout_fd_);
      return std::nullopt;
    }
    stdout_buffer_.append(buffer, static_cast<size_t>(n));
  }
}

nlohmann::json ReceiverHarness::command(const nlohmann::json& command) {
  // dump() escapes line breaks inside strings, so the newline added here is the only one and ends
  // the command.
  std::string text = command.dump() + "\n";
  size_t sent = 0;
  while (stdin_fd_ >= 0 && sent < text.size()) {
    ssize_t n = send(stdin_fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (sent != text.size()) return {{"ok", false}, {"error", "the receiver is not running"}};
  // Answers are matched by order alone, so the receiver must print nothing on its standard output
  // but one line per command.
  auto line = readLine(kWaitLimit);
  if (!line) return {{"ok", false}, {"error", "no answer from the receiver"}};
  auto reply = nlohmann::json::parse(*line, nullptr, false);
  if (reply.is_discarded()) return {{"ok", false}, {"error", "unreadable answer: " + *line}};
  return reply;
}

namespace {
// A missing "ok" counts as failure. The reply must be an object, because value() throws on other
// JSON types.
bool Ok(const nlohmann::json& reply) { return reply.value("ok", false); }
}  // namespace

bool ReceiverHarness::dropConnections() { return Ok(command({{"op", "drop"}})); }
bool ReceiverHarness::refuseConnections(double seconds) {
  return Ok(command({{"op", "refuse"}, {"seconds", seconds}}));
}
bool ReceiverHarness::pushStatus() { return Ok(command({{"op", "push-status"}})); }
bool ReceiverHarness::ping() { return Ok(command({{"op", "ping"}})); }
bool ReceiverHarness::vanishApplication() {
  // Reads "vanished" instead of "ok", so the error objects that command() builds itself also come
  // out as false.
  return command({{"op", "vanish"}}).value("vanished", false);
}
bool ReceiverHarness::powerOff() { return Ok(command({{"op", "power-off"}})); }
bool ReceiverHarness::setAnswerMode(const std::string& mode) {
  // The answer mode is just the fault named "answer", so clearFault("answer") addresses the same
  // setting.
  return setFault("answer", {{"mode", mode}});
}

nlohmann::json ReceiverHarness::mediaSummary(bool frames) {
  return command({{"op", "media-summary"}, {"frames", frames}});
}

nlohmann::json ReceiverHarness::mediaStream(const std::string& kind, bool frames) {
  nlohmann::json summary = mediaSummary(frames);
  nlohmann::json found = nullptr;
  // An error object from command() has no "streams" and so gives null, the same result as an
  // unknown kind.
  if (!summary.contains("streams") || !summary["streams"].is_array()) return found;
  for (const auto& stream : summary["streams"]) {
    // There is no break on purpose of the result: a later match replaces an earlier one, so of two
    // video entries the second is returned.
    if (stream.value("kind", "") == kind) found = stream;
  }
  return found;
}

std::string ReceiverHarness::mediaOutputPath(const std::string& kind) {
  nlohmann::json stream = mediaStream(kind, /*frames=*/false);
  return stream.is_object() ? stream.value("output", "") : std::string();
}

bool ReceiverHarness::configureMedia(const std::vector<MediaStream>& streams) {
  // Starts as an array so that no streams are sent as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : streams) list.push_back(s.toJson());
  return Ok(command({{"op", "media-configure"}, {"streams", list}}));
}

bool ReceiverHarness::waitForMedia(const std::string& kind,
                                   const std::function<bool(const nlohmann::json&)>& predicate,
                                   std::chrono::milliseconds timeout) {
  return WaitFor(
      [&] {
        // Each try is a full command and answer on the control channel. The predicate is not
        // called while no stream of the kind exists; a dead receiver looks the same and runs into
        // the timeout.
        nlohmann::json stream = mediaStream(kind, /*frames=*/false);
        return stream.is_object() && predicate(stream);
      },
      timeout);
}

bool ReceiverHarness::setFault(const std::string& name, const nlohmann::json& params) {
  return Ok(command({{"op", "fault"}, {"name", name}, {"params", params}}));
}
bool ReceiverHarness::clearFault(const std::string& name) {
  return Ok(command({{"op", "clear-fault"}, {"name", name}}));
}

std::vector<nlohmann::json> ReceiverHarness::logLines() const {
  std::vector<nlohmann::json> lines;
  // Opened afresh on each call, so lines appended since the last one are seen, and a line skipped
  // as half written is picked up later. A file that does not exist yet gives an empty list.
  std::ifstream in(record_log_);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A line still being written has no newline yet and does not parse.
    if (!j.is_discarded()) lines.push_back(std::move(j));
  }
  return lines;
}

std::vector<ReceivedRecord> ReceiverHarness::records() const { return recordsOfKind("record"); }

std::vector<ReceivedRecord> ReceiverHarness::sentRecords() const { return recordsOfKind("sent"); }

std::vector<ReceivedRecord> ReceiverHarness::recordsOfKind(const std::string& kind) const {
  std::vector<ReceivedRecord> out;
  for (const auto& j : logLines()) {
    if (j.value("kind", "") != kind) continue;
    ReceivedRecord r;
    r.connection = j.value("conn", 0);
    r.protocolVersion = j.value("protocolVersion", 0);
    r.sourceId = j.value("sourceId", "");
    r.destinationId = j.value("destinationId", "");
    r.protocolNamespace = j.value("namespace", "");
    r.payloadType = j.value("payloadType", 0);
    // The payloads stay unset when their key is absent, which keeps "no payload" apart from an
    // empty one. Malformed hex also leaves payloadBinary unset.
    if (j.contains("payloadUtf8")) r.payloadUtf8 = j["payloadUtf8"].get<std::string>();
    if (j.contains("payloadBinary")) {
      r.payloadBinary = FromHex(j["payloadBinary"].get<std::string>());
    }
    out.push_back(std::move(r));
  }
  return out;
}

bool ReceiverHarness::waitForRecord(const std::function<bool(const ReceivedRecord&)>& predicate,
                                    std::chrono::milliseconds timeout) const {
  // Every round scans the log from its start, so a record that arrived before the call counts, and
  // the predicate sees the same records repeatedly and should not keep a tally.
  return WaitFor([&] {
    for (const auto& r : records()) {
      if (predicate(r)) return true;
    }
    return false;
  }, timeout);
}

bool ReceiverHarness::waitForLogLine(const std::function<bool(const nlohmann::json&)>& predicate,
                                     std::chrono::milliseconds timeout) const {
  return WaitFor([&] {
    for (const auto& line : logLines()) {
      if (predicate(line)) return true;
    }
    return false;
  }, timeout);
}

bool ReceiverHarness::stop() {
  // With no child there is nothing to stop, so a repeated call returns true even if the first one
  // returned false.
  if (pid_ < 0) return true;
  CloseFd(stdin_fd_);  // the receiver also stops at the end of its input
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + kWaitLimit;
  pid_t done = 0;
  // waitpid gives 0 while the child runs, its id once it is reaped and -1 on an error; only 0
  // keeps the loop going.
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Being killed by SIGTERM is not a clean end: the receiver has to catch the signal and exit with
  // status 0.
  bool clean = done == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (done == 0) {
    // SIGKILL cannot be caught, so the blocking waitpid that follows can be relied on to end, and
    // it reaps the child.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  // Forgetting the id keeps a later stop() from signalling an unrelated process that was given the
  // same number.
  pid_ = -1;
  CloseFd(stdout_fd_);
  return clean;
}

}  // namespace beamtide::testing
