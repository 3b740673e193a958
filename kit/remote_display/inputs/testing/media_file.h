#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// A media file made by ffmpeg for one test and removed with it: `inputs`
// are ffmpeg input options (lavfi sources), `codecs` the output options.
class TestMediaFile {
 public:
  TestMediaFile(const std::string& name, const std::string& inputs, const std::string& codecs,
                double seconds) {
    path_ = (std::filesystem::temp_directory_path() /
             (name + "-" + std::to_string(getpid()) + ".mkv"))
                .string();
    const std::string command = "ffmpeg -v error -y " + inputs + " -t " + std::to_string(seconds) +
                                " " + codecs + " '" + path_ + "'";
    if (std::system(command.c_str()) != 0) path_.clear();
  }
  ~TestMediaFile() {
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  // Empty when ffmpeg failed.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
