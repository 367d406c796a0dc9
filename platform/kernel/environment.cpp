/*
 * Reads a variable through getenv, converting the name from code page 936 to UTF-8 and the value
 * back.
 */
#include "platform/kernel/environment.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/handles.h"
#include "platform/text/codepage.h"

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  std::string native_name;
  if (name == nullptr || !tamsel::Cp936ToUtf8(name, native_name)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const char* native = std::getenv(native_name.c_str());
  std::string value;
  if (native == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  if (!tamsel::Utf8ToCp936(native, value)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // A short buffer gets the needed size with the last error untouched: value abc needs 4, and a
  // size of 4 copies it and returns 3.
  if (buffer == nullptr || value.size() + 1 > size) return static_cast<DWORD>(value.size() + 1);
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(value.size());
}
