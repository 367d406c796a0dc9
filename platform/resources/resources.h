// The program's compiled resources (a 32-bit .res image embedded at build
// time by tools/rc) and the system calls that read them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/wintypes.h"

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_MANIFEST MAKEINTRESOURCE(24)
#define RT_DLGINIT MAKEINTRESOURCE(240)

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#endif

// The module handle of the program (its resources).
HINSTANCE AfxGetResourceHandle();
HINSTANCE AfxGetInstanceHandle();

// Name and type: an integer identifier (MAKEINTRESOURCE) or a string in code
// page 936, matched without regard to case as the system does.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL resource);
// String resource converted from UTF-16 to code page 936; returns its length
// in bytes (0 when missing), always NUL-terminating a non-empty buffer.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int buffer_max);

namespace tamsel::res {

// One entry of the .res image.
struct Entry {
  bool type_is_name = false;
  WORD type_id = 0;
  std::u16string type_name;
  bool name_is_name = false;
  WORD name_id = 0;
  std::u16string name;
  WORD language = 0;
  const std::uint8_t* data = nullptr;
  DWORD size = 0;
};

const std::vector<Entry>& AllEntries();

// A dialog item or dialog title/class/menu field: an ordinal or a text.
struct SzOrOrd {
  bool is_ordinal = false;
  WORD ordinal = 0;
  std::u16string text;
};

struct DialogItem {
  DWORD help_id = 0;
  DWORD ex_style = 0;
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;                     // IDC_STATIC is 0xFFFFFFFF in DIALOGEX
  SzOrOrd window_class;             // ordinal 0x0080 button, 0x0081 edit, 0x0082 static, 0x0085 combo box
  SzOrOrd title;
  std::vector<std::uint8_t> creation_data;
};

struct DialogTemplate {
  DWORD help_id = 0;
  DWORD ex_style = 0;
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  SzOrOrd menu;
  SzOrOrd window_class;
  std::u16string title;
  WORD point_size = 0;
  WORD weight = 0;
  BYTE italic = 0;
  BYTE charset = 0;
  std::u16string typeface;
  std::vector<DialogItem> items;
};

// The UTF-16 text of a string resource; false when missing or empty.
bool LoadStringResource(UINT id, std::u16string& text);

// Parses the DIALOGEX resource with the given identifier.
bool LoadDialogTemplate(WORD id, DialogTemplate& out);

// A decoded picture: top-down rows of 0xAARRGGBB pixels.
struct Image {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;  // of the stored image
  std::vector<std::uint32_t> pixels;
};

// The images of an icon group, in group order.
bool LoadIconGroup(WORD group_id, std::vector<Image>& images);
// A bitmap resource (device-independent bitmap) decoded to pixels.
bool LoadBitmapImage(WORD id, Image& image);

}  // namespace tamsel::res
