// The tool's refusals: one line each, a sentence of its own for each kind
// of refusal, in Chinese when LANGUAGE asks for it (as the program does, in
// the C locale) and in English otherwise.
#include <set>

#include "tests/fbinst/fixture.h"

namespace fbinst_test {
namespace {

// The (hdN) name of the disk at path in a listing.
std::string ListedName(const std::string& listing, const std::string& path) {
  // Returns the text before the first ':' of the first line containing path, for example "(hd2)"
  // from "(hd2): 40MB removable …/t.img", or "(none)" when no line matches.
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line))
    if (line.find(path) != std::string::npos) return line.substr(0, line.find(':'));
  return "(none)";
}

// Each case prepares the state and returns a command line, which is then run once in Chinese and
// once in English. Both runs must exit 1 with one line starting "fbinst: ", and G: must stay
// unchanged.
TEST_F(FbinstTest, EachKindOfRefusalIsASentenceOfItsOwnInTheUsersLanguage) {
  std::string data = dir_ + "/data.fba", junk = dir_ + "/junk.fba", big = dir_ + "/big.fba";
  WriteArchive(data, 1 << 20);
  WriteArchive(big, 1 << 20, 60ull << 20);
  WriteRandom(junk, 1 << 20);
  std::string tiny = dir_ + "/t.img", grub_empty = dir_ + "/grub-empty";
  MakeImage(tiny, 40ull << 20);
  mkdir(grub_empty.c_str(), 0700);
  WriteTable("G: removable " + g_ + "\nH: fixed " + h_ + "\nT: removable " + tiny + "\n");
  // G: gets a reserved area and the plain boot code, which the load and pack cases work against.
  ASSERT_EQ(Tool({"G:", "format", "--extended", "27m", "--force", "--fat32", "--align", "--primary", "14m"}).status, 0);
  ASSERT_EQ(Tool({"G:", "clear"}).status, 0);

  // A tool that may not write the disk: a user's copy of it for root, the
  // image made read-only for anyone else.
  std::string user_tool = tool_;
  // As root, a copy of the tool with its share/locale folder beside bin runs as nobody through
  // setpriv. chmod a+rX lets that user reach the copy and dir_.
  if (geteuid() == 0) {
    std::string copy = dir_ + "/user";
    ASSERT_EQ(std::system(("mkdir -p '" + copy + "/bin' '" + copy + "/share' && cp '" + tool_ + "' '" + copy +
                           "/bin/' && cp -r '" TAMSEL_BIN_DIR "/../share/locale' '" + copy + "/share/' && chmod -R a+rX '" +
                           dir_ + "'")
                              .c_str()),
              0);
    WriteScript(dir_ + "/as-user", "exec setpriv --reuid=nobody --regid=nogroup --clear-groups '" + copy + "/bin/fbinst' \"$@\"\n");
    user_tool = dir_ + "/as-user";
  }

  struct Case {
    const char* kind;
    std::function<std::vector<std::string>()> prepare;  // returns the tool's command line
    std::string chinese, english;
  };
  const Case cases[] = {
      {"not an archive", [&] { return std::vector<std::string>{tool_, "G:", "load", junk}; },
       "不是 ISO 9660 映像(没有主卷描述符);数据档案须用 mkfba 制作", "is not an ISO 9660 image"},
      {"archive too large", [&] { return std::vector<std::string>{tool_, "G:", "load", big}; },
       "太大,G: 的保留区放不下", "does not fit in the reserved area of G:"},
      {"disk too small",
       [&] { return std::vector<std::string>{tool_, "T:", "format", "--force", "--primary", "14m", "--extended", "27m"}; },
       "T: 容量太小:40 MiB,至少需要", "T: is too small"},
      {"missing helper",
       [&] {
         // setenv changes this process's environment, which both runs inherit. The next case
         // removes it again.
         setenv("TAMSEL_GRUB_LIB", grub_empty.c_str(), 1);
         return std::vector<std::string>{tool_, "G:", "pack"};
       },
       "中缺少 GRUB 的 i386-pc 映像(软件包 grub-pc-bin)", "images are missing"},
      {"swapped",
       [&] {
         unsetenv("TAMSEL_GRUB_LIB");
         // H: is listed before its file is replaced, so the state pins the old identity.
         std::string name = ListedName(Tool({"-l"}).out, h_);
         std::string other = dir_ + "/o.img";
         MakeImage(other, 80ull << 20);
         // The replacing image has the same 80 MiB as H:.
         rename(other.c_str(), h_.c_str());
         return std::vector<std::string>{tool_, name, "clear"};
       },
       "不是列出时的那个磁盘(已被更换或改动);请重新列出磁盘", "is not the disk that was listed"},
      {"gone",
       [&] {
         // T: is listed and then dropped from the table, so its (hdN) name refers to a disk that
         // is gone.
         std::string name = ListedName(Tool({"-l"}).out, tiny);
         WriteTable("G: removable " + g_ + "\nH: fixed " + h_ + "\n");
         return std::vector<std::string>{tool_, name, "clear"};
       },
       "已不存在(原为 T: " + tiny + ");请重新列出磁盘", "is no longer present"},
      {"no permission",
       [&] {
         // Without root, G:'s image becomes read-only. As root, user_tool runs without privileges
         // instead.
         if (geteuid() != 0) chmod(g_.c_str(), 0444);
         return std::vector<std::string>{user_tool, "G:", "clear"};
       },
       "没有写入 G: 的权限(" + g_ + ");写入磁盘需要管理员权限", "no permission to write to G:"},
  };
  std::set<std::string> sentences;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<std::string> args = c.prepare();
    std::string before = Fingerprint(g_);
    Result chinese, english;
    {
      // Both ScopedEnv objects end with this block, so the English run gets the unchanged
      // environment.
      ScopedEnv language("LANGUAGE", "zh_CN");
      ScopedEnv locale("LC_ALL", "C");
      chinese = Exec(args, dir_);
    }
    english = Exec(args, dir_);
    for (const Result* r : {&chinese, &english}) {
      EXPECT_EQ(r->status, 1) << r->err;
      EXPECT_EQ(r->ErrLines(), 1) << r->err;
      EXPECT_EQ(r->err.rfind("fbinst: ", 0), 0u) << r->err;
    }
    EXPECT_NE(chinese.err.find(c.chinese), std::string::npos) << chinese.err;
    EXPECT_NE(english.err.find(c.english), std::string::npos) << english.err;
    // The whole Chinese message must differ from every earlier case's, so no two kinds of refusal
    // share a sentence.
    EXPECT_TRUE(sentences.insert(chinese.err).second) << "said before: " << chinese.err;
    EXPECT_EQ(Fingerprint(g_), before);
  }
  // Removes the variable in case the missing-helper case was the last one to run.
  unsetenv("TAMSEL_GRUB_LIB");
}

}  // namespace
}  // namespace fbinst_test
