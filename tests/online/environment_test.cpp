// GetEnvironmentVariableA: values in code page 936 and the buffer rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/kernel/environment.h"
#include "platform/kernel/handles.h"
#include "platform/text/codepage.h"

namespace {

TEST(Environment, CopiesTheValueOrSaysHowMuchRoomItNeeds) {
  // 18 bytes: 7 for the scheme and slashes, 9 for the address and 2 for ":8".
  setenv("TAMSEL_TEST_SITE", "http://127.0.0.1:8", 1);  // 18 bytes
  struct Case {
    const char* name;
    DWORD size;
    DWORD result;
    bool copied;
  };
  // A result below the size means the value was copied, and the result is its length without the
  // terminator. Otherwise the result is the size needed including the terminator, 19, and the
  // buffer is untouched. A size of 0 passes nullptr.
  const Case cases[] = {
      {"ample room", 64, 18, true},
      {"exact room", 19, 18, true},
      {"no room for the terminator", 18, 19, false},
      {"no buffer", 0, 19, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetEnvironmentVariableA("TAMSEL_TEST_SITE", c.size ? buffer : nullptr, c.size), c.result);
    if (c.copied) {
      EXPECT_STREQ(buffer, "http://127.0.0.1:8");
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
  unsetenv("TAMSEL_TEST_SITE");
}

TEST(Environment, UnsetAndNonGbkValuesAreNotFound) {
  unsetenv("TAMSEL_TEST_SITE");
  char buffer[32] = "";
  EXPECT_EQ(GetEnvironmentVariableA("TAMSEL_TEST_SITE", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

  setenv("TAMSEL_TEST_SITE", "站点", 1);
  // Each of the two characters takes two bytes in code page 936, giving 4.
  EXPECT_EQ(GetEnvironmentVariableA("TAMSEL_TEST_SITE", buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer), tamsel::Utf8ToCp936Lossy("站点"));

  setenv("TAMSEL_TEST_SITE", "\xF0\x9F\x98\x80", 1);  // an emoji: no code page 936 form
  EXPECT_EQ(GetEnvironmentVariableA("TAMSEL_TEST_SITE", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  unsetenv("TAMSEL_TEST_SITE");
}

}  // namespace
