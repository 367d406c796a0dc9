// Reading INI files: GetPrivateProfileStringA and GetPrivateProfileIntA.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/handles.h"
#include "platform/kernel/profile.h"
#include "platform/text/codepage.h"

namespace {

// Converts a UTF-8 literal to code page 936 bytes, so that tests can pass and compare GBK section
// names, keys, values and file names as the profile functions receive them.
std::string Gbk(const std::string& utf8) { return tamsel::Utf8ToCp936Lossy(utf8); }

// Gives each test its own temporary folder. SetUp creates it and TearDown removes it with
// everything written into it, so tests that reuse a file name never see each other's files.
class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/tamsel-profile-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Binary mode keeps CR LF, lone CR and GBK bytes exactly as given. The ofstream is a temporary,
  // so the file is flushed and closed before the path is returned for the profile calls.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string folder_;
};

// Lines end in CR LF, LF and a lone CR; GBK names and values.
const std::string kManifest =
    "orphan=before any section\r\n"
    "; a comment\r\n"
    "[Version]\r\n"
    ";Ver=99\r\n"
    "Ver=33\r\n"
    "  [ URL ]  \r\n"
    "URL =   http://example.test/download.html   \r\n"
    "[Quotes]\n"
    "double=\"  padded  \"\n"
    "single='x'\n"
    "mismatched=\"abc'\n"
    "lone=\"\n"
    "[Numbers]\r"
    "plain=42\r"
    "empty=\r"
    "novalue\r"
    "[Dup]\n"
    "k=first\n"
    "K=second\n"
    "[Dup]\n"
    "other=later section\n" +
    Gbk("[中文节]\n键=值\n") + "[\x81\x41]\nkey=upper trail byte\n";

// One lookup: the section, key and default passed to GetPrivateProfileStringA, the size it is told
// the buffer has, and the text and count expected back.
struct StringCase {
  const char* name;
  const char* section;
  const char* key;
  const char* fallback;
  // The real buffer is 128 bytes, and the byte at index size is checked afterwards, so each size
  // here must stay below 128.
  unsigned size;
  std::string expected;
};

// Every case reads the same manifest, which mixes CR LF, LF and lone CR line ends, quoted values,
// duplicate keys and sections, and GBK names. Each case checks the text, the returned count and
// that nothing is written past the given size.
TEST_F(ProfileFile, StringValuesDefaultsAndCuts) {
  std::string file = Write("version.ini", kManifest);
  const StringCase cases[] = {
      {"plain", "Version", "Ver", "32", 100, "33"},
      {"names in any case", "vErSiOn", "VER", "", 100, "33"},
      {"blanks around names asked", "  Version ", " Ver\t", "", 100, "33"},
      {"comment line is no key", "Version", ";Ver", "none", 100, "none"},
      {"blanks around value and section dropped", "URL", "url", "", 100, "http://example.test/download.html"},
      {"value cut to size - 1", "URL", "URL", "", 10, "http://ex"},
      {"size 1 leaves only the terminator", "URL", "URL", "", 1, ""},
      {"double quotes dropped, inner blanks kept", "Quotes", "double", "", 100, "  padded  "},
      {"single quotes dropped", "Quotes", "single", "", 100, "x"},
      {"mismatched quotes kept", "Quotes", "mismatched", "", 100, "\"abc'"},
      {"one quote kept", "Quotes", "lone", "", 100, "\""},
      {"missing key gives the default less trailing blanks", "Version", "Missing", "dflt  ", 100, "dflt"},
      {"default keeps leading blanks", "Version", "Missing", "  d", 100, "  d"},
      {"null default is empty", "Version", "Missing", nullptr, 100, ""},
      {"default cut too", "Version", "Missing", "0123456789", 5, "0123"},
      {"missing section gives the default", "Nowhere", "Ver", "d", 100, "d"},
      {"empty value is a value", "Numbers", "empty", "d", 100, ""},
      {"line without '=' is a key without value", "Numbers", "novalue", "d", 100, ""},
      {"CR line ends", "Numbers", "plain", "", 100, "42"},
      {"first of two keys wins", "Dup", "k", "", 100, "first"},
      {"later section of the same name is not searched", "Dup", "other", "d", 100, "d"},
      {"lines before any section belong to none", "", "orphan", "d", 100, "d"},
      {"GBK names and value", "中文节", "键", "", 100, "值"},
      {"trail byte is not folded", "\x81\x61", "key", "d", 100, "d"},
      {"trail byte matches itself", "\x81\x41", "KEY", "d", 100, "upper trail byte"},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only cases whose section holds the UTF-8 "中" are converted to GBK. All other cases pass
    // their bytes unchanged, so the "\x81\x41" and "\x81\x61" sections reach the function as a raw
    // lead and trail byte.
    bool utf8_names = std::string(c.section).find("中") != std::string::npos;
    std::string section = utf8_names ? Gbk(c.section) : c.section;
    std::string key = utf8_names ? Gbk(c.key) : c.key;
    std::string expected = utf8_names ? Gbk(c.expected) : c.expected;
    char buffer[128];
    // The '#' fill shows which bytes the call left alone; buffer[c.size] must still be '#'
    // afterwards.
    std::memset(buffer, '#', sizeof buffer);
    // c.fallback is null in the "null default is empty" case.
    DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), c.fallback, buffer, c.size, file.c_str());
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
}

