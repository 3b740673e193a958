#pragma once

#include <string>
#include <vector>

// The runtime's process-wide start and the first-time work every mirroring
// session shares, whatever the receiver answers. Each runs once per process
// and may be called from any thread; none of it belongs to one session.
class FerriteRuntime {
 public:
  // The one-time start of the runtime (at-exit manager, command line from
  // arguments(), logging, power and memory-pressure monitors). It also
  // registers the runtime's teardown at process exit: the power monitor,
  // then the memory-pressure monitor are deleted, then the at-exit manager,
  // which runs the runtime's at-exit work.
  static void start();
  // The runtime's command line: the program name (empty), then the words of
  // the string the logger's host gives under "ferrite_args" when asked for
  // component 1's configuration (split at white space), if any.
  static std::vector<std::string> arguments();
  // Starts the runtime, then brings up, once per process and on a thread of
  // its own ("lyra.warm-up"), NSS, the encoder library and the sound
  // encoder's tables (warmUpAudioEncoder). Returns at once. A session that
  // starts meanwhile does what is not done yet itself (each part may run on
  // two threads at once). The thread is joined at process exit, before the
  // runtime's teardown.
  static void warmUp(double sampleRate, int channels, int bitrate);
  // Opens the sound's encoder once per process and drops it: the codec's
  // one-time tables are built then, so every session's own encoder opens at
  // once later. A later call (the next session, or the warm-up and a session
  // side by side) waits for the first instead of opening another. A failure
  // is left for the session's own open to report.
  static void warmUpAudioEncoder(double sampleRate, int channels, int bitrate);
};
