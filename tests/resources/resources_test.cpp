// The compiled resources as the program sees them through the resource calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/handles.h"
#include "platform/resources/resources.h"
#include "platform/text/codepage.h"
#include "platform/text/cstring.h"
#include "res/resource.h"

namespace {

using tamsel::res::DialogItem;
using tamsel::res::DialogTemplate;
using tamsel::res::Entry;

// Converts UTF-8 to code page 936 bytes. A failed conversion fails the test but still returns
// whatever was produced.
std::string Gbk(const char* utf8) {
  std::string out;
  EXPECT_TRUE(tamsel::Utf8ToCp936(utf8, out)) << utf8;
  return out;
}

// Returns the first entry whose type and name are both numeric and match. Entries named by strings
// are never returned, and the result is null when nothing matches.
const Entry* FindEntry(WORD type, WORD name) {
  for (const auto& e : tamsel::res::AllEntries())
    if (!e.type_is_name && e.type_id == type && !e.name_is_name && e.name_id == name) return &e;
  return nullptr;
}

// Little-endian reads from raw resource bytes. The top byte is widened to DWORD before the shift
// by 24.
DWORD Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
WORD Le16(const std::uint8_t* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

TEST(Dialogs, MainTemplateHeader) {
  DialogTemplate t;
  ASSERT_TRUE(tamsel::res::LoadDialogTemplate(IDD_MAIN, t));
  EXPECT_EQ(t.style, 0x96C808C4u);
  EXPECT_EQ(t.ex_style, 0x00040100u);
  EXPECT_EQ(t.help_id, 0u);
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 0);
  EXPECT_EQ(t.cx, 379);
  EXPECT_EQ(t.cy, 334);
  EXPECT_EQ(t.title, u"Tamsel3.1精简版");
  // An empty, non-ordinal name means the template sets no menu and no window class.
  EXPECT_FALSE(t.menu.is_ordinal);
  EXPECT_TRUE(t.menu.text.empty());
  EXPECT_FALSE(t.window_class.is_ordinal);
  EXPECT_TRUE(t.window_class.text.empty());
  EXPECT_EQ(t.point_size, 10);
  EXPECT_EQ(t.weight, 400);
  EXPECT_EQ(t.italic, 0);
  EXPECT_EQ(t.charset, 134);
  EXPECT_EQ(t.typeface, u"新宋体");
}

// Rows are compared by index against t.items, so their order must match the order in which the
// controls are stored in the template.
TEST(Dialogs, MainTemplateControlsInOrder) {
  constexpr WORD kButton = 0x80, kStatic = 0x82, kCombo = 0x85, kNone = 0;
  struct Row {
    DWORD id;
    WORD cls;  // kNone: the ActiveX class string
    const char16_t* caption;
    short x, y, cx, cy;
    DWORD style, ex_style;
  } rows[] = {
      {IDC_MAKE, kButton, u"开始制作", 155, 263, 49, 13, 0x5001000B, 0},
      {IDC_EXPLORER1, kNone, u"", 12, 82, 106, 192, 0x50010000, 0},
      {IDC_REFRESH, kButton, u"刷新", 326, 91, 33, 13, 0x5001000B, 0},
      {IDC_ANIMATION, kStatic, u"", 158, 151, 148, 13, 0x50000012, 0x20},
      {IDC_MODE_HDD, kButton, u"USB-HDD模式", 174, 211, 54, 10, 0x50000009, 0x20},
      {IDC_MODE_ZIP, kButton, u"USB-ZIP模式", 276, 211, 53, 10, 0x50000009, 0x20},
      {IDC_RESTORE, kButton, u"还原U盘", 226, 263, 49, 13, 0x5001000B, 0},
      {IDC_DISK_LIST, kCombo, u"", 155, 91, 165, 48, 0x50210102, 0},
      {IDC_HDD_SUPPORT, kButton, u"开启移动硬盘支持【慎用】", 9, 315, 102, 8, 0x50010003, 0x20},
      {IDC_UPDATE, kButton, u"", 328, 313, 38, 11, 0x5001808B, 0},
      {IDC_EXIT, kButton, u"退出", 297, 263, 49, 13, 0x5001000B, 0},
      {IDC_STATUS, kStatic, u"", 311, 153, 55, 11, 0x40020201, 0x20},
  };
  DialogTemplate t;
  ASSERT_TRUE(tamsel::res::LoadDialogTemplate(IDD_MAIN, t));
  ASSERT_EQ(t.items.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const DialogItem& item = t.items[i];
    SCOPED_TRACE("control " + std::to_string(i + 1) + " id " + std::to_string(r.id));
    EXPECT_EQ(item.id, r.id);
    // A kNone row stands for a control whose class is stored as a string, which is compared
    // exactly. Every other row expects an ordinal class.
    if (r.cls == kNone) {
      EXPECT_FALSE(item.window_class.is_ordinal);
      EXPECT_EQ(item.window_class.text, u"{8856F961-340A-11D0-A96B-00C04FD705A2}");
    } else {
      EXPECT_TRUE(item.window_class.is_ordinal);
      EXPECT_EQ(item.window_class.ordinal, r.cls);
    }
    EXPECT_FALSE(item.title.is_ordinal);
    EXPECT_EQ(item.title.text, r.caption);
    EXPECT_EQ(item.x, r.x);
    EXPECT_EQ(item.y, r.y);
    EXPECT_EQ(item.cx, r.cx);
    EXPECT_EQ(item.cy, r.cy);
    EXPECT_EQ(item.style, r.style);
    EXPECT_EQ(item.ex_style, r.ex_style);
    EXPECT_EQ(item.help_id, 0u);
    // No control carries creation data.
    EXPECT_TRUE(item.creation_data.empty());
  }
}

TEST(Dialogs, AboutBox) {
  DialogTemplate t;
  ASSERT_TRUE(tamsel::res::LoadDialogTemplate(IDD_ABOUTBOX, t));
  EXPECT_EQ(t.style, 0x80C800C8u);
  EXPECT_EQ(t.ex_style, 0u);
  EXPECT_EQ(t.cx, 170);
  EXPECT_EQ(t.cy, 62);
  EXPECT_EQ(t.title, u"关于Tamsel制作工具");
  EXPECT_EQ(t.point_size, 9);
  EXPECT_EQ(t.weight, 0);
  EXPECT_EQ(t.charset, 1);
  EXPECT_EQ(t.typeface, u"MS Shell Dlg");
  ASSERT_EQ(t.items.size(), 3u);
  const short rects[3][4] = {{14, 14, 20, 20}, {42, 14, 91, 8}, {42, 26, 114, 8}};
  const DWORD styles[3] = {0x50000003, 0x50020080, 0x50020000};
  for (int i = 0; i < 3; ++i) {
    const DialogItem& item = t.items[i];
    SCOPED_TRACE(i);
    // All three controls have the id 0xFFFFFFFF, which is -1 stored in the DWORD id field of an
    // extended template.
    EXPECT_EQ(item.id, 0xFFFFFFFFu);
    EXPECT_TRUE(item.window_class.is_ordinal);
    EXPECT_EQ(item.window_class.ordinal, 0x82);
    EXPECT_EQ(item.style, styles[i]);
    EXPECT_EQ(item.x, rects[i][0]);
    EXPECT_EQ(item.y, rects[i][1]);
    EXPECT_EQ(item.cx, rects[i][2]);
    EXPECT_EQ(item.cy, rects[i][3]);
  }
  // The first control's title is an ordinal that refers to IDR_MAINFRAME rather than text.
  EXPECT_TRUE(t.items[0].title.is_ordinal);
  EXPECT_EQ(t.items[0].title.ordinal, IDR_MAINFRAME);
  EXPECT_EQ(t.items[1].title.text, u"Tamsel3.1精简版");
  // The third title is only required to be present, not matched.
  EXPECT_FALSE(t.items[2].title.text.empty());
}

TEST(Dialogs, MissingTemplateLeavesOutputAlone) {
  DialogTemplate t;
  // A sentinel in one field shows that a failed load does not touch the output template.
  t.cx = 77;
  EXPECT_FALSE(tamsel::res::LoadDialogTemplate(999, t));
  EXPECT_EQ(t.cx, 77);
}

// The expected script text, byte for byte, with CRLF line ends and no line end after the final
// exit.
const char kHdd[] =
    "@echo off\r\npath=pathload\r\n"
    "fbinst (hdx) format --extended fbasizem --force --fat32 --align --primary 14m\r\n"
    "fbinst (hdx) clear\r\nfbinst (hdx) load \"datafile\"\r\nfbinst (hdx) pack\r\nexit";
const char kZip[] =
    "@echo off\r\npath=pathload\r\n"
    "fbinst (hdx) format --extended fbasizem --force --zip --fat32 --align --primary 14m\r\n"
    "fbinst (hdx) clear\r\nfbinst (hdx) load \"datafile\"\r\nfbinst (hdx) pack\r\nexit";
const char kRestore[] = "@echo off\r\npath=pathload\r\nfbinst (hdx) format --raw --force\r\nexit";

TEST(Strings, ScriptTemplatesAreByteExact) {
  struct Case {
    UINT id;
    const char* text;
    int length;
  } cases[] = {{IDS_SCRIPT_HDD, kHdd, 178}, {IDS_SCRIPT_ZIP, kZip, 184}, {IDS_SCRIPT_RESTORE, kRestore, 65}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    char buffer[512];
    // Filling the buffer with 'x' lets the test see that LoadStringA writes the NUL right after
    // the n bytes it returns.
    std::memset(buffer, 'x', sizeof buffer);
    int n = LoadStringA(AfxGetResourceHandle(), c.id, buffer, sizeof buffer);
    EXPECT_EQ(n, c.length);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.text);
    EXPECT_EQ(buffer[n], '\0');
    // CString::LoadString must give the same bytes and length as the raw call.
    CString s;
    EXPECT_TRUE(s.LoadString(c.id));
    EXPECT_EQ(s.GetLength(), c.length);
    EXPECT_EQ(s.Str(), c.text);
  }
}

