// Drive tables: which lines make drives, which are ignored, and the warning.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/drives/drives.h"
#include "tests/drives/support.h"

namespace {

using tamsel::drives::Drive;
using tamsel::drives::ParseDriveTable;
using tamsel::drives::TableProblem;

// Expected outcome of parsing one drive table line on its own.
struct LineCase {
  const char* line;
  char letter;       // 0: the line makes no drive
  UINT type;
  const char* path;
  bool problem;      // reported as malformed
};

TEST(DriveTable, EachLineAlone) {
  // Traced: letters become upper case, blanks or tabs separate fields, type names ignore case, the
  // path keeps inner blanks but loses outer blanks and a final \r, and # begins a comment only
  // after a blank, so /img/no#comment.img keeps it.
  const LineCase cases[] = {
      {"G: removable /tmp/g.img", 'G', DRIVE_REMOVABLE, "/tmp/g.img", false},
      {"c: fixed /dev/vda", 'C', DRIVE_FIXED, "/dev/vda", false},
      {"E:\tcdrom\t/dev/sr0", 'E', DRIVE_CDROM, "/dev/sr0", false},
      {"Z: remote //server/share", 'Z', DRIVE_REMOTE, "//server/share", false},
      {"H: REMOVABLE /x", 'H', DRIVE_REMOVABLE, "/x", false},
      {"  G: removable   /path with  blanks/disk 1.img  \r", 'G', DRIVE_REMOVABLE, "/path with  blanks/disk 1.img",
       false},
      {"G: removable /img/a.img # the stick", 'G', DRIVE_REMOVABLE, "/img/a.img", false},
      {"G: removable /img/no#comment.img", 'G', DRIVE_REMOVABLE, "/img/no#comment.img", false},
      {"# G: removable /commented", 0, 0, nullptr, false},
      {"   # indented comment", 0, 0, nullptr, false},
      {"", 0, 0, nullptr, false},
      {"   \t \r", 0, 0, nullptr, false},
      {"1: removable /a", 0, 0, nullptr, true},
      {"GG: removable /a", 0, 0, nullptr, true},
      {"G removable /a", 0, 0, nullptr, true},
      {"G:removable /a", 0, 0, nullptr, true},
      {"\xb9\xe3: removable /a", 0, 0, nullptr, true},
      {"G: floppy /a", 0, 0, nullptr, true},
      {"G: removable", 0, 0, nullptr, true},
      {"G: removable    \r", 0, 0, nullptr, true},
      {"G: removable # only a comment", 0, 0, nullptr, true},
      {"G:", 0, 0, nullptr, true},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<TableProblem> problems;
    // A line end is appended so each case is a whole line.
    std::vector<Drive> drives = ParseDriveTable(std::string(c.line) + "\n", &problems);
    // A malformed line adds exactly one problem; comments and blank lines add none.
    EXPECT_EQ(problems.size(), c.problem ? 1u : 0u);
    if (c.letter == 0) {
      EXPECT_TRUE(drives.empty());
      continue;
    }
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].letter, c.letter);
    EXPECT_EQ(drives[0].type, c.type);
    EXPECT_EQ(drives[0].path, c.path);
    // from_table is set on every drive the parser makes.
    EXPECT_TRUE(drives[0].from_table);
  }
}

TEST(DriveTable, BadLinesShiftNothingAndDuplicatesKeepTheFirst) {
  std::string text =
      "# drives of the test machine\n"
      "D: fixed /images/system.img\n"
      "E: floppy /images/e.img\n"
      "G: removable /images/g.img\r\n"
      "G: removable /images/second-g.img\n"
      "H: removable\n"
      "h: cdrom /dev/sr0\n"
      "J: removable /images/j.img";  // no final line end
  std::vector<TableProblem> problems;
  std::vector<Drive> drives = ParseDriveTable(text, &problems);
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[0].letter, 'D');
  EXPECT_EQ(drives[1].letter, 'G');
  EXPECT_EQ(drives[1].path, "/images/g.img");
  EXPECT_EQ(drives[2].letter, 'H');
  EXPECT_EQ(drives[2].type, DRIVE_CDROM);
  EXPECT_EQ(drives[3].letter, 'J');
  EXPECT_EQ(drives[3].path, "/images/j.img");
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].line, 3);
  EXPECT_EQ(problems[1].line, 5);
  EXPECT_EQ(problems[1].text, "G: removable /images/second-g.img");
  // Problem lines count from 1 over all lines, comments included.
  EXPECT_EQ(problems[2].line, 6);
}

// Enumerate reads the table that TAMSEL_DRIVES names on every call, so an edited table is seen
// without restarting.
TEST(DriveTable, EnumerateRereadsTheTableAndFillsSizes) {
  drives_test::TempDir dir;
  std::string g = dir.Image("g disk.img", 1 << 20);
  drives_test::TableScope table(dir, {"G: removable " + g, "K: fixed " + dir.File("missing.img")});
  auto drives = tamsel::drives::Enumerate();
  ASSERT_EQ(drives.size(), 2u);
  // The size comes from the image's length, here 1 << 20 bytes, though the file is sparse.
  EXPECT_EQ(drives[0].size_bytes, 1u << 20);
  EXPECT_FALSE(drives[0].is_block_device);
  EXPECT_EQ(drives[1].letter, 'K');
  // A missing image is still listed, with size 0.
  EXPECT_EQ(drives[1].size_bytes, 0u);

  // Overwrites the same file the TableScope points at, so the variable needs no change.
  dir.Write("drives.table", "H: removable " + g + "\nE: cdrom /nowhere\n");
  drives = tamsel::drives::Enumerate();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'E');  // by letter, not by line
  EXPECT_EQ(drives[1].letter, 'H');
  // G was in the old table only, so it must be gone after the reread.
  EXPECT_FALSE(tamsel::drives::Find('G').has_value());
  // Find takes the letter in either case.
  ASSERT_TRUE(tamsel::drives::Find('h').has_value());
  EXPECT_EQ(tamsel::drives::Find('h')->path, g);
}

