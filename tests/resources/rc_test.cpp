// The resource compiler run as a program: the .res layout it writes and its
// messages on broken scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds the result of one compiler run. exit_code stays -1 when the shell status shows no normal
// exit. output_exists is false when out.res could not be opened, and output is then empty.
struct RcRun {
  int exit_code = -1;
  std::string errors;
  std::string output;  // the .res bytes; empty when not written
  bool output_exists = false;
};

class RcTest : public ::testing::Test {
 protected:
  // Each test gets its own fresh directory from mkdtemp, so in.rc, out.res and err.txt never
  // collide between tests.
  void SetUp() override {
    char pattern[] = "/tmp/rc_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // Writes the script to in.rc and runs the rc binary through the shell, with stderr sent to
  // err.txt. It then reads back the exit code, the messages and the .res bytes. Every path is
  // single-quoted for the shell.
  RcRun Compile(const std::string& script) {
    Write("in.rc", script);
    std::string out = dir_ + "/out.res";
    std::string cmd = std::string(TAMSEL_BIN_DIR) + "/rc -o '" + out + "' '" + dir_ + "/in.rc' 2> '" + dir_ + "/err.txt'";
    RcRun run;
    int status = std::system(cmd.c_str());
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(dir_ + "/err.txt");
    std::stringstream e;
    e << err.rdbuf();
    run.errors = e.str();
    std::ifstream res(out, std::ios::binary);
    run.output_exists = static_cast<bool>(res);
    std::stringstream o;
    o << res.rdbuf();
    run.output = o.str();
    return run;
  }
  std::string dir_;
};

// Little-endian readers. Each char goes through uint8_t so bytes of 0x80 and up do not
// sign-extend, and the top byte is widened to 32 bits before the shift by 24.
std::uint32_t U32(const std::string& s, size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8) |
         (static_cast<std::uint8_t>(s[at + 2]) << 16) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24);
}
unsigned U16(const std::string& s, size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8);
}

TEST_F(RcTest, WritesEntryHeadersWithNamesOrdinalsAndAlignment) {
  Write("blob.bin", "xyz");
  RcRun run = Compile(
      "#define IDX 7\n"
      "LANGUAGE 4, 2\n"
      "abc Gif \"blob.bin\"\n"
      "IDX 300 BEGIN 0x1234, 0x89ABCDEFL, \"ok\" END\n");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  const std::string& r = run.output;
  // The empty first entry.
  ASSERT_GE(r.size(), 32u);
  // The .res opens with an empty entry: DataSize 0, HeaderSize 32, and type and name both ordinal
  // 0, each written as 0xFFFF followed by the ordinal.
  EXPECT_EQ(U32(r, 0), 0u);
  EXPECT_EQ(U32(r, 4), 32u);
  EXPECT_EQ(U32(r, 8), 0x0000FFFFu);
  EXPECT_EQ(U32(r, 12), 0x0000FFFFu);
  // Entry 1: string type "GIF" (upper-cased) and name "ABC": 8 + 8 + 8 + 16 = 40.
  size_t e = 32;
  // DataSize is 3 for "xyz". HeaderSize 40 is the two size fields (8), "GIF" plus NUL in UTF-16
  // (8), "ABC" plus NUL (8), and 16 bytes of data version, flags, language, version and
  // characteristics.
  EXPECT_EQ(U32(r, e), 3u);
  EXPECT_EQ(U32(r, e + 4), 40u);
  EXPECT_EQ(r.substr(e + 8, 8), std::string("G\0I\0F\0\0\0", 8));
  EXPECT_EQ(r.substr(e + 16, 8), std::string("A\0B\0C\0\0\0", 8));
  // LANGUAGE 4, 2 packs as 4 | (2 << 10) = 2052.
  EXPECT_EQ(U16(r, e + 24 + 6), 2052u);  // language after data version and flags
  EXPECT_EQ(r.substr(e + 40, 3), "xyz");
  // Data padded to a DWORD: entry 2 starts at 32 + 40 + 4.
  e = 32 + 40 + 4;
  // The data is 8 bytes: 0x1234 as two bytes, the L-suffixed value as four, and "ok" as two narrow
  // bytes with no NUL. With two ordinals the header is only 32 bytes.
  EXPECT_EQ(U32(r, e), 8u);
  EXPECT_EQ(U32(r, e + 4), 32u);
  EXPECT_EQ(U32(r, e + 8), 0x012CFFFFu);  // type ordinal 300
  EXPECT_EQ(U32(r, e + 12), 0x0007FFFFu);  // name ordinal 7
  EXPECT_EQ(r.substr(e + 32, 8), std::string("\x34\x12\xEF\xCD\xAB\x89ok", 8));
  // Eight data bytes are already DWORD-aligned, so no padding follows the last entry.
  EXPECT_EQ(r.size(), e + 32 + 8);
}

