// The target list: removable drives with capacity labels, the tool's disk
// listing, the switch between them, refresh and selection.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/job_state.h"
#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

std::vector<std::string> Entries() {
  std::vector<std::string> entries;
  for (const auto& item : State(IDC_DISK_LIST).items) entries.push_back(Utf8(item));
  return entries;
}

std::string Entry(const std::string& drive, const std::string& label) {
  return drive + "(USB可移动磁盘_总容量:" + label;
}

TEST(DriveListing, OnlyRemovableDrivesBesideAAreListedInLetterOrder) {
  Workspace work;
  work.WriteDataFile();
  work.DriveTable({
      "G: removable " + work.Image("g.img", 16008609792ull),
      "A: removable " + work.Image("a.img", 1 << 20),
      "D: fixed " + work.Image("d.img", 1 << 20),
      "B: removable " + work.Path() + "/missing.img",
      "E: cdrom " + work.Image("e.img", 1 << 20),
      "H: removable " + work.Image("h.img", 1610612224ull),
      "this line is malformed",
      "R: remote " + work.Image("r.img", 1 << 20),
  });
  RunProgram([&] {
    EXPECT_EQ(Entries(), (std::vector<std::string>{Entry("B:", "0MB)"), Entry("G:", "15GB)"), Entry("H:", "1536MB)")}));
    EXPECT_EQ(Utf8(State(IDC_DISK_LIST).text), "请选择USB可移动磁盘");
    EXPECT_EQ(State(IDC_DISK_LIST).cur_sel, -1);
    // Choosing an entry sets the drive target of the current mode only.
    OnUi([] { Dlg()->ToolTarget = "(hd7)"; });
    SelectEntry(IDC_DISK_LIST, 1);
    OnUi([] {
      EXPECT_EQ(std::string(Dlg()->DriveTarget), "G:");
      EXPECT_EQ(std::string(Dlg()->ToolTarget), "(hd7)");
      EXPECT_EQ(Dlg()->TargetChosen, 1);
    });
    // A drive whose volume cannot be opened can still be chosen.
    SelectEntry(IDC_DISK_LIST, 0);
    OnUi([] { EXPECT_EQ(std::string(Dlg()->DriveTarget), "B:"); });
    // Typing into the edit field chooses nothing.
    OnUi([] { Dlg()->TargetChosen = 0; });
    TypeText(IDC_DISK_LIST, "K:");
    OnUi([] { EXPECT_EQ(Dlg()->TargetChosen, 0); });
  });
}

TEST(DriveListing, CapacityLabels) {
  struct Case {
    unsigned long long bytes;
    const char* label;
  };
  const Case cases[] = {
      {134217728ull, "128MB)"},   {1015808000ull, "969MB)"}, {1610612224ull, "1536MB)"},
      {1610612736ull, "2GB)"},    {8004304896ull, "7GB)"},   {16008609792ull, "15GB)"},
  };
  Workspace work;
  work.WriteDataFile();
  std::vector<std::string> table;
  std::vector<std::string> expected;
  char letter = 'S';
  for (const Case& c : cases) {
    std::string drive = std::string(1, letter++) + ":";
    table.push_back(drive + " removable " + work.Image(drive.substr(0, 1) + ".img", c.bytes));
    expected.push_back(Entry(drive, c.label));
  }
  work.DriveTable(table);
  RunProgram([&] { EXPECT_EQ(Entries(), expected); });
}

TEST(DriveListing, GeometryQueriesFallBackAndFail) {
  Workspace work;
  work.WriteDataFile();
  work.DriveTable({
      "G: removable " + work.Image("g.img", 16008609792ull),
      "H: removable " + work.Image("h.img", 134217728ull),
      "I: removable " + work.Image("i.img", 1610612224ull),
  });
  // G: and I: only the plain geometry query answers; H: neither does. The
  // plain query counts whole cylinders of 255 x 63 sectors, so I: reads
  // 1530MB) where its byte size would give 1536MB).
  setenv("TAMSEL_DRIVES_FAIL", "G:ex,H:both,I:ex", 1);
  RunProgram([&] {
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{Entry("G:", "15GB)"), Entry("H:", "0MB)"), Entry("I:", "1530MB)")}));
  });
  unsetenv("TAMSEL_DRIVES_FAIL");
}

TEST(DriveListing, ToolModeSelectionTakesFiveCharacters) {
  Workspace work;
  work.WriteDataFile();
  work.DriveTable({"G: removable " + work.Image("g.img", 1 << 30)});
  RunProgram([&] {
    OnUi([] {
      Dlg()->ListingMode = 0;
      Dlg()->DriveTarget = "Q:";
    });
    SelectEntry(IDC_DISK_LIST, 0);
    OnUi([] {
      EXPECT_EQ(std::string(Dlg()->ToolTarget), "G:(US");
      EXPECT_EQ(std::string(Dlg()->DriveTarget), "Q:");
      EXPECT_EQ(Dlg()->TargetChosen, 1);
    });
  });
}