// The strings are stored as UTF-16 but come back through the narrow calls as code page 936 bytes.
TEST(Strings, AboutItemIsConvertedToCodePage936) {
  CString s;
  ASSERT_TRUE(s.LoadString(IDS_ABOUTBOX));
  EXPECT_EQ(s.Str(), Gbk("关于 Tamsel3.1精简版(&A)..."));
}

TEST(Strings, BlockSevenHoldsTheProgramStrings) {
  // Type 6, block 7 holds ids 96..111, since block n covers ids (n - 1) * 16 to n * 16 - 1.
  const Entry* block = FindEntry(6, 7);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->language, 2052);
  // Slots 96..111: lengths of 101 and 103..105 set, all others zero.
  const std::uint8_t* p = block->data;
  std::vector<WORD> lengths;
  // Each slot is a WORD length followed by that many UTF-16 units, so the walk steps 2 + 2 * n
  // bytes.
  for (int slot = 0; slot < 16; ++slot) {
    WORD n = Le16(p);
    lengths.push_back(n);
    p += 2 + 2 * n;
  }
  // Walking all 16 slots must end exactly at the block's size, so nothing trails the last slot.
  EXPECT_EQ(static_cast<DWORD>(p - block->data), block->size);
  // Slot 5 is id 101, 22 units for the about text. Slots 7, 8 and 9 are ids 103..105, holding the
  // three script lengths checked above.
  const std::vector<WORD> expected = {0, 0, 0, 0, 0, 22, 0, 178, 184, 65, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(lengths, expected);
  int blocks = 0;
  for (const auto& e : tamsel::res::AllEntries())
    if (!e.type_is_name && e.type_id == 6) ++blocks;
  // A single string block means no string id exists outside 96..111.
  EXPECT_EQ(blocks, 1);
}

