/*
 * Turns the callbacks of a media channel into short text lines, so that a test can compare a whole
 * sequence of events with a list of strings. Each override formats its arguments and passes the
 * line to one private method, which stores it and then runs the optional hook. A test drains the
 * stored lines between steps, so each comparison covers just what happened since the last one.
 */
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/media/media_control_channel.h"

// Test helper: records every delegate call of a media channel as one line:
// "load done <session>", "load failed <code>[ <custom data>]", "status",
// "metadata", "queue", "preload", "done <id>", "failed <id> <code>[ <custom
// data>]", "replaced <id>", "cancelled <id>". `on_call` runs after each line
// is recorded.
class MediaRecorder : public LYRMediaControlChannelDelegate {
 public:
  void mediaControlChannelDidCompleteLoadWithSessionID(LYRMediaControlChannel& c,
                                                       int64_t sessionID) override {
    add(c, "load done " + std::to_string(sessionID));
  }
  void mediaControlChannelDidFailToLoadMediaWithError(
      LYRMediaControlChannel& c, const std::shared_ptr<LYRError>& error) override {
    // A load failure carries no request ID, so its line has the error code right after the words,
    // unlike "failed", where the ID comes first.
    add(c, "load failed " + describe(error));
  }
  void mediaControlChannelDidUpdateStatus(LYRMediaControlChannel& c) override { add(c, "status"); }
  void mediaControlChannelDidUpdateMetadata(LYRMediaControlChannel& c) override {
    add(c, "metadata");
  }
  void mediaControlChannelDidUpdateQueue(LYRMediaControlChannel& c) override { add(c, "queue"); }
  void mediaControlChannelDidUpdatePreloadStatus(LYRMediaControlChannel& c) override {
    add(c, "preload");
  }
  void mediaControlChannelRequestDidCompleteWithID(LYRMediaControlChannel& c,
                                                   int64_t requestID) override {
    add(c, "done " + std::to_string(requestID));
  }
  void mediaControlChannelRequestDidFailWithID(LYRMediaControlChannel& c, int64_t requestID,
                                               const std::shared_ptr<LYRError>& error) override {
    add(c, "failed " + std::to_string(requestID) + " " + describe(error));
  }
  void mediaControlChannelDidReplaceRequestWithID(LYRMediaControlChannel& c,
                                                  int64_t requestID) override {
    add(c, "replaced " + std::to_string(requestID));
  }
  void mediaControlChannelDidCancelRequestWithID(LYRMediaControlChannel& c,
                                                 int64_t requestID) override {
    add(c, "cancelled " + std::to_string(requestID));
  }

  // The lines so far, which are then forgotten.
  std::vector<std::string> take() {
    // Swapping with an empty vector hands over the lines and clears the log in one step, without
    // copying the strings.
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }

  std::vector<std::string> log;
  // May be left empty. It receives the channel too, so a test can call back into it in the middle
  // of a callback.
  std::function<void(LYRMediaControlChannel&, const std::string&)> on_call;

 private:
  // The error must not be null, since its code is read at once. Custom data is added only if the
  // std::any holds exactly an LYRJSONValue; the pointer form of any_cast gives null for other
  // types instead of throwing. Code 7 with {"a":1} becomes: 7 {"a":1}.
  static std::string describe(const std::shared_ptr<LYRError>& error) {
    std::string text = std::to_string(error->code());
    if (const std::any* custom = error->customData()) {
      if (const auto* json = std::any_cast<LYRJSONValue>(custom)) text += " " + json->dump();
    }
    return text;
  }
  void add(LYRMediaControlChannel& channel, std::string line) {
    // The line is copied into the log before the hook runs, so the hook finds it there. The hook
    // gets this method's own string, which stays valid even if it calls take().
    log.push_back(line);
    if (on_call) on_call(channel, line);
  }
};
