/*
 * Table-driven tests of normaliseRoot, getEnv and platform::joinPath. Root normalisation trims
 * white space, turns backslashes into slashes, and folds ".", ".." and repeated separators. It
 * passes bytes that are not valid UTF-8 through untouched. Environment lookup must return an empty
 * variable as empty rather than the fallback. The lock-path cases run only off Windows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

#include "config.h"
#include "platform/platform.h"

namespace {

TEST(Root, NormalisesLikeAPath) {
  // ".." above an absolute root is dropped, so "/../x" becomes "/x". Above a relative start it is
  // kept, so "../../a/../.." keeps three levels.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"   ", "."},
      {" /srv/repo/\r\n", "/srv/repo"},
      {"C:\\repo\\", "C:/repo"},
      {"C:\\", "C:"},
      {"C:\\Users\\me\\..\\repo", "C:/Users/repo"},
      {"C:\\..", "."},
      {"D:\\data\\\\repo\\.\\", "D:/data/repo"},
      {"\\\\server\\share\\repo", "/server/share/repo"},
      {"..\\..\\repo", "../../repo"},
      {"/../x", "/x"},
      {"../x/..", ".."},
      {"a/./b/../c", "a/c"},
      {"repo/..", "."},
      {"///", "/"},
      {"/tmp", "/tmp"},
      {"a/b/../../..", ".."},
      {"../../a/../..", "../../.."},
      {"/a/b/../../../c", "/c"},
      {"my repo/ x ", "my repo/ x"},  // white space inside stays
  };
  for (const auto& [in, out] : cases) {
    // The quotes around the input make leading or trailing white space visible in a failure
    // message.
    EXPECT_EQ(normaliseRoot(in), out) << '"' << in << '"';
  }
}

TEST(Root, TrimsUnicodeWhiteSpaceOnly) {
  // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 go;
  // U+200B (zero width space) and U+FEFF are not white space and stay.
  const std::string spaces = "\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\t\v\f";
  // Each escape is a whole UTF-8 sequence. Together with ASCII tab, vertical tab and form feed,
  // all of them must be stripped from both ends.
  EXPECT_EQ(normaliseRoot(spaces + "/srv/r" + spaces), "/srv/r");
  EXPECT_EQ(normaliseRoot("\u200b/srv/r\u200b"), "\u200b/srv/r\u200b");
  EXPECT_EQ(normaliseRoot("\ufeff/srv\ufeff"), "\ufeff/srv\ufeff");
}

TEST(Root, PassesBytesThatAreNotUtf8Through) {
  // Bytes that only resemble part of a white-space sequence must stay. The surrogate case also
  // shows that plain spaces around such bytes are still trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"\x85/srv", "\x85/srv"},          // a lone continuation byte is not U+0085
      {"/srv\xc2", "/srv\xc2"},          // a cut sequence at the end
      {"/srv\xe2\x80", "/srv\xe2\x80"},  // the first two bytes of U+2028
      {"\xff\xfe /x \xff", "\xff\xfe /x \xff"},
      {"\xc0\xa0/x", "\xc0\xa0/x"},        // an overlong form of a space
      {" \xed\xa0\x80 ", "\xed\xa0\x80"},  // a surrogate
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(normaliseRoot(in), out);
  }
}

#ifdef _WIN32
// A null value removes the variable, which SetEnvironmentVariableA does when passed a null value.
void setVariable(const char* name, const char* value) {
  SetEnvironmentVariableA(name, value);
}
#else
void setVariable(const char* name, const char* value) {
  // A null value picks unsetenv, and any other value overwrites the variable.
  value ? setenv(name, value, 1) : unsetenv(name);
}
#endif

TEST(Environment, TellsAnEmptyVariableFromAnAbsentOne) {
  // The variable is first removed, so the fallback applies. An empty value set next must not fall
  // back.
  setVariable("TREEKEEPER_TEST_VAR", nullptr);
  EXPECT_EQ(getEnv("TREEKEEPER_TEST_VAR", "fallback"), "fallback");
  setVariable("TREEKEEPER_TEST_VAR", "");
  EXPECT_EQ(getEnv("TREEKEEPER_TEST_VAR", "fallback"), "");
  setVariable("TREEKEEPER_TEST_VAR", " x ");
  EXPECT_EQ(getEnv("TREEKEEPER_TEST_VAR", "fallback"), " x ");
}

#ifndef _WIN32
TEST(LockPath, JoinsUnderTheRootAndCleans) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/.git/index.lock"},
      {".", ".git/index.lock"},
      {"/tmp", "/tmp/.git/index.lock"},
      {"C:", "C:/.git/index.lock"},
      {"repo/sub", "repo/sub/.git/index.lock"},
      {"../x", "../x/.git/index.lock"},
      {"..", "../.git/index.lock"},
  };
  for (const auto& [root, lock] : cases) {
    // Joining under "/" adds no second slash, and "." or ".." is kept as a relative prefix.
    EXPECT_EQ(platform::joinPath(root, ".git/index.lock"), lock) << root;
  }
}
#endif

}  // namespace