TEST(Strings, SmallBufferTruncatesWithoutOverrun) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // A buffer of 10 takes 9 characters and the NUL. The bytes from index 10 on keep their 'x'.
  EXPECT_EQ(LoadStringA(AfxGetResourceHandle(), IDS_SCRIPT_HDD, buffer, 10), 9);
  EXPECT_EQ(std::string(buffer), "@echo off");
  for (int i = 10; i < 16; ++i) EXPECT_EQ(buffer[i], 'x') << i;

  // A double-byte character that does not fit is left out whole.
  std::string about = Gbk("关于 Tamsel3.1精简版(&A)...");
  // The prefix is 2 + 2 bytes for two double-byte characters, 1 for the space and 9 for
  // "Tamsel3.1": 14 in all.
  std::string prefix = Gbk("关于 Tamsel3.1");  // 14 bytes; "精" needs 2 more
  std::memset(buffer, 'x', sizeof buffer);
  // Of 16 bytes, 15 are left for text. The next character would need bytes 14 and 15, leaving no
  // room for the NUL, so it is dropped whole and the NUL goes at 14.
  EXPECT_EQ(LoadStringA(AfxGetResourceHandle(), IDS_ABOUTBOX, buffer, 16), 14);
  EXPECT_EQ(std::string(buffer), prefix);
  EXPECT_EQ(buffer[15], 'x');
  ASSERT_EQ(about.compare(0, prefix.size(), prefix), 0);

  std::memset(buffer, 'x', sizeof buffer);
  // A one-byte buffer holds only the NUL, and the count is 0.
  EXPECT_EQ(LoadStringA(AfxGetResourceHandle(), IDS_ABOUTBOX, buffer, 1), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
}

