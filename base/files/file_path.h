#ifndef BASE_FILES_FILE_PATH_H_
#define BASE_FILES_FILE_PATH_H_

#include <string>
#include <string_view>

namespace base {

// A path in the native encoding. The text is cut at its first NUL.
class FilePath {
 public:
  using StringType = std::string;

  FilePath() = default;
  explicit FilePath(std::string_view path);

  const StringType& value() const { return path_; }
  bool empty() const { return path_.empty(); }
  bool operator==(const FilePath& other) const { return path_ == other.path_; }

 private:
  StringType path_;
};

}  // namespace base

#endif  // BASE_FILES_FILE_PATH_H_
