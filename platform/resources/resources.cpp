// The embedded .res image and the calls that look up and decode its entries.
#include "platform/resources/resources.h"

#include <cstring>

#include "platform/kernel/handles.h"
#include "platform/text/codepage.h"

// Bounds of the embedded .res image; Parse walks the bytes between them.
extern "C" const unsigned char tamsel_res_begin[];
extern "C" const unsigned char tamsel_res_end[];

namespace tamsel::res {
namespace {

// Bounds-checked little-endian reading; any read past the end sets failed.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool failed() const { return failed_; }
  std::size_t pos() const { return pos_; }
  std::size_t size() const { return size_; }
  // Seeking exactly to size_ is allowed and marks the end of data; a position beyond it only sets
  // failed and leaves pos_ where it was.
  void Seek(std::size_t pos) {
    if (pos > size_) failed_ = true;
    else pos_ = pos;
  }
  // Rounds up to a multiple of 4, e.g. 13 becomes 16 and 16 stays 16; it fails when the rounded
  // position passes the end.
  void Align4() { Seek((pos_ + 3) & ~static_cast<std::size_t>(3)); }
  BYTE U8() {
    if (!Need(1)) return 0;
    return data_[pos_++];
  }
  WORD U16() {
    if (!Need(2)) return 0;
    WORD v = static_cast<WORD>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  // Two little-endian halves, low word first; after a failure both halves read as 0.
  DWORD U32() {
    WORD lo = U16();
    WORD hi = U16();
    return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
  }
  // Reads UTF-16 units up to and including a NUL terminator; running out of data returns what was
  // read so far with failed set.
  std::u16string Text() {
    std::u16string s;
    for (;;) {
      WORD c = U16();
      if (failed_ || c == 0) return s;
      s += static_cast<char16_t>(c);
    }
  }
  // A leading 0xFFFF marks an ordinal whose value is the next word; otherwise the reader rewinds
  // and reads the field as text.
  SzOrOrd NameOrOrdinal() {
    SzOrOrd v;
    std::size_t start = pos_;
    WORD first = U16();
    if (first == 0xFFFF) {
      v.is_ordinal = true;
      v.ordinal = U16();
    } else {
      Seek(start);
      v.text = Text();
    }
    return v;
  }
  const std::uint8_t* At(std::size_t pos) const { return data_ + pos; }

 private:
  // size_ - pos_ cannot wrap, because Seek never puts pos_ past size_ and reads advance only after
  // Need succeeds.
  bool Need(std::size_t n) {
    if (failed_ || size_ - pos_ < n) {
      failed_ = true;
      return false;
    }
    return true;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Each record is a header (data size, header size, type, name, then aligned version, flags and
// language) followed by data padded to 4 bytes. Fewer than 32 remaining bytes end the walk, and a
// malformed record stops parsing while keeping the entries before it.
std::vector<Entry> Parse() {
  std::vector<Entry> entries;
  Reader r(tamsel_res_begin, static_cast<std::size_t>(tamsel_res_end - tamsel_res_begin));
  while (r.pos() + 32 <= r.size()) {
    std::size_t start = r.pos();
    DWORD data_size = r.U32();
    DWORD header_size = r.U32();
    SzOrOrd type = r.NameOrOrdinal();
    SzOrOrd name = r.NameOrOrdinal();
    r.Align4();
    r.U32();  // data version
    r.U16();  // memory flags
    WORD language = r.U16();
    // Sizes are checked by subtraction so a large header or data size cannot wrap; the declared
    // header size, not the bytes read, locates the data.
    if (r.failed() || header_size < 32 || header_size > r.size() - start ||
        data_size > r.size() - start - header_size)
      break;
    Entry e;
    e.type_is_name = !type.is_ordinal;
    e.type_id = type.ordinal;
    e.type_name = type.text;
    e.name_is_name = !name.is_ordinal;
    e.name_id = name.ordinal;
    e.name = name.text;
    e.language = language;
    e.data = r.At(start + header_size);
    e.size = data_size;
    // A record with ordinal type 0, ordinal name 0 and no data is skipped wherever it appears.
    bool empty_first = !e.type_is_name && e.type_id == 0 && !e.name_is_name && e.name_id == 0 && data_size == 0;
    if (!empty_first) entries.push_back(std::move(e));
    r.Seek(start + header_size + data_size);
    r.Align4();
    if (r.failed()) break;
  }
  return entries;
}

// Folds only ASCII a to z; every other character compares exactly.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// A resource name or type as the caller gives it: ordinal, "#123" or text.
struct Key {
  bool valid = true;
  bool is_name = false;
  WORD id = 0;
  std::u16string name;
};

// Null is invalid, and IS_INTRESOURCE values keep their low 16 bits. "#" followed by decimal
// digits up to 65535 becomes an ordinal, so "#123" gives 123, while "#", "#12a" and "#70000" are
// invalid. Other text is converted from code page 936 and upper-cased.
Key MakeKey(LPCSTR id_or_name) {
  Key k;
  if (id_or_name == nullptr) {
    k.valid = false;
  } else if (IS_INTRESOURCE(id_or_name)) {
    k.id = static_cast<WORD>(reinterpret_cast<UINT_PTR>(id_or_name) & 0xFFFF);
  } else if (id_or_name[0] == '#') {
    unsigned long v = 0;
    const char* p = id_or_name + 1;
    if (*p == '\0') k.valid = false;
    for (; *p && k.valid; ++p) {
      if (*p < '0' || *p > '9') k.valid = false;
      v = v * 10 + static_cast<unsigned long>(*p - '0');
      if (v > 0xFFFF) k.valid = false;
    }
    k.id = static_cast<WORD>(v);
  } else {
    k.is_name = true;
    if (!Cp936ToUtf16(id_or_name, k.name) || k.name.empty()) k.valid = false;
    for (auto& c : k.name) c = Fold(c);
  }
  return k;
}

// An ordinal key never matches a named entry, nor a named key an ordinal. Only the entry's name is
// folded here, because MakeKey has already folded the key.
bool Matches(const Key& k, bool is_name, WORD id, const std::u16string& name) {
  if (k.is_name != is_name) return false;
  if (!is_name) return k.id == id;
  if (k.name.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (Fold(name[i]) != k.name[i]) return false;
  return true;
}

// Returns the first entry in image order whose type and name are both ordinals; the language is
// ignored.
const Entry* Find(WORD type, WORD id) {
  for (const auto& e : AllEntries())
    if (!e.type_is_name && e.type_id == type && !e.name_is_name && e.name_id == id) return &e;
  return nullptr;
}

// An HRSRC is the address of an entry inside the AllEntries vector, and any address outside its
// range yields null.
const Entry* FromHandle(HRSRC h) {
  const auto& all = AllEntries();
  auto* e = reinterpret_cast<const Entry*>(h);
  if (all.empty() || e < all.data() || e >= all.data() + all.size()) return nullptr;
  return e;
}

// Packs a pixel as 0xAARRGGBB, the layout of Image.
std::uint32_t Argb(BYTE a, BYTE r, BYTE g, BYTE b) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
         (static_cast<std::uint32_t>(g) << 8) | b;
}

// Decodes a device-independent bitmap (BITMAPINFOHEADER, BI_RGB, 1/4/8/24/32
// bpp). Icon images have a doubled height and an AND mask after the pixels.
bool DecodeDib(const std::uint8_t* data, std::size_t size, bool icon, Image& out) {
  Reader r(data, size);
  DWORD header = r.U32();
  LONG width = static_cast<LONG>(r.U32());
  LONG height = static_cast<LONG>(r.U32());
  WORD planes = r.U16();
  WORD bits = r.U16();
  DWORD compression = r.U32();
  r.U32();  // image size
  r.U32();
  r.U32();  // resolution
  DWORD used = r.U32();
  // The header's declared size, at least 40, is the offset where the palette starts.
  if (r.failed() || header < 40 || header > size || planes != 1 || compression != 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  // A negative height marks top-down rows. Icons must be bottom-up with an even height covering
  // the colour and mask halves, so a 32x32 icon stores 64.
  bool top_down = height < 0;
  long long rows = top_down ? -static_cast<long long>(height) : height;
  if (icon) {
    if (top_down || rows % 2) return false;
    rows /= 2;
  }
  if (width <= 0 || rows <= 0 || width > 16384 || rows > 16384) return false;
  std::size_t colours = 0;
  if (bits <= 8) {
    // A used count of 0 means the full palette for the depth, e.g. 8 bpp gives 256 entries of 4
    // bytes each, stored blue, green, red, reserved.
    colours = used ? used : (1u << bits);
    if (colours > (1u << bits)) return false;
  }
  std::size_t palette_at = header;
  std::size_t pixels_at = palette_at + colours * 4;
  // Rows are padded to 4 bytes: width 10 at 24 bpp is 30 bytes, rounded up to 32. Mask rows are 1
  // bpp, so width 10 takes 4 bytes.
  std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  std::size_t mask_stride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
  std::size_t need = pixels_at + stride * static_cast<std::size_t>(rows) +
                     (icon ? mask_stride * static_cast<std::size_t>(rows) : 0);
  if (need > size) return false;
  const std::uint8_t* palette = data + palette_at;
  const std::uint8_t* pixels = data + pixels_at;
  const std::uint8_t* mask = pixels + stride * static_cast<std::size_t>(rows);

  out.width = width;
  out.height = static_cast<int>(rows);
  out.bits_per_pixel = bits;
  out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows), 0);
  bool any_alpha = false;
  // Output rows are always top-down, so a bottom-up source is read from its last row; with 4 rows,
  // output row 0 comes from source row 3.
  for (long long y = 0; y < rows; ++y) {
    long long src_row = top_down ? y : rows - 1 - y;
    const std::uint8_t* row = pixels + stride * static_cast<std::size_t>(src_row);
    for (LONG x = 0; x < width; ++x) {
      std::uint32_t p = 0;
      if (bits <= 8) {
        unsigned index;
        if (bits == 8) index = row[x];
        else if (bits == 4) index = (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0x0F;
        else index = (row[x / 8] >> (7 - x % 8)) & 1;
        // An index beyond the palette, possible when used is below 1 << bits, falls back to the
        // first colour.
        if (index >= colours) index = 0;
        const std::uint8_t* c = palette + index * 4;
        p = Argb(0xFF, c[2], c[1], c[0]);
      } else if (bits == 24) {
        const std::uint8_t* c = row + x * 3;
        p = Argb(0xFF, c[2], c[1], c[0]);
      } else {
        const std::uint8_t* c = row + x * 4;
        // Only icons keep the fourth byte as alpha; a 32-bit bitmap comes out opaque.
        BYTE a = icon ? c[3] : 0xFF;
        if (icon && a) any_alpha = true;
        p = Argb(a, c[2], c[1], c[0]);
      }
      out.pixels[static_cast<std::size_t>(y) * width + x] = p;
    }
  }
  // Without an alpha channel of its own, an icon's AND mask makes it transparent.
  if (icon && !(bits == 32 && any_alpha)) {
    for (long long y = 0; y < rows; ++y) {
      // Mask rows are bottom-up like the icon's pixel rows. A set bit makes the pixel 0 (fully
      // transparent), and a clear bit forces its alpha to 0xFF.
      const std::uint8_t* row = mask + mask_stride * static_cast<std::size_t>(rows - 1 - y);
      for (LONG x = 0; x < width; ++x) {
        std::uint32_t& p = out.pixels[static_cast<std::size_t>(y) * width + x];
        bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
        p = transparent ? 0 : (p | 0xFF000000u);
      }
    }
  }
  return true;
}

}  // namespace

// Parsed once on first use and never modified, so entry addresses handed out as HRSRC stay valid.
const std::vector<Entry>& AllEntries() {
  static const std::vector<Entry> entries = Parse();
  return entries;
}

// Strings are stored 16 to a type-6 block whose identifier is id / 16 + 1, each as a
// length-prefixed UTF-16 run without terminator. For example, id 35 lies in block 3 after skipping
// 35 % 16 = 3 strings.
bool LoadStringResource(UINT id, std::u16string& text) {
  if (id > 0xFFFF) return false;
  const Entry* block = Find(6, static_cast<WORD>(id / 16 + 1));
  if (block == nullptr) return false;
  Reader r(block->data, block->size);
  for (UINT i = 0; i < id % 16; ++i) {
    WORD n = r.U16();
    r.Seek(r.pos() + 2u * n);
  }
  WORD n = r.U16();
  std::size_t start = r.pos();
  // The seek proves all n units lie inside the block before they are copied; a zero length counts
  // as missing.
  r.Seek(start + 2u * n);
  if (r.failed() || n == 0) return false;
  text.resize(n);
  for (WORD i = 0; i < n; ++i) {
    const std::uint8_t* c = block->data + start + 2u * i;
    text[i] = static_cast<char16_t>(c[0] | (c[1] << 8));
  }
  return true;
}

bool LoadDialogTemplate(WORD id, DialogTemplate& out) {
  const Entry* e = Find(5, id);
  if (e == nullptr) return false;
  Reader r(e->data, e->size);
  DialogTemplate t;
  // DIALOGEX begins with version 1 and signature 0xFFFF; any other layout is rejected.
  if (r.U16() != 1 || r.U16() != 0xFFFF) return false;  // DIALOGEX only
  t.help_id = r.U32();
  t.ex_style = r.U32();
  t.style = r.U32();
  WORD count = r.U16();
  t.x = static_cast<short>(r.U16());
  t.y = static_cast<short>(r.U16());
  t.cx = static_cast<short>(r.U16());
  t.cy = static_cast<short>(r.U16());
  t.menu = r.NameOrOrdinal();
  t.window_class = r.NameOrOrdinal();
  t.title = r.Text();
  if (t.style & 0x40) {  // DS_SETFONT
    t.point_size = r.U16();
    t.weight = r.U16();
    t.italic = r.U8();
    t.charset = r.U8();
    t.typeface = r.Text();
  }
  // Each item starts on a 4-byte boundary measured from the start of the resource data.
  for (WORD i = 0; i < count && !r.failed(); ++i) {
    r.Align4();
    DialogItem item;
    item.help_id = r.U32();
    item.ex_style = r.U32();
    item.style = r.U32();
    item.x = static_cast<short>(r.U16());
    item.y = static_cast<short>(r.U16());
    item.cx = static_cast<short>(r.U16());
    item.cy = static_cast<short>(r.U16());
    item.id = r.U32();
    item.window_class = r.NameOrOrdinal();
    item.title = r.NameOrOrdinal();
    // Creation data is a byte count followed by that many bytes; a count past the end fails the
    // whole load.
    WORD extra = r.U16();
    if (extra > r.size() - r.pos()) return false;
    item.creation_data.assign(r.At(r.pos()), r.At(r.pos()) + extra);
    r.Seek(r.pos() + extra);
    t.items.push_back(std::move(item));
  }
  // Any failed read leaves out unchanged, since the template is built in t first.
  if (r.failed()) return false;
  out = std::move(t);
  return true;
}

// The group header is reserved 0, type 1 and a count, followed by 14-byte entries whose word at
// offset 12 is the RT_ICON identifier. Entry 2's identifier is therefore at 6 + 28 + 12 = 46.
// Missing or undecodable images are skipped, and the call fails only when none decode.
bool LoadIconGroup(WORD group_id, std::vector<Image>& images) {
  const Entry* group = Find(14, group_id);
  if (group == nullptr) return false;
  Reader r(group->data, group->size);
  if (r.U16() != 0 || r.U16() != 1) return false;
  WORD count = r.U16();
  std::vector<Image> result;
  for (WORD i = 0; i < count; ++i) {
    r.Seek(6 + 14u * i + 12);
    WORD image_id = r.U16();
    if (r.failed()) return false;
    const Entry* icon = Find(3, image_id);
    Image image;
    if (icon && DecodeDib(icon->data, icon->size, true, image)) result.push_back(std::move(image));
  }
  if (result.empty()) return false;
  images = std::move(result);
  return true;
}

bool LoadBitmapImage(WORD id, Image& image) {
  const Entry* e = Find(2, id);
  if (e == nullptr) return false;
  Image decoded;
  // Decodes into a temporary so image stays untouched on failure.
  if (!DecodeDib(e->data, e->size, false, decoded)) return false;
  image = std::move(decoded);
  return true;
}

}  // namespace tamsel::res

// The program is its only module.
struct HINSTANCE__ {
  int unused = 0;
};
// Both handle functions return this one address; the module arguments below are ignored.
static HINSTANCE__ module_marker;

HINSTANCE AfxGetResourceHandle() { return &module_marker; }
HINSTANCE AfxGetInstanceHandle() { return &module_marker; }

// Scans entries in image order, and the first entry matching both keys wins. The error code tells
// no entry of that type apart from a present type lacking the name.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  using namespace tamsel::res;
  Key name_key = MakeKey(name);
  Key type_key = MakeKey(type);
  if (!name_key.valid || !type_key.valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool type_seen = false;
  for (const auto& e : AllEntries()) {
    if (!Matches(type_key, e.type_is_name, e.type_id, e.type_name)) continue;
    type_seen = true;
    if (Matches(name_key, e.name_is_name, e.name_id, e.name))
      return reinterpret_cast<HRSRC>(const_cast<Entry*>(&e));
  }
  SetLastError(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// The returned handle is the address of the resource bytes inside the embedded image, which
// LockResource hands back unchanged.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  const tamsel::res::Entry* e = tamsel::res::FromHandle(resource);
  if (e == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<std::uint8_t*>(e->data);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  const tamsel::res::Entry* e = tamsel::res::FromHandle(resource);
  if (e == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return e->size;
}

LPVOID LockResource(HGLOBAL resource) { return resource; }