// A null key (or a null section) asks for a list of names. Each name is followed by a zero, and
// the whole list by one more zero.
struct ListCase {
  const char* name;
  const char* section;  // null: the section names
  unsigned size;
  std::string expected;  // with its zeros, the final one included
  // The returned count is the list length without the final zero; for example, "k1\0k2\0\0" gives
  // 6.
  DWORD result;
};

// Lists that do not fit are cut and still end in two zeros. With size 6, "k1\0k2\0\0" becomes
// "k1\0k\0\0" and the call returns 4. Sizes 2 and 1 leave only zeros and return 0.
TEST_F(ProfileFile, NameListsEndInTwoZerosAndAreCutWithTwo) {
  std::string file = Write("list.ini", "[A]\nk1=1\nk2=2\n[Bee]\n[C]\nx=1\n");
  const ListCase cases[] = {
      {"section names", nullptr, 100, std::string("A\0Bee\0C\0\0", 9), 8},
      {"key names", "a", 100, std::string("k1\0k2\0\0", 7), 6},
      {"exact fit", "A", 7, std::string("k1\0k2\0\0", 7), 6},
      {"one short: cut and two zeros", "A", 6, std::string("k1\0k\0\0", 6), 4},
      {"section names cut", nullptr, 4, std::string("A\0\0\0", 4), 2},
      {"size 2", "A", 2, std::string("\0\0", 2), 0},
      {"size 1", "A", 1, std::string("\0", 1), 0},
      {"section without keys", "Bee", 100, std::string("\0\0", 2), 0},
      {"missing section", "Nope", 100, std::string("\0\0", 2), 0},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    // A null section lists the sections, and the non-null key "ignored" shows the key plays no
    // part then. A non-null section with a null key lists that section's keys. The default
    // "default" never shows up in a list.
    DWORD n = GetPrivateProfileStringA(c.section, c.section ? nullptr : "ignored", "default", buffer, c.size,
                                       file.c_str());
    // The comparison uses the expected length, because the lists hold zeros and
    // std::string(buffer) would stop at the first one.
    EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
}

TEST_F(ProfileFile, NothingIsWrittenWithoutABuffer) {
  std::string file = Write("v.ini", "[S]\nk=v\n");
  char buffer[4] = "##";
  // Size 0 returns 0 and leaves the buffer's "##" untouched; a null buffer with size 10 also
  // returns 0.
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer, 0, file.c_str()), 0u);
  EXPECT_EQ(std::string(buffer), "##");
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", nullptr, 10, file.c_str()), 0u);
}

struct IntCase {
  const char* name;
  const char* value;  // null: no such key
  int fallback;
  // The result is a UINT, so negative numbers appear as their 32-bit wrap; for example, -1 becomes
  // 0xFFFFFFFF.
  UINT expected;
};

// Only a missing key or an empty value gives the default. Text without digits, such as "abc",
// gives 0. "4294967329" is 2^32 + 33, so wrapping modulo 2^32 leaves 33. Section and key are asked
// in a different case from the file.
TEST_F(ProfileFile, NumbersAreReadAsTheSystemCallParsesThem) {
  const IntCase cases[] = {
      {"plain", "33", 32, 33},
      {"leading blanks inside quotes", "\"   17\"", 32, 17},
      {"tab inside quotes", "'\t9'", 32, 9},
      {"plus sign", "+5", 32, 5},
      {"minus sign wraps", "-1", 32, 0xFFFFFFFFu},
      {"minus larger", "-40", 32, static_cast<UINT>(-40)},
      {"digits up to the first other character", "33abc", 32, 33},
      {"decimal only: 0x21 is 0", "0x21", 32, 0},
      {"leading zeros", "0033", 32, 33},
      {"no digits is 0, not the default", "abc", 32, 0},
      {"sign without digits is 0", "-", 32, 0},
      {"blank after the sign stops the number", "\"- 5\"", 32, 0},
      {"two signs", "+-5", 32, 0},
      {"wraps modulo 2^32", "4294967329", 32, 33},
      {"largest", "4294967295", 32, 0xFFFFFFFFu},
      {"empty value gives the default", "", 32, 32},
      {"missing key gives the default", nullptr, 32, 32},
      {"negative default", nullptr, -7, static_cast<UINT>(-7)},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "[Version]\n";
    if (c.value != nullptr) text += std::string("Ver=") + c.value + "\n";
    // Every case writes int.ini again, replacing the previous case's file.
    std::string file = Write("int.ini", text);
    EXPECT_EQ(GetPrivateProfileIntA("VERSION", "ver", c.fallback, file.c_str()), c.expected);
  }
}