TEST_F(RcTest, StringEscapesAndJoinedLiterals) {
  RcRun run = Compile(
      "STRINGTABLE BEGIN\n"
      "  17 \"a\\r\\n\" \"\\\"q\\\"\" \"\"\"\" \"\\\\\"\n"
      "END\n");
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  // Block 2 (ids 16..31): slot 0 empty, slot 1 holds the text.
  const std::string& r = run.output;
  // Skips the 32-byte empty entry and the 32-byte header of the string block.
  size_t data = 32 + 32;
  // Type 6 with name 2: id 17 falls in the block for ids 16..31, numbered 17 / 16 + 1.
  EXPECT_EQ(U32(r, 32 + 8), 0x0006FFFFu);
  EXPECT_EQ(U32(r, 32 + 12), 0x0002FFFFu);
  EXPECT_EQ(U16(r, data), 0u);
  ASSERT_EQ(U16(r, data + 2), 8u);
  std::string text;
  // Only the low byte of each UTF-16 unit is kept, which is enough for this ASCII text. The joined
  // literals give "a\r\n", "\"q\"", one quote from the doubled-quote form and one backslash: 3 + 3
  // + 1 + 1 = 8 units.
  for (int i = 0; i < 8; ++i) text += static_cast<char>(U16(r, data + 4 + 2 * i));
  EXPECT_EQ(text, "a\r\n\"q\"\"\\");
}

TEST_F(RcTest, BrokenScriptsGiveFileLineMessageAndNoOutput) {
  struct Case {
    const char* script;
    int line;
    const char* message;
  } cases[] = {
      {"STRINGTABLE BEGIN\n 1 \"open\nEND\n", 2, "unterminated string"},
      {"1 DIALOGEX 0, 0, 10, 10\nSTYLE 0x80000000\nBEGIN\n CONTROL \"x\" 5, \"Button\", 0, 1, 2, 3, 4\nEND\n", 4,
       "expected ','"},
      {"1 DIALOGEX 0, 0, 10, 10\nSTYLE WS_POPUP | WS_BOGUS\nBEGIN\nEND\n", 2, "undefined symbol 'WS_BOGUS'"},
      {"1 DIALOGEX 0, 0, 10, 10\nSTYLE DS_SETFONT\nBEGIN\nEND\n", 3, "needs a FONT"},
      {"#include \"missing.h\"\n", 1, "file not found: 'missing.h'"},
      {"\n\n1 BITMAP \"nothere.bmp\"\n", 3, "file not found"},
      {"STRINGTABLE BEGIN\n 5 \"a\"\n 5 \"b\"\nEND\n", 3, "duplicate string id 5"},
      {"1 DLGINIT BEGIN\n 1000, 0x376, 10L, 0\n 0\nEND\n", 1, "declares 10 bytes"},
      {"#ifdef X\n1 RCDATA BEGIN 1 END\n", 1, "without #endif"},
      {"1 RCDATA BEGIN 70000 END\n", 1, "16 bits"},
      {"1 VERSIONINFO\n FILEVERSION 1,0,0,0\n BOGUS 3\nBEGIN\nEND\n", 3, "unknown VERSIONINFO field"},
      {"1 DIALOG 0, 0, 10, 10\nBEGIN\nEND\n", 1, "use DIALOGEX"},
  };
  for (const auto& c : cases) {
    // Removing the previous output first makes output_exists reflect this run alone.
    std::remove((dir_ + "/out.res").c_str());
    RcRun run = Compile(c.script);
    SCOPED_TRACE(c.script);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_FALSE(run.output_exists);
    // Each error must name the script path and the line in "file:line: error:" form, and must also
    // contain the message text.
    std::string where = dir_ + "/in.rc:" + std::to_string(c.line) + ": error:";
    EXPECT_NE(run.errors.find(where), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
  }
}

TEST_F(RcTest, FailedCompileLeavesPreviousOutputUntouched) {
  // This first run writes 68 bytes: the empty entry, a 32-byte header with ordinals, and the
  // number 1 as two bytes padded to four.
  ASSERT_EQ(Compile("1 RCDATA BEGIN 1 END\n").exit_code, 0);
  RcRun run = Compile("1 RCDATA BEGIN oops END\n");
  EXPECT_NE(run.exit_code, 0);
  ASSERT_TRUE(run.output_exists);
  // The failing second run must leave those 68 bytes as they were.
  EXPECT_EQ(run.output.size(), 32u + 32u + 4u);
}

}  // namespace
