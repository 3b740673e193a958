/*
 * Keeps a process-wide list of observers and calls the matching ones on the posting thread. The
 * list lock covers only lookups and edits, while a lock per entry covers its run. A removal takes
 * the two one after the other, never together.
 */
#include "platform/dispatch/app_notifications.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::dispatch {

namespace {

struct Entry {
  AppNotification name;
  AppNotifications::Token token;
  AppNotifications::Block block;
  // Held while the block runs, so a removal from another thread waits for
  // that run; recursive so that a block may remove itself.
  std::recursive_mutex running;
  bool removed = false;  // guarded by `running`
};

std::mutex g_mutex;
std::vector<std::shared_ptr<Entry>> g_entries;
AppNotifications::Token g_last_token = 0;

}  // namespace

AppNotifications::Token AppNotifications::addObserver(AppNotification name, Block block) {
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->block = std::move(block);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Counting starts from 1, which leaves 0 free to mean no token.
  entry->token = ++g_last_token;
  g_entries.push_back(entry);
  return entry->token;
}

void AppNotifications::removeObserver(Token token) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = std::find_if(g_entries.begin(), g_entries.end(),
                           [token](const std::shared_ptr<Entry>& e) { return e->token == token; });
    if (it == g_entries.end()) return;
    entry = *it;
    g_entries.erase(it);
  }
  // Taken after g_mutex is released: waiting with it held would deadlock with a running block that
  // adds or removes observers.
  std::lock_guard<std::recursive_mutex> running(entry->running);
  entry->removed = true;
}

void AppNotifications::post(AppNotification name) {
  std::vector<std::shared_ptr<Entry>> snapshot;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& entry : g_entries) {
      if (entry->name == name) snapshot.push_back(entry);
    }
  }
  for (const auto& entry : snapshot) {
    std::lock_guard<std::recursive_mutex> running(entry->running);
    // The entry may have been removed since the snapshot, which keeps it alive but not wanted.
    if (!entry->removed) entry->block();
  }
}

}  // namespace platform::dispatch
