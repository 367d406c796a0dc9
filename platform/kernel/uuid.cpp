/*
 * Parses the 36-character hyphenated text form into a UUID. Fixed positions are checked for
 * hyphens, then ParseHex reads each group of hex digits, in either case, into the fields. The
 * result is built locally and stored only on success, so a failed parse leaves *uuid unchanged.
 */
#include "platform/kernel/uuid.h"

#include <cstring>

namespace {

bool HexValue(char c, unsigned& v) {
  if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
  else return false;
  return true;
}

// Reads exactly digits characters, most significant first. Any non-hex character fails, a
// terminating zero included.
bool ParseHex(const char* p, int digits, unsigned long long& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    unsigned v;
    if (!HexValue(p[i], v)) return false;
    out = (out << 4) | v;
  }
  return true;
}

}  // namespace

RPC_STATUS UuidFromStringA(RPC_CSTR text, UUID* uuid) {
  if (uuid == nullptr) return RPC_S_INVALID_STRING_UUID;
  // A null text is accepted and gives the all-zero UUID.
  if (text == nullptr) {
    std::memset(uuid, 0, sizeof *uuid);
    return RPC_S_OK;
  }
  const char* s = reinterpret_cast<const char*>(text);
  if (std::strlen(s) != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
    return RPC_S_INVALID_STRING_UUID;
  }
  unsigned long long v;
  UUID result{};
  if (!ParseHex(s, 8, v)) return RPC_S_INVALID_STRING_UUID;
  result.Data1 = static_cast<DWORD>(v);
  if (!ParseHex(s + 9, 4, v)) return RPC_S_INVALID_STRING_UUID;
  result.Data2 = static_cast<WORD>(v);
  if (!ParseHex(s + 14, 4, v)) return RPC_S_INVALID_STRING_UUID;
  result.Data3 = static_cast<WORD>(v);
  // Data4 takes the two bytes of the fourth group, then the six of the last group. Example:
  // ...-8899-aabbccddeeff gives 88 99 aa bb cc dd ee ff.
  const int offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ParseHex(s + offsets[i], 2, v)) return RPC_S_INVALID_STRING_UUID;
    result.Data4[i] = static_cast<BYTE>(v);
  }
  *uuid = result;
  return RPC_S_OK;
}
