#pragma once

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "platform/foundation/json.h"

namespace platform::http::testing {

// The scripted HTTPS server of tests/http on 127.0.0.1, with its own
// throw-away authority, for tests that cross the HTTP boundary. Lives as long
// as the object; everything it writes goes under a fresh temporary folder.
class HTTPSTestServer {
 public:
  struct Recorded {
    // "https", or "http" for the clear-text listener.
    std::string scheme;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bodyHex;

    // The first header of that name (any case), or nullptr.
    const std::string* header(const std::string& name) const {
      for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
      }
      return nullptr;
    }
  };

  HTTPSTestServer() {
    char pattern[] = "/tmp/beamtide-https-XXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "";
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{BEAMTIDE_PYTHON, HTTP_TEST_SERVER, "--ca-out", caFile(),
                                 "--record", folder_ + "/record.jsonl", "--plan",
                                 folder_ + "/plan.jsonl", "--plain-port-out",
                                 folder_ + "/plain_port"},
        "PORT ");
  }
  ~HTTPSTestServer() {
    process_.reset();
    if (!folder_.empty()) {
      std::string command = "rm -rf '" + folder_ + "'";
      (void)std::system(command.c_str());
    }
  }

  bool ok() const { return process_ && process_->port() != 0; }
  std::string failureOutput() const { return process_ ? process_->output() : ""; }
  uint32_t port() const { return process_->port(); }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
  }
  // The same paths served in clear text, on another port.
  std::string plainURL(const std::string& path) const {
    std::ifstream in(folder_ + "/plain_port");
    uint32_t plain_port = 0;
    in >> plain_port;
    return "http://127.0.0.1:" + std::to_string(plain_port) + path;
  }
  // The authority that issued the server's certificate (PEM).
  std::string caFile() const { return folder_ + "/ca.pem"; }

  // Queues the replies of /log: a status and the body's bytes each, and a
  // Location header when `location` is not empty.
  void planLogReply(int status, const std::string& body = "", const std::string& location = "") {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : body) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    std::string line = "{\"status\": " + std::to_string(status) + ", \"body\": \"" + hex + "\"";
    if (!location.empty()) line += ", \"location\": " + WriteJSON(JSONValue(location)).value_or("\"\"");
    plan(line + "}");
  }
  // Queues a /log reply whose body trickles one byte every `seconds`, for
  // ever (the server gives up after 20 s).
  void planLogTrickle(double seconds) {
    plan("{\"trickle\": " + std::to_string(seconds) + "}");
  }

  // Every request the server has read so far, in order.
  std::vector<Recorded> requests() const {
    std::vector<Recorded> out;
    std::ifstream in(folder_ + "/record.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto value = ParseJSON(line);
      if (!value || !value->is_object()) continue;
      Recorded r;
      r.scheme = (*value)["scheme"].get<std::string>();
      r.method = (*value)["method"].get<std::string>();
      r.path = (*value)["path"].get<std::string>();
      for (const auto& pair : (*value)["headers"]) {
        r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
      r.bodyHex = (*value)["body"].get<std::string>();
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  void plan(const std::string& line) {
    std::ofstream out(folder_ + "/plan.jsonl", std::ios::app);
    out << line << "\n";
  }

  std::string folder_;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace platform::http::testing
