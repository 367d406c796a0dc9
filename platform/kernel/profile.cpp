/*
 * Implements the profile readers by reading and parsing the file again on every call. ReadText
 * opens the file without blocking, rejects files that are not regular or too large, and converts
 * byte-order-marked UTF-8 or UTF-16LE text to code page 936. Parse turns the text into sections of
 * keys in file order. FindSection and FindKey return the first name that SameName accepts.
 * CopyValue and CopyList write into the caller's buffer with the truncation rules of
 * GetPrivateProfileStringA, and GetPrivateProfileIntA reads the digits itself.
 */
#include "platform/kernel/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/text/codepage.h"

namespace {

// A key line with no '=' keeps an empty value.
struct Key {
  std::string name;
  std::string value;
};

// Keys stay in file order with duplicates kept, which is why lookups find the first one.
struct Section {
  std::string name;
  std::vector<Key> keys;
};

// Line breaks are not blanks; Parse splits lines before it trims them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters match either case; double-byte characters match exactly (a
// trail byte may look like an ASCII letter).
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // A lead byte and its trail byte are compared exactly, so a trail byte equal to 'A' does not
    // match 'a'. A lead byte at the very end is compared alone.
    if (tamsel::IsLeadByte936(static_cast<unsigned char>(a[i]))) {
      if (a[i] != b[i]) return false;
      if (i + 1 < a.size()) {
        ++i;
        if (a[i] != b[i]) return false;
      }
      continue;
    }
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Byte pairs become little-endian units, so 0x41 0x00 gives U+0041; an odd final byte is dropped.
std::string Utf16LeToCp936(std::string_view bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  std::string out;
  if (tamsel::Utf16ToCp936(units, out)) return out;
  // Character by character, '?' for what code page 936 cannot hold.
  out.clear();
  for (size_t i = 0; i < units.size(); ++i) {
    // A high surrogate takes the following unit along, so a pair converts together or becomes a
    // single '?'.
    size_t n = (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < units.size()) ? 2 : 1;
    std::string one;
    out += tamsel::Utf16ToCp936(std::u16string_view(units).substr(i, n), one) ? one : "?";
    i += n - 1;
  }
  return out;
}

// Profiles are a few lines; a larger file is not read at all.
constexpr size_t kMaxProfileBytes = 1024 * 1024;

// The file's text in code page 936; false when it cannot be read, is not a
// regular file (opened without waiting on a FIFO) or is too large.
bool ReadText(LPCSTR file_name, std::string& text) {
  std::string native;
  if (!tamsel::NativePath(file_name, native) || native.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // O_NONBLOCK stops open from waiting on a FIFO with no writer; such a file then fails the
  // regular-file test.
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Only a refused open reports access denied. A missing file, a failed fstat or a file that is
    // not regular all report file not found.
    SetLastError(fd < 0 && errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    if (fd >= 0) close(fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxProfileBytes) {
    close(fd);
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  std::string raw;
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (n == 0) break;
    raw.append(chunk, static_cast<size_t>(n));
    // The file can grow after fstat, so the limit is checked again against the bytes actually
    // read.
    if (raw.size() > kMaxProfileBytes) {  // grew while it was read
      close(fd);
      SetLastError(ERROR_FILE_TOO_LARGE);
      return false;
    }
  }
  close(fd);
  // After a UTF-8 byte order mark, the rest is converted and characters code page 936 lacks are
  // lost. After a UTF-16LE mark, the rest goes through Utf16LeToCp936. Any other file is kept as
  // code page 936 bytes.
  if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = tamsel::Utf8ToCp936Lossy(std::string_view(raw).substr(3));
  } else if (raw.compare(0, 2, "\xFF\xFE") == 0) {
    text = Utf16LeToCp936(std::string_view(raw).substr(2));
  } else {
    text = std::move(raw);
  }
  return true;
}

std::vector<Section> Parse(std::string_view text) {
  std::vector<Section> sections;
  while (!text.empty()) {
    // Lines end at CR, LF or CRLF. A CRLF is consumed as one break so it does not produce an extra
    // empty line.
    size_t end = text.find_first_of("\r\n");
    std::string_view line = Trim(text.substr(0, end));
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
    }
    // Only a ';' that comes first after trimming starts a comment; a ';' later in a value stays
    // part of it.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      line.remove_prefix(1);
      // Without a ']' the rest of the line is the name, so "[main" names section main. Text after
      // ']' is ignored.
      size_t close = line.find(']');
      sections.push_back(Section{std::string(Trim(line.substr(0, close))), {}});
      continue;
    }
    // Key lines before the first section are dropped.
    if (sections.empty()) continue;
    size_t equals = line.find('=');
    Key key{std::string(Trim(line.substr(0, equals))), {}};
    if (equals != std::string_view::npos) {
      std::string_view value = Trim(line.substr(equals + 1));
      // Matching quotes at both ends are stripped once: "a b" in double quotes gives a b. A value
      // opened with ' and closed with " is kept as it is.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      key.value = std::string(value);
    }
    sections.back().keys.push_back(std::move(key));
  }
  return sections;
}

