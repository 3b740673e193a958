/*
 * Exercises UserDefaults on real files, checking results through the store, a newly opened one or
 * the file's own bytes. The fixture works out where the suite's file must lie, writes or reads it
 * directly and opens the store under test. The tests move from paths and typed reads through
 * missing and malformed files to writes: merging, locking between threads and processes, refused
 * values and a folder that cannot be made. As a store is a snapshot, checks of what was saved open
 * another one after the write.
 */
#include "platform/foundation/user_defaults.h"
#include "tests/support/xdg_folders.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Points $XDG_CONFIG_HOME at a fresh folder for each test.
class UserDefaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    // With an empty root, file_ would point at a folder directly under /. A fatal failure in SetUp
    // keeps the test body from running.
    ASSERT_FALSE(root_.empty());
    file_ = root_ + "/beamtide/group.beamtide.json";
  }

  void WriteFile(const std::string& text) {
    fs::create_directories(root_ + "/beamtide");
    std::ofstream(file_) << text;
  }
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::unique_ptr<UserDefaults> Open() {
    auto d = UserDefaults::Open("group.beamtide");
    EXPECT_NE(d, nullptr);
    return d;
  }

  test_support::XdgFolders folders_{"user-defaults", {{"XDG_CONFIG_HOME", ""}}};
  // Members are initialized in the order they are declared, so this must stay below folders_.
  const std::string root_ = folders_.root();
  std::string file_;
};

TEST_F(UserDefaultsTest, PathFollowsXdgConfigHomeElseHomeConfig) {
  EXPECT_EQ(UserDefaults::PathForSuite("group.beamtide"), file_);
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/someone", 1);
  // An empty and a relative value must both be ignored in favour of the home folder; the unset
  // variable follows as the third such case.
  for (const char* xdg : {"", "relative/dir"}) {
    SCOPED_TRACE(xdg);
    setenv("XDG_CONFIG_HOME", xdg, 1);
    EXPECT_EQ(UserDefaults::PathForSuite("group.beamtide"),
              "/home/someone/.config/beamtide/group.beamtide.json");
  }
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserDefaults::PathForSuite("s"), "/home/someone/.config/beamtide/s.json");
  setenv("HOME", saved_home.c_str(), 1);

  // PathForSuite checks the name before it looks for a folder, so these results do not depend on
  // the environment left by the steps above.
  for (const char* bad : {"", ".", "..", "a/b", "../escape"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UserDefaults::PathForSuite(bad));
    EXPECT_EQ(UserDefaults::Open(bad), nullptr);
  }
}

TEST_F(UserDefaultsTest, GettersCoerceLikeThePhoneStore) {
  WriteFile(R"({
    "yes": true, "no": false, "one": 1, "zero": 0, "half": 0.5, "big": 1e30,
    "neg": -720.9, "huge": 18446744073709551615,
    "s720": "720", "s720x": " +720px", "sneg": "-15", "sjunk": "abc", "sempty": "",
    "sYES": "YES", "strue": "true", "s007": "007", "s000": "000", "sno": "no",
    "sfloat": "2.5e1", "soverflow": "99999999999999999999999",
    "arr": [1], "obj": {"a": 1}, "nul": null })");
  auto d = Open();
  EXPECT_EQ(d->lastError(), "");

  // One stored value is read in four ways, and the answers may differ. The number 0.5 is true as a
  // boolean, 0 as an integer and "0.5" as text; the text "2.5e1" is 2 as an integer, because the
  // digits stop at the point, but 25 as a double.
  struct Case {
    const char* key;
    bool as_bool;
    int64_t as_integer;
    double as_double;
    std::optional<std::string> as_string;
  } cases[] = {
      {"absent", false, 0, 0, std::nullopt},
      {"yes", true, 1, 1, "1"},
      {"no", false, 0, 0, "0"},
      {"one", true, 1, 1, "1"},
      {"zero", false, 0, 0, "0"},
      {"half", true, 0, 0.5, "0.5"},
      {"big", true, std::numeric_limits<int64_t>::max(), 1e30, "1e+30"},
      {"neg", true, -720, -720.9, "-720.9"},
      {"huge", true, std::numeric_limits<int64_t>::max(), 18446744073709551615.0,
       "18446744073709551615"},
      {"s720", true, 720, 720, "720"},
      {"s720x", true, 720, 720, " +720px"},
      {"sneg", true, -15, -15, "-15"},
      {"sjunk", false, 0, 0, "abc"},
      {"sempty", false, 0, 0, ""},
      {"sYES", true, 0, 0, "YES"},
      {"strue", true, 0, 0, "true"},
      {"s007", true, 7, 7, "007"},
      {"s000", false, 0, 0, "000"},
      {"sno", false, 0, 0, "no"},
      {"sfloat", true, 2, 25, "2.5e1"},
      {"soverflow", true, std::numeric_limits<int64_t>::max(), 1e23, "99999999999999999999999"},
      {"arr", false, 0, 0, std::nullopt},
      {"obj", false, 0, 0, std::nullopt},
      {"nul", false, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d->boolForKey(c.key), c.as_bool);
    EXPECT_EQ(d->integerForKey(c.key), c.as_integer);
    // Compares within a few units in the last place, so a value such as 1e23 need not match to the
    // last bit.
    EXPECT_DOUBLE_EQ(d->doubleForKey(c.key), c.as_double);
    EXPECT_EQ(d->stringForKey(c.key), c.as_string);
  }
  // Null and arrays both give nullopt from stringForKey; objectForKey is what tells them apart.
  EXPECT_FALSE(d->objectForKey("nul")) << "null is stored absence";
  EXPECT_TRUE(d->objectForKey("arr")->is_array());
}

