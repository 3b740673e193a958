/*
 * Collects the system name, version and hardware model by scanning an os-release style file for
 * two keys and taking the first line of a product file. A file that cannot be opened yields no
 * lines, so its fields stay absent.
 */
#include "platform/foundation/device_info.h"

#include <sys/utsname.h>

#include <fstream>

namespace platform {
namespace {

std::string Unquote(std::string value) {
  // The length check keeps a lone quote character from counting as both ends of a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::string Trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

DeviceInfo DeviceInfo::Read(const std::string& os_release_path,
                            const std::string& product_name_path) {
  DeviceInfo info;
  std::ifstream os_release(os_release_path);
  std::string line;
  while (std::getline(os_release, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    // Trimming first exposes the closing quote when a carriage return follows it, while blanks
    // inside the quotes survive.
    std::string value = Unquote(Trim(line.substr(eq + 1)));
    if (value.empty()) continue;
    if (key == "NAME") info.systemName = value;
    if (key == "VERSION_ID") info.systemVersion = value;
  }
  std::ifstream product(product_name_path);
  if (std::getline(product, line) && !Trim(line).empty()) info.model = Trim(line);
  return info;
}

DeviceInfo DeviceInfo::Current() {
  DeviceInfo info = Read("/etc/os-release", "/sys/class/dmi/id/product_name");
  // Asks the kernel only when no usable NAME was found; a distribution's name takes precedence.
  if (!info.systemName) {
    utsname name{};
    if (uname(&name) == 0) info.systemName = name.sysname;
  }
  return info;
}

}  // namespace platform
