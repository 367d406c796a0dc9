// String resources converted to code page 936.
#include <cstring>

#include "platform/kernel/handles.h"
#include "platform/resources/resources.h"
#include "platform/text/codepage.h"
#include "platform/text/cstring.h"

namespace {

// Looks the string up by identifier and converts it to code page 936, returning false when the
// string is missing or empty, or when it holds a character the conversion rejects.
bool LoadGbk(UINT id, std::string& gbk) {
  std::u16string text;
  if (!tamsel::res::LoadStringResource(id, text)) return false;
  return tamsel::Utf16ToCp936(text, gbk);
}

}  // namespace

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int buffer_max) {
  if (buffer == nullptr || buffer_max <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string gbk;
  if (!LoadGbk(id, gbk)) {
    buffer[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // Truncate to the buffer, never splitting a double-byte character.
  std::size_t room = static_cast<std::size_t>(buffer_max) - 1;
  std::size_t length = 0;
  while (length < gbk.size()) {
    // A lead byte counts as two bytes only when a trail byte follows it. For example, with
    // buffer_max 4 (room 3) and two double-byte characters, the first fits (length 2), the second
    // would reach 4, so the copy stops at 2 bytes.
    std::size_t step = tamsel::IsLeadByte936(static_cast<unsigned char>(gbk[length])) && length + 1 < gbk.size() ? 2 : 1;
    if (length + step > room) break;
    length += step;
  }
  std::memcpy(buffer, gbk.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

BOOL CString::LoadString(UINT id) {
  std::string gbk;
  if (!LoadGbk(id, gbk)) return FALSE;
  *this = CString(gbk);
  return TRUE;
}
