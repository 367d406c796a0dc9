/*
 * Implements CString's substring, search, replace, formatting and buffer methods over a
 * std::string of code-page-936 bytes. Left, Right and Mid clamp negative arguments to zero and cut
 * by byte position. Find, ReverseFind and Replace walk the text one character at a time, treating
 * a lead byte and its follower as one step, so a match can only begin on a character boundary.
 * Format sizes its output with one vsnprintf pass and writes it with a second. GetBuffer exposes
 * the storage for direct writing, and ReleaseBuffer then sets the length to what was written.
 */
#include "platform/text/cstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/text/codepage.h"

CString CString::Left(int count) const {
  if (count < 0) count = 0;
  return CString(text_.substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
  if (count < 0) count = 0;
  size_t n = static_cast<size_t>(count);
  // A count at or above the length returns the whole text. This check also keeps size() - n from
  // wrapping around.
  if (n >= text_.size()) return *this;
  return CString(text_.substr(text_.size() - n));
}

// The full length is passed as the count, and substr clamps it, so the rest of the text from first
// is returned.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  // A start at or past the end gives an empty string, where substr would throw for a start beyond
  // the end. The count is clamped by substr, so Mid(2, 100) of "abcde" gives "cde".
  if (static_cast<size_t>(first) >= text_.size()) return CString();
  return CString(text_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

int CString::Find(const char* sub, int start) const {
  if (sub == nullptr) return -1;
  size_t sub_len = std::strlen(sub);
  size_t i = 0;
  size_t begin = start < 0 ? 0 : static_cast<size_t>(start);
  // The walk also visits i == size, so an empty sub is found at the first boundary at or after
  // start, provided start does not exceed the length.
  while (i <= text_.size()) {
    // A start inside a two-byte character is reached only at the next boundary. If bytes 1 and 2
    // form one character, the walk visits 0, 1, 3, so start 2 first tries 3.
    if (i >= begin && text_.compare(i, sub_len, sub) == 0 && i + sub_len <= text_.size()) return static_cast<int>(i);
    if (i == text_.size()) break;
    // A lead byte counts as two bytes only when another byte follows it. A lone lead byte at the
    // end is one step, so the walk lands exactly on size.
    bool lead = tamsel::IsLeadByte936(static_cast<unsigned char>(text_[i])) && i + 1 < text_.size();
    i += lead ? 2 : 1;
  }
  return -1;
}

int CString::Find(char c, int start) const {
  char sub[2] = {c, 0};
  return Find(sub, start);
}

int CString::ReverseFind(char c) const {
  int found = -1;
  size_t i = 0;
  while (i < text_.size()) {
    // A later hit overwrites found, so the last boundary holding c wins. Trail bytes are stepped
    // over and never compared.
    if (text_[i] == c) found = static_cast<int>(i);
    bool lead = tamsel::IsLeadByte936(static_cast<unsigned char>(text_[i])) && i + 1 < text_.size();
    i += lead ? 2 : 1;
  }
  return found;
}

int CString::Replace(const char* old_text, const char* new_text) {
  // A null or empty old_text replaces nothing and leaves the text unchanged. A null new_text
  // deletes each match.
  if (old_text == nullptr || *old_text == '\0') return 0;
  if (new_text == nullptr) new_text = "";
  size_t old_len = std::strlen(old_text);
  std::string result;
  int count = 0;
  size_t i = 0;
  while (i < text_.size()) {
    // Matching runs left to right without overlap: Replace("aa", "b") on "aaa" gives "ba" and
    // returns 1.
    if (text_.compare(i, old_len, old_text) == 0 && i + old_len <= text_.size()) {
      result += new_text;
      i += old_len;
      ++count;
      continue;
    }
    bool lead = tamsel::IsLeadByte936(static_cast<unsigned char>(text_[i])) && i + 1 < text_.size();
    size_t step = lead ? 2 : 1;
    // The whole character is copied so byte pairs stay together.
    result.append(text_, i, step);
    i += step;
  }
  text_ = std::move(result);
  return count;
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // vsnprintf consumes a va_list, so the sizing pass uses a copy and the writing pass uses the
  // original.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    va_end(args);
    text_.clear();
    return;
  }
  // The extra byte is for the terminator vsnprintf writes. assign then keeps exactly needed bytes.
  std::vector<char> buffer(static_cast<size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  text_.assign(buffer.data(), static_cast<size_t>(needed));
}

char* CString::GetBuffer(int min_length) {
  if (min_length < 0) min_length = 0;
  // The buffer grows with zero bytes and never shrinks. A smaller min_length returns the current
  // text unchanged.
  if (text_.size() < static_cast<size_t>(min_length)) text_.resize(static_cast<size_t>(min_length));
  return text_.data();
}

void CString::ReleaseBuffer(int new_length) {
  if (new_length < 0) {
    // -1 measures up to the first zero byte, so after a C string is written into the buffer, the
    // padding added by GetBuffer is dropped.
    new_length = static_cast<int>(std::strlen(text_.c_str()));
  }
  text_.resize(static_cast<size_t>(new_length));
}