// A table that is a FIFO, a device or too large lists nothing, at once, and
// is named in one short warning; many bad lines give one short warning too.
TEST(DriveTable, SpecialHugeOrBadTablesCostLittle) {
  // A read of a FIFO with no writer would block, so the FIFO case returns only if the table is
  // turned away unread.
  drives_test::TempDir dir;
  std::string fifo = dir.File("fifo.table"), huge = dir.File("huge.table"), bad = dir.File("bad.table");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One line of 100 KiB pushes the file past the 64 KiB limit even though its first line is valid.
  std::string big_line(100 * 1024, 'x');
  std::ofstream(huge) << "G: removable /a.img\n" << big_line << "\n";
  {
    std::ofstream out(bad);
    // 2000 bad lines before one good one; the expected "and 1990 more" means the warning names 10
    // lines and counts the other 1990.
    for (int i = 0; i < 2000; ++i) out << "not a drive line " << i << "\n";
    out << "G: removable /a.img\n";
  }
  const struct {
    std::string table;
    size_t drives;
    const char* warning;
  } cases[] = {
      {fifo, 0, "not a regular file"},
      {"/dev/zero", 0, "not a regular file"},
      {huge, 0, "at most 64 KiB"},
      {bad, 1, "and 1990 more"},
  };
  for (const auto& c : cases) {
    setenv("TAMSEL_DRIVES", c.table.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tamsel::drives::Enumerate().size(), c.drives) << c.table;
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find(c.warning), std::string::npos) << c.table << ": " << warning;
    // Caps the warning's length however many lines were bad.
    EXPECT_LT(warning.size(), 2000u) << c.table;
  }
  // Later tests in the process must not see the last table.
  unsetenv("TAMSEL_DRIVES");
}

TEST(DriveTable, MissingTableListsNothing) {
  drives_test::TempDir dir;
  setenv("TAMSEL_DRIVES", dir.File("none.table").c_str(), 1);
  EXPECT_TRUE(tamsel::drives::Enumerate().empty());
  unsetenv("TAMSEL_DRIVES");
}

// In a fresh process: 0 when no warning came over three listings, 1 for a
// single warning naming lines 2 and 3, 2 for anything else. With an edit,
// the table's second line is replaced by another malformed one before the
// third listing, which must give a second warning (then 1 means two). The
// child's own temporary folder is removed before it ends.
int WarningsOverThreeListings(const std::string& folder, bool edit = false) {
  // Runs in the child of the death test, so the redirection and environment here never touch the
  // parent.
  std::string table = folder + "/t.table", log = folder + "/stderr.log";
  setenv("TAMSEL_DRIVES", table.c_str(), 1);
  int fd = open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  // stderr goes to the log so the child can count its own warnings.
  dup2(fd, 2);
  size_t listed = 0;
  for (int i = 0; i < 3; ++i) {
    if (edit && i == 2) std::ofstream(table) << "G: removable /a.img\nX:\nY:\n";
    listed += tamsel::drives::Enumerate().size();
  }
  fflush(stderr);
  std::ifstream in(log);
  std::string line;
  int warnings = 0;
  bool names_lines = false;
  while (std::getline(in, line)) {
    // Only lines with malformed count as warnings.
    if (line.find("malformed") == std::string::npos) continue;
    ++warnings;
    // Reflects the last warning seen.
    names_lines = line.find("line 2") != std::string::npos && line.find("line 3") != std::string::npos;
  }
  std::error_code ignored;
  // std::_Exit skips destructors, so the child's TempDir would otherwise stay behind.
  std::filesystem::remove_all(folder, ignored);
  // Each listing must still give the valid G line: 3 drives over 3 listings.
  if (listed != 3) return 2;
  if (warnings == 0) return 0;
  // With an edit, 1 means exactly two warnings; without, exactly one.
  return warnings == (edit ? 2 : 1) && names_lines ? 1 : 2;
}

TEST(DriveTableDeathTest, OneWarningForEachSetOfProblems) {
  // The threadsafe style runs each child as a fresh process, so no earlier warning in this test
  // binary can hide one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool edit : {false, true}) {
    drives_test::TempDir dir;
    dir.Write("t.table", "G: removable /a.img\nX: bogus /b\nY:\n");
    // std::_Exit hands the helper's code straight to ExitedWithCode.
    EXPECT_EXIT(std::_Exit(WarningsOverThreeListings(dir.path(), edit)), testing::ExitedWithCode(1), "") << edit;
  }
  drives_test::TempDir dir;
  dir.Write("t.table", "G: removable /a.img\n");
  // A table with no bad line must give no warning in three listings.
  EXPECT_EXIT(std::_Exit(WarningsOverThreeListings(dir.path())), testing::ExitedWithCode(0), "");
}

}  // namespace