TEST_F(UserDefaultsTest, MissingOrMalformedFileReadsEmpty) {
  // What the error says after the file's path: valid JSON that is not an
  // object is called what it is, not "not valid JSON".
  struct Case {
    const char* name;
    // nullopt writes no file at all, which is no error; an empty string writes an empty file,
    // which is one.
    std::optional<std::string> text;
    const char* error;
  } cases[] = {
      {"missing file", std::nullopt, ""},
      {"empty file", "", " is not valid JSON"},
      {"truncated object", R"({"audio": tr)", " is not valid JSON"},
      {"array at the top", R"([{"audio": true}])", " is not a JSON object"},
      {"a number", "5", " is not a JSON object"},
      {"a string", " \"x\"\n", " is not a JSON object"},
      {"null", "null", " is not a JSON object"},
      {"true", "true", " is not a JSON object"},
      {"a number and more", "5 6", " is not valid JSON"},
      {"invalid UTF-8", "{\"friendlyName\": \"\xFF\"}", " is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's file, or the missing-file case would depend on its place in the
    // table.
    fs::remove_all(root_ + "/beamtide");
    if (c.text) WriteFile(*c.text);
    auto d = Open();
    // The truncated object and the array both mention "audio", so this also shows that nothing is
    // salvaged from a text that was turned down.
    EXPECT_FALSE(d->boolForKey("audio"));
    EXPECT_EQ(d->integerForKey("resolution"), 0);
    EXPECT_FALSE(d->stringForKey("friendlyName"));
    if (*c.error == '\0') {
      EXPECT_EQ(d->lastError(), "");
    } else {
      // rfind with position 0 can match only at the start, so this tests a prefix: the path and
      // then the reason. What the parser adds after that is left open.
      EXPECT_EQ(d->lastError().rfind(d->path() + c.error, 0), 0u) << d->lastError();
    }
  }
}

TEST_F(UserDefaultsTest, WritesThroughAtomicallyAndReadersSeeThemOnlyWhenReopened) {
  auto writer = Open();
  // Opened before the first write, so it must go on showing the empty store.
  auto early_reader = Open();
  ASSERT_TRUE(writer->setString("deviceID", "abc"));
  ASSERT_TRUE(writer->setInteger("resolution", 1080));
  ASSERT_TRUE(writer->setBool("audio", true));
  EXPECT_TRUE(writer->synchronize());
  EXPECT_EQ(writer->integerForKey("resolution"), 1080);

  EXPECT_FALSE(early_reader->stringForKey("deviceID")) << "an open store is a snapshot";
  auto reader = Open();
  EXPECT_EQ(reader->stringForKey("deviceID"), "abc");
  EXPECT_EQ(reader->integerForKey("resolution"), 1080);
  EXPECT_TRUE(reader->boolForKey("audio"));

  ASSERT_TRUE(writer->removeObject("deviceID"));
  EXPECT_FALSE(Open()->stringForKey("deviceID"));

  // No temporary file is left behind, and the file is the person's own.
  for (const auto& entry : fs::directory_iterator(root_ + "/beamtide")) {
    // Looks for ".tmp" anywhere in the name, because the writer puts its process id after it. The
    // lock file may stay.
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
        << entry.path();
  }
  struct stat st{};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Pins the exact bytes: keys in sorted order although "resolution" was set first, no spaces, the
  // removed "deviceID" gone and a newline at the end.
  EXPECT_EQ(ReadFile(file_), "{\"audio\":true,\"resolution\":1080}\n");
}

TEST_F(UserDefaultsTest, AWriteKeepsOtherWritersKeys) {
  auto a = Open();
  auto b = Open();  // opened before a writes: its snapshot lacks a's key
  ASSERT_TRUE(a->setInteger("framerate", 30));
  // If b wrote out its own snapshot, "framerate" would vanish here; it survives because the write
  // starts from the file as it is now.
  ASSERT_TRUE(b->setString("filter", "lanczos3"));
  auto reader = Open();
  EXPECT_EQ(reader->integerForKey("framerate"), 30);
  EXPECT_EQ(reader->stringForKey("filter"), "lanczos3");
}

TEST_F(UserDefaultsTest, ConcurrentWritersInThreadsAndProcessesLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kProcesses = 3;
  constexpr int kKeysEach = 8;
  std::vector<pid_t> children;
  // The children are forked before any of this test's threads start, as a fork copies only the
  // calling thread and could leave a lock held by another one locked for good in the child.
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto d = UserDefaults::Open("group.beamtide");
      bool ok = d != nullptr;
      for (int k = 0; ok && k < kKeysEach; ++k) {
        ok = d->setInteger("p" + std::to_string(p) + "k" + std::to_string(k), k);
      }
      // _exit ends the child without the exit handlers and stream flushing inherited from the test
      // program; the exit code carries its result to the waitpid below.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread opens a store of its own, because a single object is not meant to be shared
      // between threads.
      auto d = UserDefaults::Open("group.beamtide");
      for (int k = 0; k < kKeysEach; ++k) {
        EXPECT_TRUE(d->setInteger("t" + std::to_string(t) + "k" + std::to_string(k), k));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto reader = Open();
  EXPECT_EQ(reader->lastError(), "");
  // integerForKey gives 0 for an absent key as well, so the stored 0 is checked through
  // objectForKey, which tells the two apart.
  EXPECT_EQ(reader->objectForKey("t0k0"), JSONValue(0));
  auto count = [&](const char* prefix, int writers) {
    int found = 0;
    for (int w = 0; w < writers; ++w) {
      for (int k = 0; k < kKeysEach; ++k) {
        found += reader->integerForKey(prefix + std::to_string(w) + "k" + std::to_string(k)) == k;
      }
    }
    return found;
  };
  // All 4 * 8 = 32 thread keys and 3 * 8 = 24 process keys must be there; a write that lost
  // another's key would lower the count.
  EXPECT_EQ(count("t", kThreads), kThreads * kKeysEach);
  EXPECT_EQ(count("p", kProcesses), kProcesses * kKeysEach);
}

TEST_F(UserDefaultsTest, AWriteOverAMalformedFileKeepsItAside) {
  WriteFile("{ \"audio\": yes please }");
  auto d = Open();
  EXPECT_NE(d->lastError(), "");
  ASSERT_TRUE(d->setBool("audio", true));
  // The text must be kept byte for byte under the new name, while the store starts again with just
  // the new key.
  EXPECT_EQ(ReadFile(file_ + ".malformed"), "{ \"audio\": yes please }");
  EXPECT_TRUE(Open()->boolForKey("audio"));
}

TEST_F(UserDefaultsTest, ValuesJsonCannotHoldAreRefusedWithoutTouchingTheFile) {
  auto d = Open();
  ASSERT_TRUE(d->setInteger("delay", 50));
  // JSON has no way to write NaN, so the probe in WriteThrough fails before the snapshot or the
  // file is changed. The error names the key, which is checked below.
  EXPECT_FALSE(d->setDouble("delay", std::nan("")));
  EXPECT_FALSE(d->synchronize());
  EXPECT_NE(d->lastError().find("delay"), std::string::npos);
  // Here the key is at fault, not the value: the byte FF cannot occur in UTF-8.
  EXPECT_FALSE(d->setString("bad\xFF", "x"));
  EXPECT_EQ(Open()->integerForKey("delay"), 50);
  EXPECT_EQ(d->integerForKey("delay"), 50) << "the refused value is not kept either";
}

TEST_F(UserDefaultsTest, AnUnwritableFolderFailsTheWriteButKeepsTheValueInTheObject) {
  // A plain file where the folder should be: no write can succeed, even as root.
  std::ofstream(root_ + "/beamtide") << "not a folder";
  // Open still returns a store, since the path itself can be formed; only reading and writing
  // fail.
  auto d = Open();
  EXPECT_FALSE(d->setBool("audio", true));
  EXPECT_FALSE(d->synchronize());
  EXPECT_NE(d->lastError(), "");
  // The write fails after the change was applied to the snapshot, unlike a refused value, which
  // never gets that far.
  EXPECT_TRUE(d->boolForKey("audio"));
  EXPECT_EQ(ReadFile(root_ + "/beamtide"), "not a folder");
}

}  // namespace
}  // namespace platform
