/*
 * Exercises environment lookups, path construction and descriptor reads against the real process
 * environment and real pipes. The variables set here are unset again, because they would otherwise
 * stay visible to later tests in the process.
 */
#include "base/environment.h"

#include <unistd.h>

#include <string>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(EnvironmentTest, LookupRetriesInTheOtherCase) {
  auto env = Environment::Create();
  ASSERT_TRUE(env->SetVar("BT_ENV_TEST", "upper"));
  std::string value;
  EXPECT_TRUE(env->GetVar("bt_env_test", &value));
  EXPECT_EQ("upper", value);
  EXPECT_TRUE(env->HasVar("BT_ENV_TEST"));
  ASSERT_TRUE(env->UnSetVar("BT_ENV_TEST"));
  EXPECT_FALSE(env->HasVar("bt_env_test"));
  ASSERT_TRUE(env->SetVar("bt_lower_only", "lower"));
  EXPECT_TRUE(env->GetVar("BT_LOWER_ONLY", &value));
  EXPECT_EQ("lower", value);
  env->UnSetVar("bt_lower_only");
  // An underscore comes first, so only the exact name is tried.
  EXPECT_FALSE(env->HasVar("_bt_no_letter_first"));
}

TEST(FilePathTest, CutsAtTheFirstNul) {
  // The explicit length 5 takes the NUL and "cd" into the view; the bare literal would already end
  // at "ab".
  EXPECT_EQ("ab", FilePath(std::string_view("ab\0cd", 5)).value());
  EXPECT_EQ("/tmp/x", FilePath("/tmp/x").value());
  EXPECT_TRUE(FilePath().empty());
}

TEST(ReadFromFDTest, ReadsAllOrReportsShortRead) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(4, write(fds[1], "abcd", 4));
  char buffer[10];
  // With the write end closed, the read after the 4 bytes reports end of file; left open, it would
  // block.
  ASSERT_EQ(0, close(fds[1]));
  EXPECT_FALSE(ReadFromFD(fds[0], buffer, 10));  // 4 bytes, then end of file
  close(fds[0]);

  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(6, write(fds[1], "abcdef", 6));
  // The write end can stay open here: the loop stops once it has its 6 bytes.
  EXPECT_TRUE(ReadFromFD(fds[0], buffer, 6));
  EXPECT_EQ("abcdef", std::string(buffer, 6));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace base
