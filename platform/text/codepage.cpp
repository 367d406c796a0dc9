/*
 * Converts text between code page 936, UTF-8 and UTF-16LE through iconv. The strict functions
 * return false and leave the output alone when iconv rejects a sequence or reports an irreversible
 * conversion. The lossy forms first try a strict conversion of the whole string. If that fails,
 * they convert piece by piece, writing '?' for each byte that starts no convertible piece.
 */
#include "platform/text/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tamsel {
namespace {

// Converts with iconv; returns false on any invalid or unmappable sequence.
bool Convert(const char* to, const char* from, const char* data, size_t size, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  // Allows 4 output bytes per input byte plus 16. If the buffer still fills, E2BIG appends what
  // was produced and the loop resumes where iconv stopped.
  std::vector<char> buffer(size * 4 + 16);
  char* in = const_cast<char*>(data);
  size_t in_left = size;
  bool ok = true;
  while (in_left > 0) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    result.append(buffer.data(), buffer.size() - dst_left);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      ok = false;
      break;
    }
    if (r > 0) {  // irreversible conversions count as failures
      ok = false;
      break;
    }
  }
  if (ok) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    // A call with null input flushes any pending shift state into the output.
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) ok = false;
    result.append(buffer.data(), buffer.size() - dst_left);
  }
  iconv_close(cd);
  if (ok) out = std::move(result);
  return ok;
}

std::string Lossy(const char* to, const char* from, std::string_view in, size_t unit) {
  std::string out;
  if (Convert(to, from, in.data(), in.size(), out)) return out;
  // Convert piece by piece, replacing what fails.
  std::string result;
  size_t i = 0;
  while (i < in.size()) {
    size_t best = 0;
    std::string piece;
    // Tries pieces of unit up to 4 bytes at position i and keeps the shortest that converts alone.
    // A two-byte GBK character fails at length 1 and succeeds at length 2.
    for (size_t len = unit; len <= 4 && i + len <= in.size(); ++len) {
      if (Convert(to, from, in.data() + i, len, piece)) {
        best = len;
        break;
      }
    }
    if (best == 0) {
      result += '?';
      i += 1;
    } else {
      result += piece;
      i += best;
    }
  }
  return result;
}

}  // namespace

bool Cp936ToUtf8(std::string_view in, std::string& out) { return Convert("UTF-8", "CP936", in.data(), in.size(), out); }

bool Utf8ToCp936(std::string_view in, std::string& out) { return Convert("CP936", "UTF-8", in.data(), in.size(), out); }

bool Utf16ToCp936(std::u16string_view in, std::string& out) {
  return Convert("CP936", "UTF-16LE", reinterpret_cast<const char*>(in.data()), in.size() * 2, out);
}

bool Cp936ToUtf16(std::string_view in, std::u16string& out) {
  std::string bytes;
  if (!Convert("UTF-16LE", "CP936", in.data(), in.size(), bytes)) return false;
  out.assign(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return true;
}

std::string Cp936ToUtf8Lossy(std::string_view in) { return Lossy("UTF-8", "CP936", in, 1); }
std::string Utf8ToCp936Lossy(std::string_view in) { return Lossy("CP936", "UTF-8", in, 1); }

}  // namespace tamsel
