// A fresh folder for a test's settings, caches and run-time files.
#ifndef TESTS_SUPPORT_XDG_FOLDERS_H_
#define TESTS_SUPPORT_XDG_FOLDERS_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A fresh folder under $TMPDIR (/tmp when that is unset or empty) named
// after `prefix`, removed with the object, and the XDG variables named
// pointed at it for the object's life: each at the folder itself (empty
// sub-folder) or at a sub-folder of it. The variables are left as they are
// afterwards; the next test sets its own.
class XdgFolders {
 public:
  using Variables = std::vector<std::pair<std::string, std::string>>;

  XdgFolders(const std::string& prefix, const Variables& variables) {
    const char* tmpdir = getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data())) root_ = pattern;
    for (const auto& [name, subfolder] : variables) {
      setenv(name.c_str(), subfolder.empty() ? root_.c_str() : (root_ + "/" + subfolder).c_str(), 1);
    }
  }
  ~XdgFolders() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  XdgFolders(const XdgFolders&) = delete;
  XdgFolders& operator=(const XdgFolders&) = delete;

  // Empty when the folder could not be made.
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_XDG_FOLDERS_H_
