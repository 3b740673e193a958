// The streaming sender's tests run real tools through the helpers every
// module's tests share (tests/support/run_command.h).
#ifndef MEDIA_CAST_TEST_RUN_COMMAND_H_
#define MEDIA_CAST_TEST_RUN_COMMAND_H_

#include "tests/support/run_command.h"

namespace media {
namespace cast {
namespace test {

using test_support::RunCommand;
using test_support::TempPath;

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_TEST_RUN_COMMAND_H_
