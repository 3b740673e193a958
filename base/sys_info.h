#ifndef BASE_SYS_INFO_H_
#define BASE_SYS_INFO_H_

namespace base {

class SysInfo {
 public:
  // The configured processor count, queried once per process; an unknown
  // count reads as 1.
  static int NumberOfProcessors();
};

}  // namespace base

#endif  // BASE_SYS_INFO_H_
