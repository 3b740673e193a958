#pragma once

#include <memory>
#include <vector>

// Hears the program going to the background and coming back.
class LYRAppStateObserver {
 public:
  virtual ~LYRAppStateObserver() = default;
  virtual void appDidEnterBackground() = 0;
  virtual void appWillEnterForeground() = 0;
};

// The program's background and foreground changes as the kit sees them: a
// program with such a notion reports it through setInBackground; one
// without it (the broadcast program) never does, so the kit stays in the
// foreground. Process-wide, main thread. Observers are held weakly and told
// over a snapshot, so they may come and go inside the notification.
class LYRAppState {
 public:
  static LYRAppState& shared();

  LYRAppState(const LYRAppState&) = delete;
  LYRAppState& operator=(const LYRAppState&) = delete;

  bool isInBackground() const { return in_background_; }
  // Tells every observer when the value changes; nothing otherwise.
  void setInBackground(bool inBackground);

  // Adding an observer twice adds it once.
  void addObserver(const std::shared_ptr<LYRAppStateObserver>& observer);
  void removeObserver(const LYRAppStateObserver* observer);

 private:
  LYRAppState() = default;

  bool in_background_ = false;
  std::vector<std::weak_ptr<LYRAppStateObserver>> observers_;
};