TEST(Strings, MissingStringsGiveZero) {
  char buffer[8] = "keep";
  // Id 102 lies in the existing block, but its slot has length 0. The buffer still gets an empty
  // string.
  EXPECT_EQ(LoadStringA(AfxGetResourceHandle(), 102, buffer, sizeof buffer), 0);  // empty slot
  EXPECT_EQ(buffer[0], '\0');
  // Id 4000 would belong to block 251, which does not exist.
  EXPECT_EQ(LoadStringA(AfxGetResourceHandle(), 4000, buffer, sizeof buffer), 0);  // no block
  // A null buffer gives 0, even for a string that exists.
  EXPECT_EQ(LoadStringA(AfxGetResourceHandle(), IDS_ABOUTBOX, nullptr, 8), 0);
  CString s("unchanged");
  // A failed CString::LoadString keeps the old contents.
  EXPECT_FALSE(s.LoadString(4000));
  EXPECT_EQ(s.Str(), "unchanged");
}

TEST(DlgInit, RecordForTheBrowserControl) {
  HRSRC h = FindResourceA(AfxGetResourceHandle(), MAKEINTRESOURCE(IDD_MAIN), RT_DLGINIT);
  ASSERT_NE(h, nullptr);
  // The 170 bytes are the control id and message WORDs plus the DWORD length (8), 160 bytes of
  // data, and a WORD terminator (2).
  ASSERT_EQ(SizeofResource(AfxGetResourceHandle(), h), 170u);
  auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(AfxGetResourceHandle(), h)));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Le16(p), IDC_EXPLORER1);
  EXPECT_EQ(Le16(p + 2), 0x0376);
  EXPECT_EQ(Le32(p + 4), 160u);
  // The data follows the 8-byte record header. The DWORDs at offsets 4 and 8 are the control's
  // extent.
  const std::uint8_t* stream = p + 8;
  EXPECT_EQ(Le32(stream + 4), 4921u);  // extent, HIMETRIC
  EXPECT_EQ(Le32(stream + 8), 8255u);
  // Location: a shell link of its header only (no flags), then the terminal block.
  const std::uint8_t* link = stream + 80;
  EXPECT_EQ(Le32(link), 0x4Cu);
  const std::uint8_t link_class[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  EXPECT_EQ(std::memcmp(link + 4, link_class, 16), 0);
  // With no link flags, nothing optional follows the 76-byte header. The terminal block therefore
  // sits at link + 76, which is stream + 156, and it ends at stream + 160, the record's declared
  // length.
  EXPECT_EQ(Le32(link + 20), 0u);  // link flags
  EXPECT_EQ(Le32(link + 60), 1u);  // show command
  EXPECT_EQ(Le32(link + 76), 0u);  // terminal block
  // p + 168 is p + 8 + 160, the WORD right after the record's data.
  EXPECT_EQ(Le16(p + 168), 0);  // terminator
  // Type 240 is the numeric type behind RT_DLGINIT, looked up here straight from the entry list.
  EXPECT_EQ(FindEntry(240, IDD_MAIN)->language, 2052);
}

