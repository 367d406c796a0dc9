// The disk list fbinst prints and the identities it pins: what a later
// command accepts as the disk that was listed, and the state file it keeps.
#include "tests/fbinst/fixture.h"

namespace {

using namespace fbinst_test;

// G: is listed as fixed and H: as removable. E: names the same image as H: but as a cdrom, and it
// adds no line, because exactly two lines are expected. The listing also stores the state that
// later (hdN) names resolve against.
TEST_F(FbinstTest, ListingNamesDisksAndPinsTheirIdentity) {
  WriteTable("G: fixed " + g_ + "\nH: removable " + h_ + "\nE: cdrom " + h_ + "\n");
  Result r = Tool({"-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // Each line must start with "(hdN): ", which is seven characters, so this check holds only while
  // there are fewer than ten disks.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 7), "(hd" + std::to_string(i) + "): ");
  // Removable disks come first.
  EXPECT_NE(lines[0].find("80MB removable"), std::string::npos) << lines[0];
  // G: sorts before H: by letter, yet as the fixed disk it is listed second.
  EXPECT_NE(lines[1].find("2048MB fixed"), std::string::npos) << lines[1];

  // (hd0) resolves to H:, the removable disk listed first, so only h_ gets a partition and g_
  // keeps none.
  ASSERT_EQ(Tool({"(hd0)", "format", "--primary", "1m"}).status, 0);
  EXPECT_EQ(Sfdisk(h_).size(), 1u);
  EXPECT_EQ(Sfdisk(g_).size(), 0u);

  // Another disk now sits where (hd1) was listed.
  std::string other = dir_ + "/o.img";
  // The table now gives G: a 100 MiB image while the state still pins (hd1) to the listed G:. The
  // format must refuse with a single error line, and the new image's fingerprint must stay the
  // same.
  MakeImage(other, 100ull << 20);
  WriteTable("G: fixed " + other + "\nH: removable " + h_ + "\n");
  std::string before = Fingerprint(other);
  r = Tool({"(hd1)", "format", "--force"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.ErrLines(), 1);
  EXPECT_EQ(Fingerprint(other), before);
  // Gone from the table altogether.
  WriteTable("H: removable " + h_ + "\n");
  // A (hd1) whose drive letter has left the table altogether cannot be resolved, so clear fails.
  EXPECT_NE(Tool({"(hd1)", "clear"}).status, 0);
}
// getline drops the empty piece after a trailing newline, so "a\nb\n" gives two lines, not three.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
// The listing here uses the starting table and pins (hd0) to G: and (hd1) to H:. The table then
// changes so that the added A: would sort first.
TEST_F(FbinstTest, ListedNumbersSurviveAddedDisks) {
  ASSERT_EQ(Tool({"-l"}).status, 0);  // (hd0) G:, (hd1) H:
  std::string added = dir_ + "/a.img", copy = dir_ + "/a-copy.img";
  MakeImage(added, 100ull << 20);
  MakeImage(copy, 100ull << 20);
  // A removable disk on A: now sorts first.
  WriteTable("A: removable " + added + "\nG: removable " + g_ + "\nH: fixed " + h_ + "\n");

  // (hd1) must still mean H:, which is now marked fixed, even though under the new table it would
  // be numbered (hd2).
  Result r = Tool({"(hd1)", "format", "--primary", "1m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sfdisk(h_).size(), 1u);
  // (hd0) still reaches G:, the 2048 MiB image, which has no reserved area, so info reports that
  // on stderr and prints the size on stdout.
  r = Tool({"(hd0)", "info"});
  EXPECT_NE(r.err.find("no Tamsel reserved area"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("(2048 MiB)"), std::string::npos) << "(hd0) is still G:\n" << r.out;
  // added and copy were made alike, so cmp finding them equal shows nothing reached A:.
  EXPECT_EQ(Exec({"/usr/bin/cmp", added, copy}, dir_).status, 0) << "the added disk was written";
  EXPECT_EQ(Sfdisk(g_).size(), 0u);

  // A fresh listing numbers the disks anew.
  r = Tool({"-l"});
  // A new listing replaces the pinned numbers, and the removable A: takes (hd0).
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find("(hd0): 100MB removable " + added), std::string::npos) << lines[0];
}
// Another file takes over H:'s path by rename between the listing and the job. Both jobs must
// refuse with one line, and the replacing file must stay unchanged.
TEST_F(FbinstTest, ReplacedImageFileIsRefused) {
  ASSERT_EQ(Tool({"-l"}).status, 0);
  // Another file of the same size takes H:'s place between listing and job.
  std::string other = dir_ + "/o.img";
  // It has the same 80 MiB size as H:, so a size check alone would not tell the two apart.
  MakeImage(other, 80ull << 20);
  ASSERT_EQ(rename(other.c_str(), h_.c_str()), 0);
  std::string before = Fingerprint(h_);
  for (const auto& args : std::vector<std::vector<std::string>>{{"(hd1)", "format", "--force"}, {"(hd1)", "info"}}) {
    Result r = Tool(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find("not the disk that was listed"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Fingerprint(h_), before);
}
// A loop device keeps its node path and size while the file behind it changes. Only the listed
// backing file may be accepted.
TEST_F(FbinstTest, SwappedLoopDeviceIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
  std::string a = dir_ + "/la.img", b = dir_ + "/lb.img";
  MakeImage(a, 64ull << 20);
  MakeImage(b, 64ull << 20);
  LoopDevice loop(a, dir_);
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  WriteTable("S: removable " + loop.path() + "\n");
  ASSERT_EQ(Tool({"-l"}).status, 0);
  // The listed disk itself is accepted.
  Result r = Tool({"(hd0)", "format", "--primary", "1m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sfdisk(a).size(), 1u);

  // Same device node, same size, another disk behind it.
  if (!loop.Swap(b)) GTEST_SKIP() << "the loop device was taken before it could be set up again";
  std::string before = Fingerprint(b);
  // Every command is refused, including the read-only info, and b's fingerprint must stay the
  // same.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"(hd0)", "format", "--force"}, {"(hd0)", "clear"}, {"(hd0)", "info"}}) {
    r = Tool(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.ErrLines(), 1) << r.err;
    EXPECT_NE(r.err.find("not the disk that was listed"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Fingerprint(b), before);
}
// A unit test of Disk with no fixture. It uses two 1 MiB sparse files in their own temporary
// folder.
TEST(FbinstDisk, RefusesAnotherDiskThanTheOneLookedUp) {
  char pattern[] = "/tmp/fbinst-disk.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern, a = dir + "/a.img", b = dir + "/b.img";
  for (const auto& path : {a, b}) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    close(fd);
  }
  // The two files have equal size yet different identities, so an identity is more than a size.
  std::string id_a = fbinst::IdentityOfPath(a), id_b = fbinst::IdentityOfPath(b);
  EXPECT_FALSE(id_a.empty());
  EXPECT_NE(id_a, id_b);
  {
    // Write throws after a failed ExpectIdentity and counts nothing, so bytes_written stays 0.
    fbinst::Disk disk(a, "G:", true);
    EXPECT_THROW(disk.ExpectIdentity(id_b), fbinst::Failure);
    EXPECT_THROW(disk.Write(0, "x", 1), fbinst::Failure);  // checked again before the first write
    EXPECT_EQ(disk.bytes_written(), 0u);
  }
  {
    // With the matching identity, a one-byte write at offset 0 succeeds and is counted as 1.
    fbinst::Disk disk(a, "G:", true);
    disk.ExpectIdentity(id_a);
    disk.Write(0, "x", 1);
    EXPECT_EQ(disk.bytes_written(), 1u);
  }
  // mkdtemp's names contain no quote, so single-quoting the path is enough for the shell.
  std::system(("rm -rf '" + dir + "'").c_str());
}
TEST_F(FbinstTest, ListingIsInCodePage936) {
  // The file name holds the two characters named in the comment and one character that has no code
  // page 936 form.
  std::string named = dir_ + "/\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80.img";  // 中文, an emoji
  ASSERT_EQ(rename(g_.c_str(), named.c_str()), 0);
  WriteTable("G: removable " + named + "\n");
  Result r = Tool({"-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole stdout is compared. The two characters become their two-byte forms, the character
  // with no such form becomes one '?', and the rest of the path stays as it is.
  EXPECT_EQ(r.out, "(hd0): 2048MB removable " + dir_ + "/\xD6\xD0\xCE\xC4?.img\n");
  // The state keeps the real name: the disk is found again.
  r = Tool({"(hd0)", "info"});
  EXPECT_NE(r.err.find("no Tamsel reserved area"), std::string::npos) << r.err;
}
// Each input maps to an exact output. A byte that cannot start a character and a sequence cut at
// the end each give a single '?'. They are neither dropped nor doubled.
TEST(FbinstTargets, ConvertsToCodePage936) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"removable /dev/sdb", "removable /dev/sdb"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},                               // 中文
      {"a\xF0\x9F\x98\x80" "b", "a?b"},                                                // one emoji, one '?'
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87", "\xD6\xD0?\xCE\xC4"},              // mixed
      {"x\xFFy", "x?y"},                                                               // a stray byte
      {"\xE4\xB8", "?"},                                                               // a cut character
  };
  for (const auto& c : cases) EXPECT_EQ(fbinst::ToCp936(c.in), c.out) << c.in;
}
TEST_F(FbinstTest, MalformedTableLinesStayQuiet) {
  WriteTable("G: removable " + g_ + "\nH: fixed " + h_ + "\nthis is not a drive\nK: floppy " + h_ + "\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err_part;
  } cases[] = {
      {{"-l"}, 0, nullptr},
      {{"H:", "format", "--primary", "1m"}, 0, nullptr},
      {{"(hd1)", "clear"}, 0, nullptr},
      {{"K:", "info"}, 1, "drive K: does not exist (line 4 of the drive table is ignored: unknown drive type"},
      {{"Q:", "clear"}, 1, "drive Q: does not exist\n"},
  };
  for (const auto& c : cases) {
    Result r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    // With no expected text, stderr must be fully empty, not just free of errors.
    if (!c.err_part) {
      EXPECT_EQ(r.err, "") << c.args[0];
    } else {
      EXPECT_EQ(r.ErrLines(), 1) << r.err;
      EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
  }
}
// Each case prepares a path in a different shape and checks whether EnsurePrivateFolder accepts or
// throws Failure. The case that gives the folder to another owner runs only as root, because chown
// needs root.
TEST(FbinstState, PrivateFolderIsCheckedBeforeUse) {
  char pattern[] = "/tmp/fbinst-state.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string base = pattern;
  const struct {
    const char* name;
    std::function<void(const std::string&)> prepare;
    bool accepted;
    bool needs_root;
  } cases[] = {
      {"missing", [](const std::string&) {}, true, false},
      {"private", [](const std::string& p) { mkdir(p.c_str(), 0700); }, true, false},
      {"readable by others", [](const std::string& p) { mkdir(p.c_str(), 0755); }, true, false},
      {"writable by others", [](const std::string& p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0777); }, false, false},
      {"a link to a private folder",
       [](const std::string& p) {
         mkdir((p + ".real").c_str(), 0700);
         // The link's target is private, but the path itself is a link, so it is still refused.
         symlink((p + ".real").c_str(), p.c_str());
       },
       false, false},
      {"a file", [](const std::string& p) { std::ofstream(p) << "x"; }, false, false},
      {"someone else's", [](const std::string& p) { mkdir(p.c_str(), 0700), chown(p.c_str(), 65534, 65534); }, false, true},
  };
  // n grows only for cases that run, so each prepared path is new, and skipped root cases leave no
  // gaps.
  int n = 0;
  for (const auto& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    std::string path = base + "/f" + std::to_string(n++);
    c.prepare(path);
    // The missing case is also checked afterwards, so acceptance means the folder was created.
    if (c.accepted) {
      EXPECT_NO_THROW(fbinst::EnsurePrivateFolder(path)) << c.name;
      // lstat does not follow links, so the path itself must be a real directory owned by the
      // effective user.
      struct stat st {};
      EXPECT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
      EXPECT_EQ(st.st_uid, geteuid()) << c.name;
    } else {
      EXPECT_THROW(fbinst::EnsurePrivateFolder(path), fbinst::Failure) << c.name;
    }
  }
  std::system(("rm -rf '" + base + "'").c_str());
}
// A link already sits at the state path and points at another file. Listing must replace the link
// with a regular 0600 file and leave the file it pointed to untouched.
TEST_F(FbinstTest, StateFileReplacesAPlantedLink) {
  std::string victim = dir_ + "/victim", state = dir_ + "/state";
  std::ofstream(victim) << "keep me\n";
  ASSERT_EQ(symlink(victim.c_str(), state.c_str()), 0);
  ASSERT_EQ(Tool({"-l"}).status, 0);
  EXPECT_EQ(Slurp(victim), "keep me\n");
  struct stat st {};
  ASSERT_EQ(lstat(state.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // rfind with position 0 is a starts-with test. The first record must begin with hd0, G and g_'s
  // path, separated by tabs.
  EXPECT_EQ(Slurp(state).rfind("hd0\tG\t" + g_ + "\t", 0), 0u) << Slurp(state);
  // Nothing is left beside it.
  Result r = Exec({"/bin/sh", "-c", "ls -a '" + dir_ + "' | grep -c fbinst-state"}, dir_);
  EXPECT_EQ(r.out, "0\n");
}

}  // namespace