const Section* FindSection(const std::vector<Section>& sections, std::string_view name) {
  for (const Section& s : sections) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

const Key* FindKey(const Section& section, std::string_view name) {
  for (const Key& k : section.keys) {
    if (SameName(k.name, name)) return &k;
  }
  return nullptr;
}

DWORD CopyValue(std::string_view value, LPSTR buffer, DWORD size) {
  // Requires size >= 1. Example: a 10-byte value in a 5-byte buffer copies 4 bytes, terminates,
  // and returns 4.
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

// Names, each terminated, then one more zero.
DWORD CopyList(const std::vector<std::string_view>& names, LPSTR buffer, DWORD size) {
  std::string list;
  for (std::string_view name : names) {
    list.append(name);
    list += '\0';
  }
  // A one-byte buffer has room only for a single zero.
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  // Example: names a and bc form a\0bc\0 (5 bytes). Size 6 holds that plus the ending zero and
  // returns 5. With size 4 the truncating path below copies a\0, writes two zeros and returns 2.
  if (list.size() + 1 <= size) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    // An empty list still ends in two zeros when there is room for them.
    if (list.empty() && size > 1) buffer[1] = '\0';
    return static_cast<DWORD>(list.size());
  }
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file_name) {
  // Without a buffer nothing is read or written.
  if (buffer == nullptr || size == 0) return 0;
  std::string text;
  bool readable = ReadText(file_name, text);
  // An unreadable file acts like an empty one: lists come back empty and lookups fall back to the
  // default.
  std::vector<Section> sections = readable ? Parse(text) : std::vector<Section>();

  if (section == nullptr) {
    std::vector<std::string_view> names;
    for (const Section& s : sections) names.push_back(s.name);
    return CopyList(names, buffer, size);
  }
  std::string_view section_name = Trim(section);
  if (key == nullptr) {
    std::vector<std::string_view> names;
    if (const Section* s = FindSection(sections, section_name)) {
      for (const Key& k : s->keys) names.push_back(k.name);
    }
    return CopyList(names, buffer, size);
  }
  if (const Section* s = FindSection(sections, section_name)) {
    if (const Key* k = FindKey(*s, Trim(key))) {
      SetLastError(ERROR_SUCCESS);
      return CopyValue(k->value, buffer, size);
    }
  }
  // When the file could not be read, ReadText has already set the last error.
  if (readable) SetLastError(ERROR_FILE_NOT_FOUND);
  // Only trailing spaces are removed from the default, not tabs.
  std::string_view fallback = default_value != nullptr ? default_value : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
  return CopyValue(fallback, buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name) {
  // A null section or key returns the default without reading the file.
  if (section == nullptr || key == nullptr) return static_cast<UINT>(default_value);
  // Read the whole value, however long, so its digits are all seen.
  std::string text;
  if (!ReadText(file_name, text)) return static_cast<UINT>(default_value);
  std::vector<Section> sections = Parse(text);
  const Section* s = FindSection(sections, Trim(section));
  const Key* k = s != nullptr ? FindKey(*s, Trim(key)) : nullptr;
  if (k == nullptr || k->value.empty()) return static_cast<UINT>(default_value);

  std::string_view value = k->value;
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  UINT number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    // Overflow wraps modulo 2^32: "4294967297" gives 1. Non-digits end the number, so "12ab" gives
    // 12.
    number = number * 10u + static_cast<UINT>(c - '0');
  }
  // Negation also wraps: "-1" gives 0u - 1, which is 0xFFFFFFFF.
  return negative ? 0u - number : number;
}