TEST(Manifest, SizeLanguageAndContent) {
  // A null module is accepted here, as well as the resource handle.
  HRSRC h = FindResourceA(nullptr, MAKEINTRESOURCE(1), RT_MANIFEST);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(SizeofResource(nullptr, h), 607u);
  // The handle is read as the Entry it points to, which reaches the language directly.
  EXPECT_EQ(reinterpret_cast<const Entry*>(h)->language, 1033);
  std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, h))), 607);
  EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(text.find("uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(text.find(">true</dpiAware>"), std::string::npos);
  // Checks the run level, UI access and DPI settings, and that no dependent assembly is declared.
  EXPECT_EQ(text.find("dependentAssembly"), std::string::npos);
}

TEST(Languages, EverythingButTheManifestIsChinese) {
  for (const auto& e : tamsel::res::AllEntries()) {
    // Type 24 is the manifest type. Only that type is expected in language 1033.
    WORD expected = (!e.type_is_name && e.type_id == 24) ? 1033 : 2052;
    EXPECT_EQ(e.language, expected) << "type " << e.type_id << " name " << e.name_id;
  }
}

TEST(Icon, GroupOfNineDibImages) {
  const Entry* group = FindEntry(14, IDR_MAINFRAME);
  ASSERT_NE(group, nullptr);
  // A 6-byte group header plus nine 14-byte directory entries.
  ASSERT_EQ(group->size, 6u + 9u * 14u);
  // The WORD at offset 2 is the resource type (1 for icons), and the WORD at offset 4 is the image
  // count.
  EXPECT_EQ(Le16(group->data + 2), 1);
  ASSERT_EQ(Le16(group->data + 4), 9);
  const int sizes[3] = {48, 32, 16};
  const int depths[3] = {4, 8, 32};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const std::uint8_t* e = group->data + 6 + 14 * i;
    // Entries go depth by depth, with sizes 48, 32, 16 within each depth. For i = 4, the size is
    // sizes[1] = 32 and the depth is depths[1] = 8.
    int size = sizes[i % 3], bits = depths[i / 3];
    EXPECT_EQ(e[0], size);
    EXPECT_EQ(e[1], size);
    // The colour count byte is 16 only for the 4-bit images and 0 for the others.
    EXPECT_EQ(e[2], bits == 4 ? 16 : 0);
    EXPECT_EQ(Le16(e + 4), 1);
    EXPECT_EQ(Le16(e + 6), bits);
    // Each entry names icon id i + 1, and its byte count must equal that icon entry's size.
    EXPECT_EQ(Le16(e + 12), i + 1);
    const Entry* image = FindEntry(3, static_cast<WORD>(i + 1));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Le32(e + 8), image->size);
    EXPECT_EQ(Le32(image->data), 40u);  // a DIB, not PNG
    // A DIB icon stores double its height, covering both the colour image and the mask, so a
    // 48-pixel icon gives 96.
    EXPECT_EQ(static_cast<int>(Le32(image->data + 8)), 2 * size);
  }
  // LoadIconGroup decodes the same nine images in directory order, each into width * height ARGB
  // pixels.
  std::vector<tamsel::res::Image> images;
  ASSERT_TRUE(tamsel::res::LoadIconGroup(IDR_MAINFRAME, images));
  ASSERT_EQ(images.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(images[i].width, sizes[i % 3]);
    EXPECT_EQ(images[i].height, sizes[i % 3]);
    EXPECT_EQ(images[i].bits_per_pixel, depths[i / 3]);
    ASSERT_EQ(images[i].pixels.size(), static_cast<size_t>(sizes[i % 3] * sizes[i % 3]));
    // Corners are transparent, the middle is drawn.
    EXPECT_EQ(images[i].pixels[0] >> 24, 0u) << i;
    int mid = sizes[i % 3] / 2;
    EXPECT_EQ(images[i].pixels[static_cast<size_t>(mid * sizes[i % 3] + mid)] >> 24, 0xFFu) << i;
  }
  // A failed load leaves the vector as it was, still holding nine images.
  EXPECT_FALSE(tamsel::res::LoadIconGroup(129, images));
  EXPECT_EQ(images.size(), 9u);
}

