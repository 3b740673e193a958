#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What a running broadcast is doing, as the broadcast host tells whoever
// watches it (the app). The host replaces the file
// `<runtime folder>/<program>.status` beside its record lock
// (platform::PidLockFile) at every step and once more, "stopped" with its
// reason, before it exits. The file is replaced by a rename, so a reader sees
// one whole state or the one before, never half of one.
//
// The lock says whether the host runs; this says what it does. A state whose
// pid is not the lock holder's is left over from an earlier run.
struct BroadcastStatus {
  enum class Step {
    kWaiting,     // for the receiver: not found yet, no DNS-SD daemon, lost for now
    kConnecting,  // channel, authentication, launch, offer and answer, and
                  // once the receiver accepted the session, until the
                  // screen's first picture reaches it
    kStreaming,
    kIdle,        // runs but will stream no more until stopped: `reason` says why
    kStopped,     // final: the host is ending; `reason` says why
  };

  pid_t pid = 0;
  Step step = Step::kWaiting;
  bool sound = false;         // streaming with sound
  std::string receiver_id;    // the receiver the host works with; "" when none
  std::string receiver_name;
  // Where it was found ("10.0.0.9"): what tells it from another receiver
  // whose name looks the same. "" before one is found.
  std::string receiver_address;
  std::string reason;         // why it waits or stopped, for a person; "" when none
  bool interrupted = false;   // streaming again after an outage
  int64_t time_ms = 0;        // wall clock of this state, ms since the epoch

  bool operator==(const BroadcastStatus&) const = default;
};

// "waiting", "connecting", "streaming", "idle", "stopped".
std::string_view BroadcastStepName(BroadcastStatus::Step step);

// The status file of `program` beside its lock, or nullopt for a name that
// is not a plain file name.
std::optional<std::string> BroadcastStatusPath(std::string_view program);

// One JSON object: "pid", "step", "sound", "receiverId", "receiverName",
// "receiverAddress", "reason", "interrupted", "time".
std::string EncodeBroadcastStatus(const BroadcastStatus& status);
// nullopt, with `error` saying why, for anything but a whole, well-typed
// state: a reader shows no state rather than a guessed one.
std::optional<BroadcastStatus> DecodeBroadcastStatus(std::string_view text, std::string* error);

// Replaces the file at `path` (mode 0600) through a temporary file in the
// same folder and a rename. false, with `error`, when it cannot.
bool WriteBroadcastStatus(const std::string& path, const BroadcastStatus& status,
                          std::string* error);
// nullopt when the file is missing (error empty) or unreadable (error says why).
std::optional<BroadcastStatus> ReadBroadcastStatus(const std::string& path, std::string* error);

}  // namespace platform