// For a missing file, a string lookup returns the default "d" with count 1. The section-name list,
// however, is just two zeros with count 0; the default is not used for it.
TEST_F(ProfileFile, MissingFileGivesTheDefaults) {
  std::string file = folder_ + "/none.ini";
  char buffer[16];
  EXPECT_EQ(GetPrivateProfileStringA("Version", "Ver", "d", buffer, sizeof buffer, file.c_str()), 1u);
  EXPECT_EQ(std::string(buffer), "d");
  EXPECT_EQ(GetPrivateProfileIntA("Version", "Ver", 32, file.c_str()), 32u);
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "d", buffer, sizeof buffer, file.c_str()), 0u);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));
  // A folder is no profile either.
  EXPECT_EQ(GetPrivateProfileIntA("Version", "Ver", 32, folder_.c_str()), 32u);
}

// A FIFO is not waited on and a file far larger than a manifest is not
// read: both give the defaults at once.
TEST_F(ProfileFile, SpecialAndHugeFilesGiveTheDefaults) {
  std::string fifo = folder_ + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 2 << 20 is 2 MiB of ';' comment bytes after a valid Ver=40. Getting 32 therefore shows the
  // file was refused for its size, not searched.
  std::string huge = Write("huge.ini", "[Version]\r\nVer=40\r\n" + std::string(2 << 20, ';'));
  // The FIFO has no writer, so a call that opened it and waited would hang the test. Returning at
  // once is part of what is checked.
  for (const std::string& file : {fifo, huge}) {
    EXPECT_EQ(GetPrivateProfileIntA("Version", "Ver", 32, file.c_str()), 32u) << file;
    // The error code tells the two refusals apart: ERROR_FILE_TOO_LARGE for the big file and
    // ERROR_FILE_NOT_FOUND for the FIFO.
    EXPECT_EQ(GetLastError(), file == huge ? ERROR_FILE_TOO_LARGE : ERROR_FILE_NOT_FOUND) << file;
  }
}

// The same sections and keys are written as UTF-8 and as UTF-16LE, both with a byte order mark.
// Names are asked in GBK, so the file text has to be converted to code page 936 before matching.
TEST_F(ProfileFile, UnicodeFilesAreReadInCodePage936) {
  struct Encoded {
    const char* name;
    std::string bytes;
  };
  std::u16string utf16 = u"\uFEFF[版本]\r\nVer=40\r\n名=中文\r\n";
  std::string le;
  // Each UTF-16 unit is stored low byte first, which makes the file UTF-16LE.
  for (char16_t c : utf16) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
  }
  const Encoded files[] = {
      {"UTF-8 with byte order mark", "\xEF\xBB\xBF[版本]\nVer=40\n名=中文\n"},
      {"UTF-16LE with byte order mark", le},
  };
  for (const Encoded& f : files) {
    SCOPED_TRACE(f.name);
    std::string file = Write("unicode.ini", f.bytes);
    EXPECT_EQ(GetPrivateProfileIntA(Gbk("版本").c_str(), "Ver", 32, file.c_str()), 40u);
    char buffer[16];
    GetPrivateProfileStringA(Gbk("版本").c_str(), Gbk("名").c_str(), "", buffer, sizeof buffer, file.c_str());
    EXPECT_EQ(std::string(buffer), Gbk("中文"));
  }
}

TEST_F(ProfileFile, FileNamesAreCodePage936) {
  // The file is created under its UTF-8 name. The profile call then gets the GBK spelling and must
  // convert it to find the file.
  std::string file = Write("版本.ini", "[Version]\nVer=35\n");
  (void)file;
  std::string name = folder_ + "/" + Gbk("版本.ini");
  EXPECT_EQ(GetPrivateProfileIntA("Version", "Ver", 32, name.c_str()), 35u);
}

}  // namespace