TEST(Bitmaps, HeadersAndDecodedSizes) {
  struct Case {
    WORD id;
    int width, height;
  } cases[] = {{IDB_BACKGROUND, 664, 542},      {IDB_UPDATE, 71, 18},  {IDB_UPDATE_PRESSED, 71, 18},
               {IDB_MAKE, 85, 21},              {IDB_MAKE_PRESSED, 85, 21}, {IDB_REFRESH, 57, 21},
               {IDB_REFRESH_PRESSED, 57, 21},   {IDB_RESTORE, 85, 21}, {IDB_RESTORE_PRESSED, 85, 21},
               {IDB_EXIT, 85, 21},              {IDB_EXIT_PRESSED, 85, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Entry* e = FindEntry(2, c.id);
    ASSERT_NE(e, nullptr);
    const std::uint8_t* h = e->data;
    // Each bitmap is stored from its 40-byte info header onward: one plane, 32 bits, no
    // compression and no colour table.
    EXPECT_EQ(Le32(h), 40u);
    EXPECT_EQ(static_cast<int>(Le32(h + 4)), c.width);
    EXPECT_EQ(static_cast<int>(Le32(h + 8)), c.height);  // positive: bottom-up
    EXPECT_EQ(Le16(h + 12), 1);
    EXPECT_EQ(Le16(h + 14), 32);
    EXPECT_EQ(Le32(h + 16), 0u);  // BI_RGB
    EXPECT_EQ(Le32(h + 24), 2834u);
    EXPECT_EQ(Le32(h + 28), 2834u);
    EXPECT_EQ(Le32(h + 32), 0u);  // no colour table
    // 32-bit rows are always DWORD-aligned, so the size is the header plus exactly 4 bytes per
    // pixel. For example, 85 x 21 gives 40 + 7140 = 7180.
    EXPECT_EQ(e->size, 40u + 4u * c.width * c.height);
    tamsel::res::Image image;
    ASSERT_TRUE(tamsel::res::LoadBitmapImage(c.id, image));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // Row 0 of the image is the last row stored.
    const std::uint8_t* last = h + 40 + 4u * c.width * (c.height - 1);
    // Stored bytes are blue, green, red. The decoded pixel is 0xAARRGGBB with alpha forced to
    // 0xFF, so bytes 0x10, 0x20, 0x30 become 0xFF302010.
    std::uint32_t expected = 0xFF000000u | (last[2] << 16) | (last[1] << 8) | last[0];
    EXPECT_EQ(image.pixels[0], expected);
  }
}

TEST(Bitmaps, PressedImagesAreDarker) {
  const WORD pairs[][2] = {{IDB_MAKE, IDB_MAKE_PRESSED}, {IDB_RESTORE, IDB_RESTORE_PRESSED}, {IDB_EXIT, IDB_EXIT_PRESSED},
                           {IDB_REFRESH, IDB_REFRESH_PRESSED}, {IDB_UPDATE, IDB_UPDATE_PRESSED}};
  // The mean over all pixels of red plus green plus blue, ignoring alpha.
  auto brightness = [](const tamsel::res::Image& image) {
    double sum = 0;
    for (auto p : image.pixels) sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    return sum / image.pixels.size();
  };
  for (const auto& pair : pairs) {
    tamsel::res::Image normal, pressed;
    ASSERT_TRUE(tamsel::res::LoadBitmapImage(pair[0], normal));
    ASSERT_TRUE(tamsel::res::LoadBitmapImage(pair[1], pressed));
    // Each pressed image must average under 90% of the normal image's brightness.
    EXPECT_LT(brightness(pressed), brightness(normal) * 0.9) << pair[0];
  }
}

// Reads the data as size / 2 UTF-16 units and searches for the key followed by a NUL, so a longer
// key that merely starts with it does not match. Zero units after the key are skipped as padding.
// The value then runs to the next NUL, or to the end when none follows.
std::u16string VersionString(const std::uint8_t* data, DWORD size, const std::u16string& key) {
  // Searches the key (UTF-16, NUL-terminated) and returns the value after it.
  std::u16string all(reinterpret_cast<const char16_t*>(data), size / 2);
  std::u16string needle = key + u'\0';
  size_t at = all.find(needle);
  // The text "<missing>" marks an absent key, so callers can tell it apart from an empty value.
  if (at == std::u16string::npos) return u"<missing>";
  at += needle.size();
  while (at < all.size() && all[at] == 0) ++at;
  size_t end = all.find(u'\0', at);
  return all.substr(at, end - at);
}

TEST(Version, FixedPartStringsAndTranslation) {
  // Type 16 is the version resource type.
  HRSRC h = FindResourceA(AfxGetResourceHandle(), MAKEINTRESOURCE(1), MAKEINTRESOURCE(16));
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(AfxGetResourceHandle(), h)));
  DWORD size = SizeofResource(AfxGetResourceHandle(), h);
  ASSERT_GT(size, 92u);
  // wLength at offset 0 covers the whole resource. wValueLength at offset 2 is 52, the size of the
  // fixed part.
  EXPECT_EQ(Le16(p), size);  // wLength covers the whole block
  EXPECT_EQ(Le16(p + 2), 52);
  // The search is limited to the first 40 bytes. The 3-unit header and the 16 units of key and NUL
  // end at unit 19, and one zero unit pads to 20. Nothing is left, so the value is empty.
  EXPECT_EQ(VersionString(p, 40, u"VS_VERSION_INFO"), u"");
  const std::uint8_t* fixed = p + 40;  // 6 + 32 bytes of key, aligned to 40
  // 0xFEEF04BD is the signature that opens the fixed part. The version DWORDs hold the major
  // number in the high word, so 0x00030001 is 3.1.
  EXPECT_EQ(Le32(fixed), 0xFEEF04BDu);
  EXPECT_EQ(Le32(fixed + 8), 0x00030001u);   // file version 3.1
  EXPECT_EQ(Le32(fixed + 12), 0x00000000u);  // .0.0
  EXPECT_EQ(Le32(fixed + 16), 0x00030001u);  // product version
  EXPECT_EQ(Le32(fixed + 20), 0x00000000u);
  EXPECT_EQ(Le32(fixed + 24), 0x3Fu);
  EXPECT_EQ(Le32(fixed + 28), 0u);
  EXPECT_EQ(Le32(fixed + 32), 0x00040004u);
  EXPECT_EQ(Le32(fixed + 36), 1u);  // VFT_APP
  EXPECT_EQ(Le32(fixed + 40), 0u);

  struct Pair {
    const char16_t* key;
    const char16_t* value;
  } pairs[] = {{u"FileDescription", u"Tamsel3.1精简版"}, {u"FileVersion", u"3.1.0.0"},
               {u"InternalName", u"tamsel.exe"},       {u"OriginalFilename", u"tamsel.exe"},
               {u"ProductName", u"<Tamsel3.1精简版>"}, {u"ProductVersion", u"3.1.0.0"}};
  for (const auto& kv : pairs) EXPECT_EQ(VersionString(p, size, kv.key), kv.value) << std::string(kv.key, kv.key + 4);
  EXPECT_NE(VersionString(p, size, u"080404b0"), u"<missing>");
  EXPECT_NE(VersionString(p, size, u"CompanyName"), u"<missing>");
  EXPECT_NE(VersionString(p, size, u"LegalCopyright"), u"<missing>");
  std::u16string all(reinterpret_cast<const char16_t*>(p), size / 2);
  size_t at = all.find(std::u16string(u"Translation") + u'\0');
  ASSERT_NE(at, std::u16string::npos);
  // The key "Translation" is 11 units plus a NUL, so the value starts 12 units later and is then
  // aligned up to a 4-byte boundary.
  const std::uint8_t* value = p + 2 * (at + 12);
  while ((value - p) % 4) ++value;
  // 0x0804 is 2052, the language of the other entries, and 0x04B0 is code page 1200.
  EXPECT_EQ(Le16(value), 0x0804);
  EXPECT_EQ(Le16(value + 2), 0x04B0);
  // The Var header fields wLength, wValueLength and wType come before the key, so wValueLength
  // sits 4 bytes before it. A value of 4 bytes is one language and code page pair.
  EXPECT_EQ(Le16(p + 2 * at - 4), 4);  // the Var's value length in bytes
}

