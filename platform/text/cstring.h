// CString: a byte string in code page 936. Lengths and positions are bytes;
// searches respect GBK double-byte characters.
#pragma once
#include <string>
#include <string_view>

#include "platform/kernel/wintypes.h"

class CString {
 public:
  CString() = default;
  CString(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit by design
  CString(const char* text, int length) : text_(text, static_cast<size_t>(length)) {}
  CString(const std::string& text) : text_(text) {}  // NOLINT
  CString(char c, int count = 1) : text_(static_cast<size_t>(count), c) {}

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  char GetAt(int index) const { return text_.at(static_cast<size_t>(index)); }
  char operator[](int index) const { return GetAt(index); }

  operator const char*() const { return text_.c_str(); }  // NOLINT: LPCSTR conversion
  const char* GetString() const { return text_.c_str(); }
  const std::string& Str() const { return text_; }

  CString& operator=(const char* text) {
    text_ = text ? text : "";
    return *this;
  }
  CString& operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
  }
  CString& operator+=(const char* text) {
    text_ += text ? text : "";
    return *this;
  }
  CString& operator+=(char c) {
    text_ += c;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
  friend CString operator+(const CString& a, const char* b) { return CString(a.text_ + (b ? b : "")); }
  friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.text_); }
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  friend bool operator==(const CString& a, const char* b) { return a.text_ == (b ? b : ""); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
  int Compare(const char* other) const { return text_.compare(other ? other : ""); }

  // First count bytes (the whole text when shorter).
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;

  // Position of sub starting on a character boundary at or after start; -1 if none.
  int Find(const char* sub, int start = 0) const;
  int Find(char c, int start = 0) const;
  int ReverseFind(char c) const;
  // Replaces every non-overlapping occurrence, left to right, found on
  // character boundaries; text put in is not searched again. Returns the count.
  int Replace(const char* old_text, const char* new_text);

  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Loads a string resource; false when it does not exist.
  BOOL LoadString(UINT id);

  char* GetBuffer(int min_length);
  void ReleaseBuffer(int new_length = -1);

 private:
  std::string text_;
};

using CStringA = CString;
