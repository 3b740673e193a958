/*
 * Keeps a path's text up to its first NUL, or whole when find gives npos.
 */
#include "base/files/file_path.h"

namespace base {

FilePath::FilePath(std::string_view path) : path_(path.substr(0, path.find('\0'))) {}

}  // namespace base