// Picking the entry the list already shows chooses it again (after a job
// cleared the choice); a list with nothing selected chooses nothing.
TEST(DriveListing, PickingTheShownEntryAgainChoosesIt) {
  Workspace work;
  work.WriteDataFile();
  work.DriveTable({"G: removable " + work.Image("g.img", 1 << 30)});
  RunProgram([&] {
    OpenAndCloseList(IDC_DISK_LIST);
    // A selection change while nothing is selected sets nothing either.
    OnUi([] { Dlg()->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DISK_LIST, CBN_SELCHANGE), 0); });
    OnUi([] {
      EXPECT_EQ(Dlg()->TargetChosen, 0);
      EXPECT_EQ(std::string(Dlg()->DriveTarget), "");
    });
    SelectEntry(IDC_DISK_LIST, 0);
    OnUi([] {
      Dlg()->TargetChosen = 0;
      Dlg()->DriveTarget = "";
    });
    OpenAndCloseList(IDC_DISK_LIST);
    OnUi([] {
      EXPECT_EQ(Dlg()->TargetChosen, 1);
      EXPECT_EQ(std::string(Dlg()->DriveTarget), "G:");
    });
  });
}

class ToolListing : public testing::Test {
 protected:
  ToolListing() {
    work_.WriteDataFile();
    work_.DriveTable({"G: removable " + work_.Image("g.img", 1 << 30)});
    long_line_ = "(hd3): " + std::string(200, 'x');
    // Unsorted, with a blank line in the middle and a last line without its line end.
    work_.FakeTool(0, "(hd2): 2000MB removable B\\r\\n\\r\\n(hd0): 500MB removable A\\r\\n" + long_line_ +
                          "\\r\\n(hd1): 1000MB fixed C");
  }
  Workspace work_;
  std::string long_line_;
};

TEST_F(ToolListing, TheSwitchListsTheToolsDisksAndBack) {
  RunProgram([&] {
    SelectEntry(IDC_DISK_LIST, 0);
    Click(IDC_HDD_SUPPORT);
    EXPECT_EQ(State(IDC_HDD_SUPPORT).check, 1);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"", "(hd0): 500MB removable A", "(hd1): 1000MB fixed C",
                                                   "(hd2): 2000MB removable B", long_line_}));
    EXPECT_EQ(Utf8(State(IDC_DISK_LIST).text), "请选择USB可移动磁盘");
    EXPECT_FALSE(work_.Exists("config.ini"));
    OnUi([] {
      EXPECT_EQ(Dlg()->ListingMode, 0);
      EXPECT_EQ(Dlg()->TargetChosen, 1);  // a mode switch keeps the earlier choice
      EXPECT_EQ(std::string(Dlg()->ToolTarget), "");
    });
    SelectEntry(IDC_DISK_LIST, 3);
    OnUi([] { EXPECT_EQ(std::string(Dlg()->ToolTarget), "(hd2)"); });
    SelectEntry(IDC_DISK_LIST, 0);  // the blank line
    OnUi([] { EXPECT_EQ(std::string(Dlg()->ToolTarget), ""); });

    Click(IDC_REFRESH);
    EXPECT_EQ(Utf8(State(IDC_DISK_LIST).text), "请选择可移动磁盘");
    EXPECT_EQ(Entries().size(), 5u);
    OnUi([] {
      EXPECT_EQ(Dlg()->TargetChosen, 0);
      EXPECT_EQ(Dlg()->ListingMode, 0);
    });

    Click(IDC_HDD_SUPPORT);
    EXPECT_EQ(Entries(), (std::vector<std::string>{Entry("G:", "1024MB)")}));
    OnUi([] {
      EXPECT_EQ(Dlg()->ListingMode, 1);
      EXPECT_EQ(std::string(Dlg()->DriveTarget), "G:");
    });
    Click(IDC_REFRESH);
    EXPECT_EQ(Utf8(State(IDC_DISK_LIST).text), "请选择可移动磁盘");
    EXPECT_EQ(work_.ToolCalls().size(), 2u);
  });
}

TEST_F(ToolListing, AMissingToolGivesAnEmptyList) {
  work_.Remove("fbinst");
  RunProgram([&] {
    Click(IDC_HDD_SUPPORT);
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(Utf8(State(IDC_DISK_LIST).text), "请选择USB可移动磁盘");
    EXPECT_FALSE(work_.Exists("config.ini"));
  });
}

}  // namespace
}  // namespace tamsel::test