TEST(FindResource, StringTypesMatchWithoutCase) {
  HMODULE module = AfxGetResourceHandle();
  // For each picture, all three spellings of the type must find the very same handle.
  const WORD pictures[] = {IDR_GIF_WORKING, IDR_GIF_SUCCESS, IDR_GIF_IDLE, IDR_GIF_EJECT};
  for (WORD id : pictures) {
    HRSRC upper = FindResourceA(module, MAKEINTRESOURCE(id), "GIF");
    ASSERT_NE(upper, nullptr) << id;
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCE(id), "gif"), upper);
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCE(id), "Gif"), upper);
    EXPECT_GT(SizeofResource(module, upper), 0u);
  }
  // A name string of '#' followed by digits is read as that ordinal, so "#173" with type 2 finds
  // the same entry as ordinal 173 under RT_BITMAP.
  EXPECT_EQ(FindResourceA(module, "#173", MAKEINTRESOURCE(2)), FindResourceA(module, MAKEINTRESOURCE(173), RT_BITMAP));
}

TEST(FindResource, MissingResourcesGiveNull) {
  HMODULE module = AfxGetResourceHandle();
  EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCE(IDR_GIF_IDLE), "PNG"), nullptr);
  // GetLastError is read straight after each failing call, because a missing type and a missing
  // name set different codes.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCE(9999), "GIF"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCE(IDB_MAKE), RT_ICON), nullptr);
  // A string name never matches an entry with a numeric name, and "#" with no digits is not an
  // ordinal.
  EXPECT_EQ(FindResourceA(module, "IDLE", "GIF"), nullptr);
  EXPECT_EQ(FindResourceA(module, "#", "GIF"), nullptr);
  EXPECT_EQ(FindResourceA(module, nullptr, "GIF"), nullptr);
  EXPECT_EQ(LoadResource(module, nullptr), nullptr);
  EXPECT_EQ(SizeofResource(module, nullptr), 0u);
  int not_a_resource = 0;
  // A pointer that is not a resource handle must give a size of 0.
  EXPECT_EQ(SizeofResource(module, reinterpret_cast<HRSRC>(&not_a_resource)), 0u);
  tamsel::res::Image image;
  // No bitmap entry carries the GIF picture's id, so the bitmap loader fails.
  EXPECT_FALSE(tamsel::res::LoadBitmapImage(IDR_GIF_IDLE, image));
}

}  // namespace
