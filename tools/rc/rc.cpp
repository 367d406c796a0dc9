// rc: compiles a resource script (UTF-8) into a 32-bit .res file.
//
//   rc [-I dir]... [--depfile file] -o output.res input.rc
//
// Styles are taken exactly as written: no bits are added implicitly.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/rc/lexer.h"

namespace rc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Put8 keeps only the low byte of v, so Put16 and Put32 write little-endian and drop higher bits.
// For example, Put16(b, 0x12345) appends 0x45 then 0x23.
void Put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
void Put16(Bytes& b, unsigned v) {
  Put8(b, v & 0xFF);
  Put8(b, (v >> 8) & 0xFF);
}
// Splits the value into two WORDs, low half first, so 0x11223344 becomes the bytes 44 33 22 11.
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Overwrites two bytes that were already written, in little-endian order, to fill in a length once
// the size of what follows is known. b must already hold at least at + 2 bytes.
void Patch16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
// Writes each UTF-16 code unit little-endian and then a zero terminator. An empty string still
// takes two bytes.
void PutText(Bytes& b, const std::u16string& s) {
  for (char16_t c : s) Put16(b, c);
  Put16(b, 0);
}
// Pads to a multiple of 4 measured from the start of b, not from any absolute file offset. That is
// why each buffer's own starting alignment matters when buffers are concatenated.
void Align4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}
// Little-endian readers over raw file bytes. They do no bounds checking, so callers must first
// make sure at + 3 (or at + 1 for Get16) lies inside s.
std::uint32_t Get32(const std::string& s, size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at])) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24);
}
unsigned Get16(const std::string& s, size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8);
}

// Decodes UTF-8 into UTF-16 and throws at where for any malformed, overlong, surrogate or
// out-of-range sequence instead of passing bad bytes through.
std::u16string ToUtf16(const std::string& in, const Location& where) {
  std::u16string out;
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    std::uint32_t cp = 0;
    int extra = 0;
    // The lead byte sets how many continuation bytes follow: 0xxxxxxx has none, 110xxxxx one,
    // 1110xxxx two, 11110xxx three. Any other lead byte, including a stray 10xxxxxx, is rejected.
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      throw Error(where, "text is not valid UTF-8");
    }
    for (int k = 1; k <= extra; ++k) {
      // A sequence cut short by the end of the input is an error rather than a read past the end.
      if (i + k >= in.size()) throw Error(where, "text is not valid UTF-8");
      unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) throw Error(where, "text is not valid UTF-8");
      cp = (cp << 6) | (d & 0x3F);
    }
    // Holds the smallest code point each length may encode, so longer-than-needed forms are
    // refused. For example, C0 80 decodes to 0 with extra = 1, which is below 0x80.
    static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      throw Error(where, "text is not valid UTF-8");
    // Code points above the BMP become a surrogate pair. U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// Maps case byte by byte through std::toupper; the unsigned char cast keeps bytes of 0x80 and
// above from being passed as negative values. Keywords and resource names are compared after this
// mapping, which makes them case-insensitive.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An ordinal or a name, as type and name of an entry.
struct ResId {
  // When is_name is false only id matters and name stays empty; when it is true only name matters.
  bool is_name = false;
  unsigned id = 0;
  std::u16string name;
  // Orders every ordinal before every name, then by value, so std::map and std::set keys sort
  // ordinals first.
  bool operator<(const ResId& o) const {
    if (is_name != o.is_name) return is_name < o.is_name;
    return is_name ? name < o.name : id < o.id;
  }
  bool operator==(const ResId& o) const { return is_name == o.is_name && id == o.id && name == o.name; }
};
// Builds an ordinal with an empty name, so operator== comparing all three fields still matches two
// ordinals by id alone.
ResId Ordinal(unsigned id) { return ResId{false, id, {}}; }

struct Resource {
  ResId type;
  ResId name;
  // Language id as packed by Language(): primary language in the low 10 bits, sublanguage above
  // it.
  unsigned language = 0;
  // Memory flags written to the .res header. The default 0x0030 equals kMoveable | kPure; icons,
  // dialogs and string tables add kDiscardable.
  unsigned flags = 0x0030;
  Bytes data;
  Location where;
};

constexpr unsigned kMoveable = 0x0010, kPure = 0x0020, kDiscardable = 0x1000;
// Tested against a dialog's STYLE to require that a FONT clause and this bit appear together.
constexpr unsigned kDsSetFont = 0x40;

// Main defines each pair as a preprocessor symbol before the script is read, so scripts can use
// these names without including a header.
const std::pair<const char*, long long> kBuiltins[] = {
    {"WS_OVERLAPPED", 0}, {"WS_POPUP", 0x80000000LL}, {"WS_CHILD", 0x40000000}, {"WS_MINIMIZE", 0x20000000},
    {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000}, {"WS_CLIPSIBLINGS", 0x04000000},
    {"WS_CLIPCHILDREN", 0x02000000}, {"WS_MAXIMIZE", 0x01000000}, {"WS_CAPTION", 0x00C00000},
    {"WS_BORDER", 0x00800000}, {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000},
    {"WS_HSCROLL", 0x00100000}, {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000},
    {"WS_GROUP", 0x00020000}, {"WS_TABSTOP", 0x00010000}, {"WS_MINIMIZEBOX", 0x00020000},
    {"WS_MAXIMIZEBOX", 0x00010000},
    {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_TOPMOST", 0x8}, {"WS_EX_TRANSPARENT", 0x20},
    {"WS_EX_TOOLWINDOW", 0x80}, {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200},
    {"WS_EX_CONTROLPARENT", 0x10000}, {"WS_EX_STATICEDGE", 0x20000}, {"WS_EX_APPWINDOW", 0x40000},
    {"DS_ABSALIGN", 0x1}, {"DS_SYSMODAL", 0x2}, {"DS_3DLOOK", 0x4}, {"DS_FIXEDSYS", 0x8},
    {"DS_NOFAILCREATE", 0x10}, {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40}, {"DS_MODALFRAME", 0x80},
    {"DS_NOIDLEMSG", 0x100}, {"DS_SETFOREGROUND", 0x200}, {"DS_CONTROL", 0x400}, {"DS_CENTER", 0x800},
    {"DS_CENTERMOUSE", 0x1000}, {"DS_CONTEXTHELP", 0x2000}, {"DS_SHELLFONT", 0x48},
    {"BS_PUSHBUTTON", 0x0}, {"BS_DEFPUSHBUTTON", 0x1}, {"BS_CHECKBOX", 0x2}, {"BS_AUTOCHECKBOX", 0x3},
    {"BS_RADIOBUTTON", 0x4}, {"BS_3STATE", 0x5}, {"BS_AUTO3STATE", 0x6}, {"BS_GROUPBOX", 0x7},
    {"BS_USERBUTTON", 0x8}, {"BS_AUTORADIOBUTTON", 0x9}, {"BS_OWNERDRAW", 0xB}, {"BS_LEFTTEXT", 0x20},
    {"BS_TEXT", 0x0}, {"BS_ICON", 0x40}, {"BS_BITMAP", 0x80}, {"BS_LEFT", 0x100}, {"BS_RIGHT", 0x200},
    {"BS_CENTER", 0x300}, {"BS_TOP", 0x400}, {"BS_BOTTOM", 0x800}, {"BS_VCENTER", 0xC00},
    {"BS_PUSHLIKE", 0x1000}, {"BS_MULTILINE", 0x2000}, {"BS_NOTIFY", 0x4000}, {"BS_FLAT", 0x8000},
    {"SS_LEFT", 0x0}, {"SS_CENTER", 0x1}, {"SS_RIGHT", 0x2}, {"SS_ICON", 0x3}, {"SS_BLACKRECT", 0x4},
    {"SS_GRAYRECT", 0x5}, {"SS_WHITERECT", 0x6}, {"SS_BLACKFRAME", 0x7}, {"SS_GRAYFRAME", 0x8},
    {"SS_WHITEFRAME", 0x9}, {"SS_SIMPLE", 0xB}, {"SS_LEFTNOWORDWRAP", 0xC}, {"SS_OWNERDRAW", 0xD},
    {"SS_BITMAP", 0xE}, {"SS_ETCHEDHORZ", 0x10}, {"SS_ETCHEDVERT", 0x11}, {"SS_ETCHEDFRAME", 0x12},
    {"SS_NOPREFIX", 0x80}, {"SS_NOTIFY", 0x100}, {"SS_CENTERIMAGE", 0x200}, {"SS_RIGHTJUST", 0x400},
    {"SS_REALSIZEIMAGE", 0x800}, {"SS_SUNKEN", 0x1000},
    {"CBS_SIMPLE", 0x1}, {"CBS_DROPDOWN", 0x2}, {"CBS_DROPDOWNLIST", 0x3}, {"CBS_OWNERDRAWFIXED", 0x10},
    {"CBS_OWNERDRAWVARIABLE", 0x20}, {"CBS_AUTOHSCROLL", 0x40}, {"CBS_OEMCONVERT", 0x80},
    {"CBS_SORT", 0x100}, {"CBS_HASSTRINGS", 0x200}, {"CBS_NOINTEGRALHEIGHT", 0x400},
    {"CBS_DISABLENOSCROLL", 0x800}, {"CBS_UPPERCASE", 0x2000}, {"CBS_LOWERCASE", 0x4000},
    {"LANG_NEUTRAL", 0x00}, {"LANG_CHINESE", 0x04}, {"LANG_ENGLISH", 0x09}, {"SUBLANG_NEUTRAL", 0x00},
    {"SUBLANG_DEFAULT", 0x01}, {"SUBLANG_ENGLISH_US", 0x01}, {"SUBLANG_CHINESE_SIMPLIFIED", 0x02},
    {"RT_CURSOR", 1}, {"RT_BITMAP", 2}, {"RT_ICON", 3}, {"RT_MENU", 4}, {"RT_DIALOG", 5}, {"RT_STRING", 6},
    {"RT_RCDATA", 10}, {"RT_GROUP_CURSOR", 12}, {"RT_GROUP_ICON", 14}, {"RT_VERSION", 16},
    {"RT_MANIFEST", 24}, {"CREATEPROCESS_MANIFEST_RESOURCE_ID", 1},
    {"VS_VERSION_INFO", 1}, {"VS_FFI_FILEFLAGSMASK", 0x3F}, {"VS_FF_DEBUG", 0x1}, {"VOS_NT", 0x40000},
    {"VOS__WINDOWS32", 0x4}, {"VOS_NT_WINDOWS32", 0x40004}, {"VFT_UNKNOWN", 0}, {"VFT_APP", 1},
    {"VFT_DLL", 2}, {"VFT2_UNKNOWN", 0},
};

class Compiler {
 public:
  // Holds the Preprocessor by reference to resolve and record files loaded by ICON, BITMAP and
  // file-based resources, so pp must outlive the Compiler.
  Compiler(std::vector<Token> tokens, Preprocessor& pp) : t_(std::move(tokens)), pp_(pp) {}

  // String tables are collected while parsing and emitted only after every statement, so
  // STRINGTABLE resources follow all others in the output wherever they appeared. out_ is moved
  // away, so Compile is meant to be called once.
  std::vector<Resource> Compile() {
    while (Peek().kind != Tok::End) Statement();
    EmitStrings();
    return std::move(out_);
  }

 private:
  // --- tokens ---
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
  // Peek clamps its index to the last token and Next never moves past it, so reading beyond the
  // stream keeps returning the final token instead of going out of range. The returned reference
  // stays valid because t_ is never modified after construction.
  const Token& Next() {
    const Token& t = t_[pos_];
    if (pos_ + 1 < t_.size()) ++pos_;
    return t;
  }
  // Builds the "found ..." part of error messages. A string token shows its decoded text;
  // identifiers and punctuation are quoted.
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "end of file";
      case Tok::String: return "string \"" + t.text + "\"";
      case Tok::Number: return "number " + t.text;
      default: return "'" + t.text + "'";
    }
  }
  [[noreturn]] void Fail(const Token& at, const std::string& what) const { throw Error(at.where, what); }
  // The token is uppercased before comparison, so "begin" and "Begin" both match BEGIN. Braces are
  // accepted as synonyms for BEGIN and END in the next helpers.
  bool IsWord(const Token& t, const char* word) const { return t.kind == Tok::Ident && Upper(t.text) == word; }
  bool IsPunct(const Token& t, const char* p) const { return t.kind == Tok::Punct && t.text == p; }
  bool IsBegin(const Token& t) const { return IsWord(t, "BEGIN") || IsPunct(t, "{"); }
  bool IsEnd(const Token& t) const { return IsWord(t, "END") || IsPunct(t, "}"); }
  void ExpectBegin(const char* what) {
    if (!IsBegin(Peek())) Fail(Peek(), std::string("expected BEGIN after ") + what + ", found " + Describe(Peek()));
    Next();
  }
  // Commas are optional where SkipComma is used (between raw data items and after a string id) and
  // required where ExpectComma is used.
  void SkipComma() {
    if (IsPunct(Peek(), ",")) Next();
  }
  void ExpectComma(const char* after) {
    if (!IsPunct(Peek(), ",")) Fail(Peek(), std::string("expected ',' after ") + after + ", found " + Describe(Peek()));
    Next();
  }
  // Identifiers are excluded, so in a name position an identifier becomes a named id instead of
  // being evaluated as an expression.
  bool StartsExpr(const Token& t) const {
    return t.kind == Tok::Number || IsPunct(t, "(") || IsPunct(t, "-") || IsPunct(t, "~") || IsWord(t, "NOT");
  }
  // Adjacent literals concatenate, so "Hello, " "world" yields one string.
  std::string TakeString(const char* what) {
    if (Peek().kind != Tok::String) Fail(Peek(), std::string("expected ") + what + " in quotes, found " + Describe(Peek()));
    std::string s = Next().text;
    while (Peek().kind == Tok::String) s += Next().text;  // adjacent literals join
    return s;
  }

  // --- expressions: + - | & left to right; NOT x clears the bits of x ---
  long long Primary() {
    // Parses one operand: a number, a parenthesized expression, or unary - or ~ applied to another
    // operand. ~ masks to 32 bits, so ~0 gives 0xFFFFFFFF rather than -1. Unary minus keeps the
    // sign, and Dword later accepts negatives down to -0x80000000.
    const Token& t = Peek();
    if (t.kind == Tok::Number) return Next().value;
    if (IsPunct(t, "(")) {
      Next();
      long long v = Expr();
      if (!IsPunct(Peek(), ")")) Fail(Peek(), "expected ')', found " + Describe(Peek()));
      Next();
      return v;
    }
    if (IsPunct(t, "-")) {
      Next();
      return -Primary();
    }
    if (IsPunct(t, "~")) {
      Next();
      return ~Primary() & 0xFFFFFFFFLL;
    }
    // An identifier still present at this point was not replaced by a value, so it is reported as
    // undefined rather than as a syntax error.
    if (t.kind == Tok::Ident) Fail(t, "undefined symbol '" + t.text + "'");
    Fail(t, "expected a number, found " + Describe(t));
  }
  // All binary operators have equal precedence and apply left to right, so 1 + 2 | 4 gives 7 and 2
  // | 1 & 1 gives 1. Only parentheses group.
  long long Expr() {
    long long v;
    if (IsWord(Peek(), "NOT")) {
      Next();
      v = 0 & ~Primary();
    } else {
      v = Primary();
    }
    for (;;) {
      const Token& op = Peek();
      if (IsPunct(op, "|")) {
        Next();
        // "| NOT x" clears the bits of x from the value built so far. For example, 0x30 | NOT 0x10
        // gives 0x20, which lets a style drop a bit that another constant set.
        if (IsWord(Peek(), "NOT")) {
          Next();
          v &= ~Primary();
        } else {
          v |= Primary();
        }
      } else if (IsPunct(op, "&")) {
        Next();
        v &= Primary();
      } else if (IsPunct(op, "+")) {
        Next();
        v += Primary();
      } else if (IsPunct(op, "-")) {
        Next();
        v -= Primary();
      } else {
        return v;
      }
    }
  }
  // Accepts any result from -0x80000000 to 0xFFFFFFFF and returns its low 32 bits, so -1 becomes
  // 0xFFFFFFFF. The first check gives an identifier a clearer "undefined symbol" message before
  // parsing starts.
  std::uint32_t Dword(const char* what) {
    const Token& at = Peek();
    if (!StartsExpr(at)) {
      if (at.kind == Tok::Ident) Fail(at, "undefined symbol '" + at.text + "'");
      Fail(at, std::string("expected ") + what + ", found " + Describe(at));
    }
    long long v = Expr();
    if (v < -0x80000000LL || v > 0xFFFFFFFFLL) Fail(at, std::string(what) + " out of range");
    return static_cast<std::uint32_t>(v);
  }
  // The value must fit either unsigned in 0..0xFFFF or signed in -0x8000..-1, and only the low 16
  // bits are kept. So -1 gives 0xFFFF, 0x10000 fails, and 0xFFFF8000 (read as -32768) passes as
  // 0x8000.
  unsigned Word(const char* what) {
    const Token& at = Peek();
    std::uint32_t v = Dword(what);
    long long sv = static_cast<std::int32_t>(v);
    if (!(v <= 0xFFFF || (sv < 0 && sv >= -0x8000))) Fail(at, std::string(what) + " does not fit in 16 bits");
    return v & 0xFFFF;
  }
  // The 32-bit value is read as signed before the range test, so 0xFFFFFFFF is accepted as -1
  // while 40000 fails.
  int Coord(const char* what) {
    const Token& at = Peek();
    long long v = static_cast<std::int32_t>(Dword(what));
    if (v < -32768 || v > 32767) Fail(at, std::string(what) + " out of range");
    return static_cast<int>(v);
  }

  // --- statements ---
  void Statement() {
    // A statement is LANGUAGE, which changes the language for later resources, or STRINGTABLE, or
    // a resource: a name, a type word and a body. The resource takes language_ as it stands when
    // the statement is parsed.
    const Token& first = Peek();
    if (IsWord(first, "LANGUAGE")) {
      Next();
      language_ = Language();
      return;
    }
    if (IsWord(first, "STRINGTABLE")) {
      Next();
      StringTable();
      return;
    }
    Resource res;
    res.where = first.where;
    res.language = language_;
    res.name = Name("resource name");
    const Token& type = Peek();
    if (type.kind == Tok::End) Fail(type, "resource type missing after the name");
    std::string word = type.kind == Tok::Ident ? Upper(type.text) : std::string();
    if (word == "DIALOG") Fail(type, "DIALOG templates are not supported; use DIALOGEX");
    if (word == "DIALOGEX") {
      Next();
      Dialog(res);
    } else if (word == "ICON") {
      Next();
      Icon(res);
    } else if (word == "BITMAP") {
      Next();
      Bitmap(res);
    } else if (word == "VERSIONINFO") {
      Next();
      Version(res);
    } else if (word == "DLGINIT") {
      Next();
      // DLGINIT data is stored under ordinal type 240, but only after CheckDlgInit confirms that
      // the raw bytes form a correctly terminated entry list.
      res.type = Ordinal(240);
      MemoryOptions();
      res.data = RawData("DLGINIT");
      CheckDlgInit(res);
      Add(res);
    } else {
      // RCDATA maps to type 10, a number is used directly as an ordinal type, and any other
      // identifier or string becomes an uppercased named type. Keywords are refused, so a missing
      // type such as "1 BEGIN" is reported instead of creating a type named BEGIN.
      if (word == "RCDATA") {
        Next();
        res.type = Ordinal(10);
      } else if (type.kind == Tok::Number) {
        res.type = Ordinal(Word("resource type"));
      } else if (type.kind == Tok::Ident || type.kind == Tok::String) {
        if (type.kind == Tok::Ident && IsKeyword(word)) Fail(type, "expected a resource type, found " + Describe(type));
        res.type.is_name = true;
        res.type.name = ToUtf16(Upper(Next().text), type.where);
        if (res.type.name.empty()) Fail(type, "empty resource type name");
      } else {
        Fail(type, "expected a resource type, found " + Describe(type));
      }
      MemoryOptions();
      // The body is either a quoted file whose bytes are copied unchanged or a BEGIN...END list of
      // values.
      if (Peek().kind == Tok::String) {
        res.data = FileData(TakeString("file name"), res.where);
      } else if (IsBegin(Peek())) {
        res.data = RawData("raw data");
      } else {
        Fail(Peek(), "expected a file name or BEGIN, found " + Describe(Peek()));
      }
      Add(res);
    }
  }

  // Words that start clauses inside statements, so they cannot serve as a resource name or type.
  static bool IsKeyword(const std::string& w) {
    static const char* kWords[] = {"BEGIN", "END", "CONTROL", "CAPTION", "STYLE", "EXSTYLE", "FONT",
                                   "BLOCK", "VALUE", "NOT", "MENU", "CLASS"};
    for (const char* k : kWords)
      if (w == k) return true;
    return false;
  }

  // Packs the result as primary | sub << 10. LANG_ENGLISH (0x09) with SUBLANG_ENGLISH_US (0x01)
  // gives 0x409. The 10-bit and 6-bit limits keep the fields from overlapping.
  unsigned Language() {
    unsigned primary = Word("primary language");
    ExpectComma("the primary language");
    unsigned sub = Word("sublanguage");
    if (primary > 0x3FF || sub > 0x3F) Fail(Peek(), "language out of range");
    return primary | (sub << 10);
  }

  // Numbers and expressions become ordinals. Identifiers and strings become uppercased names, so
  // "main" and MAIN name the same resource.
  ResId Name(const char* what) {
    const Token& t = Peek();
    if (StartsExpr(t)) return Ordinal(Word(what));
    if (t.kind == Tok::Ident || t.kind == Tok::String) {
      if (t.kind == Tok::Ident && (IsKeyword(Upper(t.text)) || Upper(t.text) == "LANGUAGE"))
        Fail(t, std::string("expected ") + what + ", found " + Describe(t));
      ResId id;
      id.is_name = true;
      id.name = ToUtf16(Upper(Next().text), t.where);
      if (id.name.empty()) Fail(t, std::string("empty ") + what);
      return id;
    }
    Fail(t, std::string("expected ") + what + ", found " + Describe(t));
  }

  // Any number of memory options, in any order, are consumed and ignored; they never change
  // res.flags.
  void MemoryOptions() {
    static const char* kOptions[] = {"MOVEABLE", "FIXED", "PURE", "IMPURE", "PRELOAD", "LOADONCALL", "DISCARDABLE"};
    for (;;) {
      bool found = false;
      for (const char* o : kOptions)
        if (IsWord(Peek(), o)) found = true;
      if (!found) return;
      Next();
    }
  }

  // Two resources clash only when type, name and language all match. The scan covers every earlier
  // entry, including icon images and string blocks. res is moved from afterwards, so callers must
  // not use it again.
  void Add(Resource& res) {
    for (const auto& r : out_)
      if (r.type == res.type && r.name == res.name && r.language == res.language)
        throw Error(res.where, "duplicate resource (same type, name and language)");
    out_.push_back(std::move(res));
  }

  // The path is resolved through the preprocessor's search folders and recorded for the dependency
  // output before the read, so a file that fails to read is still listed. A read error is rethrown
  // with the script's location.
  Bytes FileData(const std::string& name, const Location& where) {
    std::string path = pp_.Resolve(name, where);
    pp_.NoteFile(path);
    std::string content;
    try {
      content = ReadFile(path);
    } catch (const Error&) {
      throw Error(where, "cannot read '" + name + "'");
    }
    return Bytes(content.begin(), content.end());
  }

  // Numbers become WORDs (DWORDs with an L suffix); strings their ASCII bytes.
  Bytes RawData(const char* what) {
    // BEGIN is required. Strings are appended without a terminator, so "ab" adds exactly two
    // bytes; a trailing zero has to be written as a value, which then takes two bytes.
    ExpectBegin(what);
    Bytes data;
    while (!IsEnd(Peek())) {
      const Token& t = Peek();
      if (t.kind == Tok::End) Fail(t, std::string("missing END of ") + what);
      if (t.kind == Tok::String) {
        for (char c : t.text)
          if (static_cast<unsigned char>(c) >= 0x80) Fail(t, "only ASCII text is allowed in raw data");
        data.insert(data.end(), t.text.begin(), t.text.end());
        Next();
      } else {
        // The L suffix is seen only when the expression starts with a suffixed literal. So 5L | 2
        // is stored as a DWORD, but (5L) is stored as a WORD.
        bool is_long = t.kind == Tok::Number && t.long_suffix;
        const Token& at = t;
        std::uint32_t v = Dword("a value");
        if (is_long) {
          Put32(data, v);
        } else {
          long long sv = static_cast<std::int32_t>(v);
          // Uses the same 16-bit rule as Word: 0..0xFFFF or -0x8000..-1.
          if (!(v <= 0xFFFF || (sv < 0 && sv >= -0x8000))) Fail(at, "value does not fit in 16 bits (add L for 32 bits)");
          Put16(data, v & 0xFFFF);
        }
      }
      SkipComma();
    }
    // Consumes the END.
    Next();
    return data;
  }

  // Entries: control id, message, length (32 bits), data; a zero WORD ends.
  void CheckDlgInit(const Resource& res) {
    // For example, id 100, a message, a length of 2L and two data bytes take 2 + 2 + 4 + 2 = 10
    // bytes. The zero id at offset 10 must then end the data exactly at 12 bytes.
    const Bytes& d = res.data;
    size_t at = 0;
    for (;;) {
      if (at + 2 > d.size()) throw Error(res.where, "DLGINIT data does not end with a zero control id");
      unsigned id = d[at] | (d[at + 1] << 8);
      if (id == 0) {
        if (at + 2 != d.size()) throw Error(res.where, "DLGINIT data continues after its terminating zero");
        return;
      }
      // The header is 8 bytes: the id, a message WORD that is not checked, and the length DWORD.
      if (at + 8 > d.size()) throw Error(res.where, "DLGINIT entry header is truncated");
      std::uint32_t length = d[at + 4] | (d[at + 5] << 8) | (d[at + 6] << 16) | (static_cast<std::uint32_t>(d[at + 7]) << 24);
      if (at + 8 + length > d.size())
        throw Error(res.where, "DLGINIT entry for control " + std::to_string(id) + " declares " + std::to_string(length) +
                                   " bytes but holds " + std::to_string(d.size() - at - 8));
      at += 8 + length;
    }
  }

  // Stored as ordinal type 2 with the 14-byte BITMAPFILEHEADER dropped, so the data starts at the
  // info header. Files shorter than 14 bytes plus a 40-byte header, or not starting with "BM", are
  // refused.
  void Bitmap(Resource& res) {
    res.type = Ordinal(2);
    MemoryOptions();
    std::string name = TakeString("bitmap file name");
    Bytes file = FileData(name, res.where);
    if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M')
      throw Error(res.where, "'" + name + "' is not a BMP file");
    res.data.assign(file.begin() + 14, file.end());
    Add(res);
  }

  // Splits an .ico file into one type-3 resource per image, plus this type-14 group directory that
  // points at the images by resource id.
  void Icon(Resource& res) {
    res.type = Ordinal(14);
    res.flags = kMoveable | kPure | kDiscardable;
    MemoryOptions();
    std::string name = TakeString("icon file name");
    Bytes raw = FileData(name, res.where);
    std::string f(raw.begin(), raw.end());
    auto bad = [&](const std::string& why) { throw Error(res.where, "'" + name + "' is not a usable icon file: " + why); };
    // The ICONDIR header is 6 bytes with reserved 0 and type 1, followed by one 16-byte entry per
    // image.
    if (f.size() < 6 || Get16(f, 0) != 0 || Get16(f, 2) != 1) bad("no icon directory");
    unsigned count = Get16(f, 4);
    if (count == 0) bad("no images");
    if (f.size() < 6 + 16 * static_cast<size_t>(count)) bad("directory truncated");
    Bytes group;
    Put16(group, 0);
    Put16(group, 1);
    Put16(group, count);
    for (unsigned i = 0; i < count; ++i) {
      size_t e = 6 + 16 * static_cast<size_t>(i);
      std::uint32_t size = Get32(f, e + 8), offset = Get32(f, e + 12);
      // Tests offset against the file size first and then size against the remaining bytes, so
      // offset + size cannot wrap around. An image under 40 bytes cannot hold a BITMAPINFOHEADER.
      if (offset > f.size() || size > f.size() - offset || size < 40) bad("image " + std::to_string(i + 1) + " out of bounds");
      unsigned planes = Get16(f, e + 4), bits = Get16(f, e + 6);
      // Images that start with the PNG signature keep planes and bit count from the directory
      // entry. Other images take them from their own BITMAPINFOHEADER at offsets 12 and 14, once
      // its size field shows at least 40.
      if (f.compare(offset, 4, "\x89PNG") != 0) {
        if (Get32(f, offset) < 40) bad("image " + std::to_string(i + 1) + " has no BITMAPINFOHEADER");
        planes = Get16(f, offset + 12);
        bits = Get16(f, offset + 14);
      }
      Resource image;
      image.type = Ordinal(3);
      // Image ids keep counting across every ICON in the script. Two icons of three images each
      // use ids 1–3 and 4–6.
      image.name = Ordinal(++icon_images_);
      image.language = res.language;
      image.flags = kMoveable | kDiscardable;
      image.where = res.where;
      image.data.assign(f.begin() + offset, f.begin() + offset + size);
      Add(image);
      // Each group entry is 14 bytes: width, height and colour count copied from the file entry, a
      // zero reserved byte, planes, bit count, byte size, and the image's resource id in place of
      // the file offset.
      Put8(group, static_cast<std::uint8_t>(f[e]));
      Put8(group, static_cast<std::uint8_t>(f[e + 1]));
      Put8(group, static_cast<std::uint8_t>(f[e + 2]));
      Put8(group, 0);
      Put16(group, planes);
      Put16(group, bits);
      Put32(group, size);
      Put16(group, icon_images_);
    }
    res.data = group;
    Add(res);
  }

  // A name-or-ordinal field of a dialog template. Empty text with ordinal false is written as a
  // single zero WORD, meaning none.
  struct SzOrd {
    bool ordinal = false;
    unsigned value = 0;
    std::u16string text;
  };
  // An ordinal takes 4 bytes, 0xFFFF followed by the value; text takes its UTF-16 units plus a
  // terminator.
  static void PutSzOrd(Bytes& b, const SzOrd& s) {
    if (s.ordinal) {
      Put16(b, 0xFFFF);
      Put16(b, s.value);
    } else {
      PutText(b, s.text);
    }
  }

  // Builds a DIALOGEX template. The rectangle comes first, then clauses in any order until BEGIN,
  // then CONTROL lines until END.
  void Dialog(Resource& res) {
    res.type = Ordinal(5);
    res.flags = kMoveable | kPure | kDiscardable;
    MemoryOptions();
    int x = Coord("x");
    ExpectComma("x");
    int y = Coord("y");
    ExpectComma("y");
    int cx = Coord("width");
    ExpectComma("width");
    int cy = Coord("height");
    // An optional help id follows the height.
    std::uint32_t help = 0;
    if (IsPunct(Peek(), ",")) {
      Next();
      help = Dword("help id");
    }
    std::uint32_t style = 0, ex_style = 0;
    bool has_style = false, has_font = false;
    std::u16string caption;
    SzOrd menu, window_class;
    // Defaults used when FONT gives only the size and face: weight 0, not italic, character set 1.
    unsigned point = 0, weight = 0, italic = 0, charset = 1;
    std::u16string face;
    Location font_at;
    while (!IsBegin(Peek())) {
      const Token& opt = Peek();
      if (IsWord(opt, "STYLE")) {
        Next();
        style = Dword("style");
        has_style = true;
      } else if (IsWord(opt, "EXSTYLE")) {
        Next();
        ex_style = Dword("extended style");
      } else if (IsWord(opt, "CAPTION")) {
        Next();
        caption = ToUtf16(TakeString("caption"), opt.where);
      } else if (IsWord(opt, "FONT")) {
        Next();
        font_at = opt.where;
        has_font = true;
        point = Word("point size");
        ExpectComma("the point size");
        face = ToUtf16(TakeString("typeface"), opt.where);
        if (IsPunct(Peek(), ",")) {
          Next();
          weight = Word("weight");
          ExpectComma("the weight");
          italic = Word("italic flag");
          ExpectComma("the italic flag");
          charset = Word("character set");
          // The italic flag and the character set are each written as a single byte.
          if (italic > 255 || charset > 255) Fail(opt, "italic flag and character set must fit in a byte");
        }
      } else if (IsWord(opt, "MENU")) {
        Next();
        menu = DialogName();
      } else if (IsWord(opt, "CLASS")) {
        Next();
        window_class = DialogName();
      } else if (IsWord(opt, "LANGUAGE")) {
        Next();
        res.language = Language();
      } else if (IsWord(opt, "CHARACTERISTICS") || IsWord(opt, "VERSION")) {
        Next();
        Dword("value");
      } else {
        Fail(opt, "unknown dialog option " + Describe(opt));
      }
    }
    // Styles are used exactly as written, so a missing STYLE is an error rather than a default.
    if (!has_style) Fail(Peek(), "dialog has no STYLE");
    // FONT and DS_SETFONT must appear together, because the font fields are written only when
    // has_font is set.
    if (has_font && !(style & kDsSetFont)) throw Error(font_at, "FONT needs DS_SETFONT in the dialog STYLE");
    if (!has_font && (style & kDsSetFont)) Fail(Peek(), "DS_SETFONT in the dialog STYLE needs a FONT line");
    Next();  // BEGIN

    Bytes items;
    unsigned count = 0;
    // Items go into a separate buffer because the item count in the header is known only after all
    // CONTROL lines are read.
    while (!IsEnd(Peek())) {
      const Token& c = Peek();
      if (c.kind == Tok::End) Fail(c, "missing END of the dialog");
      if (!IsWord(c, "CONTROL")) Fail(c, "expected CONTROL or END in the dialog, found " + Describe(c));
      Next();
      SzOrd text;
      if (Peek().kind == Tok::String) {
        text.text = ToUtf16(TakeString("control text"), c.where);
      } else {
        text.ordinal = true;
        // Non-string text is stored as an ordinal, such as the resource id of an image the control
        // shows.
        text.value = Word("control text or resource id");
      }
      ExpectComma("the control text");
      std::uint32_t id = Dword("control id");
      ExpectComma("the control id");
      SzOrd cls;
      std::string cls_name = TakeString("control class");
      // Predefined class names, matched case-insensitively, are stored as ordinals (button becomes
      // 0x80). Any other name is kept as a UTF-16 string in its original case.
      static const std::pair<const char*, unsigned> kClasses[] = {
          {"button", 0x80}, {"edit", 0x81}, {"static", 0x82}, {"listbox", 0x83}, {"scrollbar", 0x84}, {"combobox", 0x85}};
      cls.text = ToUtf16(cls_name, c.where);
      for (const auto& k : kClasses)
        if (Lower(cls_name) == k.first) {
          cls.ordinal = true;
          cls.value = k.second;
        }
      if (cls_name.empty()) Fail(c, "empty control class");
      ExpectComma("the control class");
      std::uint32_t cstyle = Dword("control style");
      ExpectComma("the control style");
      int ix = Coord("x");
      ExpectComma("x");
      int iy = Coord("y");
      ExpectComma("y");
      int icx = Coord("width");
      ExpectComma("width");
      int icy = Coord("height");
      std::uint32_t iex = 0, ihelp = 0;
      if (IsPunct(Peek(), ",")) {
        Next();
        iex = Dword("extended style");
        if (IsPunct(Peek(), ",")) {
          Next();
          ihelp = Dword("help id");
        }
      }
      // Each item starts on a DWORD boundary. Its fields are help id, extended style, style, four
      // coordinates, a 32-bit id, class, text and creation-data size.
      Align4(items);
      Put32(items, ihelp);
      Put32(items, iex);
      Put32(items, cstyle);
      // Coordinates are written as the low 16 bits of the signed value, so -1 becomes 0xFFFF.
      Put16(items, ix & 0xFFFF);
      Put16(items, iy & 0xFFFF);
      Put16(items, icx & 0xFFFF);
      Put16(items, icy & 0xFFFF);
      Put32(items, id);
      PutSzOrd(items, cls);
      PutSzOrd(items, text);
      Put16(items, 0);  // no creation data
      ++count;
    }
    Next();  // END

    Bytes& d = res.data;
    // The header opens with version 1 and signature 0xFFFF, which marks the extended template
    // format.
    Put16(d, 1);
    Put16(d, 0xFFFF);
    Put32(d, help);
    Put32(d, ex_style);
    Put32(d, style);
    Put16(d, count);
    Put16(d, x & 0xFFFF);
    Put16(d, y & 0xFFFF);
    Put16(d, cx & 0xFFFF);
    Put16(d, cy & 0xFFFF);
    PutSzOrd(d, menu);
    PutSzOrd(d, window_class);
    PutText(d, caption);
    // The font fields are present only with has_font, matching the DS_SETFONT check above.
    if (has_font) {
      Put16(d, point);
      Put16(d, weight);
      Put8(d, italic);
      Put8(d, charset);
      PutText(d, face);
    }
    // Items are aligned within their own buffer, which starts on a DWORD
    // boundary of the resource data.
    Align4(d);
    d.insert(d.end(), items.begin(), items.end());
    Add(res);
  }

  // Unlike Name, this keeps the original case and does no keyword check. Anything other than a
  // string or identifier is evaluated as an ordinal.
  SzOrd DialogName() {
    SzOrd s;
    const Token& t = Peek();
    if (t.kind == Tok::String || t.kind == Tok::Ident) {
      s.text = ToUtf16(Next().text, t.where);
    } else {
      s.ordinal = true;
      s.value = Word("menu or class id");
    }
    return s;
  }

  // A LANGUAGE clause here applies only to this table and leaves language_ unchanged. Tables with
  // the same language merge into one, and a repeated id fails even across tables.
  void StringTable() {
    MemoryOptions();
    unsigned lang = language_;
    if (IsWord(Peek(), "LANGUAGE")) {
      Next();
      lang = Language();
    }
    ExpectBegin("STRINGTABLE");
    while (!IsEnd(Peek())) {
      const Token& t = Peek();
      if (t.kind == Tok::End) Fail(t, "missing END of STRINGTABLE");
      unsigned id = Word("string id");
      SkipComma();
      std::u16string text = ToUtf16(TakeString("string text"), t.where);
      // Each string's length is written as one WORD.
      if (text.size() > 0xFFFF) Fail(t, "string too long");
      auto& table = strings_[lang];
      if (table.count(id)) Fail(t, "duplicate string id " + std::to_string(id));
      // The stored location later becomes the block's location in duplicate-resource errors.
      table[id] = {text, t.where};
    }
    Next();
  }

  // Ids are grouped sixteen to a block: the block is id / 16 + 1 and the slot is id % 16, so id 17
  // goes to block 2, slot 1. A block holds all 16 slots, each a length WORD followed by UTF-16
  // text with no terminator; an unused slot is just a zero length.
  void EmitStrings() {
    for (const auto& [lang, table] : strings_) {
      std::map<unsigned, std::vector<const std::pair<const unsigned, std::pair<std::u16string, Location>>*>> blocks;
      for (const auto& entry : table) blocks[entry.first / 16 + 1].push_back(&entry);
      for (const auto& [block, entries] : blocks) {
        Resource res;
        res.type = Ordinal(6);
        res.name = Ordinal(block);
        res.language = lang;
        res.flags = kMoveable | kPure | kDiscardable;
        // The map keeps ids sorted, so the front entry is the block's lowest id.
        res.where = entries.front()->second.second;
        std::u16string slot[16];
        for (const auto* e : entries) slot[e->first % 16] = e->second.first;
        for (const auto& s : slot) {
          Put16(res.data, static_cast<unsigned>(s.size()));
          for (char16_t c : s) Put16(res.data, c);
        }
        Add(res);
      }
    }
  }

  // --- version block ---
  struct Node {
    // key is the entry's name. type is 1 for text and 0 for binary. value_length counts characters
    // for text and bytes for binary.
    std::u16string key;
    unsigned type = 1;
    unsigned value_length = 0;
    Bytes value;
    std::vector<Node> children;
  };
  // Writes the length placeholder, value length, type, key, padding and value, then each child
  // aligned to a DWORD. The length is patched last to cover everything from start to the end of
  // the last child, including padding between children.
  static void Serialize(Bytes& b, const Node& n) {
    Align4(b);
    size_t start = b.size();
    Put16(b, 0);
    Put16(b, n.value_length);
    Put16(b, n.type);
    PutText(b, n.key);
    Align4(b);
    b.insert(b.end(), n.value.begin(), n.value.end());
    for (const auto& c : n.children) Serialize(b, c);
    Patch16(b, start, static_cast<unsigned>(b.size() - start));
  }

  // Reads up to four comma-separated WORDs; missing parts stay zero. So 1,2 gives ms 0x00010002
  // and ls 0.
  void VersionFields(std::uint32_t& ms, std::uint32_t& ls) {
    unsigned v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      v[i] = Word("version part");
      if (i < 3 && !IsPunct(Peek(), ",")) break;
      if (i < 3) Next();
    }
    ms = (v[0] << 16) | v[1];
    ls = (v[2] << 16) | v[3];
  }

  // The fixed fields may appear in any order before BEGIN, and any field not given stays zero.
  void Version(Resource& res) {
    res.type = Ordinal(16);
    MemoryOptions();
    std::uint32_t fv_ms = 0, fv_ls = 0, pv_ms = 0, pv_ls = 0, mask = 0, flags = 0, os = 0, type = 0, sub = 0;
    while (!IsBegin(Peek())) {
      const Token& f = Peek();
      std::string w = f.kind == Tok::Ident ? Upper(f.text) : std::string();
      // The token is consumed before dispatch, but a failure still reports at f.
      Next();
      if (w == "FILEVERSION") VersionFields(fv_ms, fv_ls);
      else if (w == "PRODUCTVERSION") VersionFields(pv_ms, pv_ls);
      else if (w == "FILEFLAGSMASK") mask = Dword("flags mask");
      else if (w == "FILEFLAGS") flags = Dword("flags");
      else if (w == "FILEOS") os = Dword("operating system");
      else if (w == "FILETYPE") type = Dword("file type");
      else if (w == "FILESUBTYPE") sub = Dword("file subtype");
      else Fail(f, "unknown VERSIONINFO field " + Describe(f));
    }
    Node root;
    root.key = u"VS_VERSION_INFO";
    root.type = 0;
    // The fixed block is 13 DWORDs, which is 52 bytes: a signature, the structure version, the
    // nine fields read above, and two zero DWORDs.
    root.value_length = 52;
    for (std::uint32_t v : {0xFEEF04BDu, 0x00010000u, fv_ms, fv_ls, pv_ms, pv_ls, mask, flags, os, type, sub, 0u, 0u})
      Put32(root.value, v);
    root.children = VersionBlock();
    Serialize(res.data, root);
    Add(res);
  }

  // Recursive: BLOCK nests further entries, and VALUE takes either text or comma-separated
  // numbers.
  std::vector<Node> VersionBlock() {
    ExpectBegin("VERSIONINFO block");
    std::vector<Node> nodes;
    while (!IsEnd(Peek())) {
      const Token& t = Peek();
      if (t.kind == Tok::End) Fail(t, "missing END of a version block");
      Node n;
      if (IsWord(t, "BLOCK")) {
        Next();
        n.key = ToUtf16(TakeString("block name"), t.where);
        n.type = 1;
        n.children = VersionBlock();
      } else if (IsWord(t, "VALUE")) {
        Next();
        n.key = ToUtf16(TakeString("value name"), t.where);
        ExpectComma("the value name");
        if (Peek().kind == Tok::String) {
          std::u16string text = ToUtf16(TakeString("value"), t.where);
          n.type = 1;
          // The length counts UTF-16 units including the terminator, so "1.0" gives 4.
          n.value_length = static_cast<unsigned>(text.size() + 1);
          PutText(n.value, text);
        } else {
          n.type = 0;
          for (;;) {
            // Numbers without L become WORDs. For example, VALUE "Translation", 0x409, 1200 gives
            // two WORDs and a value_length of 4.
            bool is_long = Peek().kind == Tok::Number && Peek().long_suffix;
            std::uint32_t v = Dword("value");
            if (is_long) Put32(n.value, v);
            else Put16(n.value, v & 0xFFFF);
            if (!IsPunct(Peek(), ",")) break;
            Next();
          }
          n.value_length = static_cast<unsigned>(n.value.size());
        }
      } else {
        Fail(t, "expected BLOCK, VALUE or END, found " + Describe(t));
      }
      nodes.push_back(std::move(n));
    }
    Next();
    return nodes;
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  Preprocessor& pp_;
  // Set by top-level LANGUAGE statements and copied into each later resource; it starts at 0.
  unsigned language_ = 0;
  // The last icon image id assigned; Icon increments it for each image.
  unsigned icon_images_ = 0;
  std::vector<Resource> out_;
  // Maps language to string id to text and location; the sorted inner map drives the block
  // grouping in EmitStrings.
  std::map<unsigned, std::map<unsigned, std::pair<std::u16string, Location>>> strings_;
};

// Header form of an id: a name as terminated UTF-16, or an ordinal as 0xFFFF plus a WORD.
void PutId(Bytes& b, const ResId& id) {
  if (id.is_name) {
    PutText(b, id.name);
  } else {
    Put16(b, 0xFFFF);
    Put16(b, id.id);
  }
}

// Writes the 32-bit .res layout. An empty entry with type and name ordinal 0 comes first, then
// each resource's header and data, each padded to a DWORD.
Bytes Serialize(const std::vector<Resource>& resources) {
  Bytes out;
  auto entry = [&](const ResId& type, const ResId& name, unsigned flags, unsigned language, const Bytes& data) {
    Bytes header;
    Put32(header, static_cast<std::uint32_t>(data.size()));
    Put32(header, 0);  // header size, patched below
    PutId(header, type);
    PutId(header, name);
    Align4(header);
    Put32(header, 0);  // data version
    Put16(header, flags);
    Put16(header, language);
    Put32(header, 0);  // version
    Put32(header, 0);  // characteristics
    // With two ordinal ids the header is 8 + 4 + 4 = 16 bytes, already aligned, plus 16 more, for
    // 32 bytes.
    std::uint32_t size = static_cast<std::uint32_t>(header.size());
    // Patches the header-size field at offset 4, little-endian.
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    Align4(out);
  };
  entry(Ordinal(0), Ordinal(0), 0, 0, {});
  for (const auto& r : resources) entry(r.type, r.name, r.flags, r.language, r.data);
  return out;
}

std::string EscapeDep(const std::string& path) {
  std::string s;
  for (char c : path) {
    if (c == ' ' || c == '#') s += '\\';
    if (c == '$') s += '$';
    s += c;
  }
  return s;
}

// Exits with 2 for bad usage, distinct from 1 for input errors.
int Usage() {
  std::cerr << "usage: rc [-I dir]... [--depfile file] -o output.res input.rc\n";
  return 2;
}

// Both "-I dir" and "-Idir" add include folders. Any other option, or a second input path, prints
// usage.
int Main(int argc, char** argv) {
  std::vector<std::string> includes;
  std::string output, input, depfile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-I" && i + 1 < argc) includes.push_back(argv[++i]);
    else if (a.rfind("-I", 0) == 0 && a.size() > 2) includes.push_back(a.substr(2));
    else if (a == "-o" && i + 1 < argc) output = argv[++i];
    else if (a == "--depfile" && i + 1 < argc) depfile = argv[++i];
    else if (!a.empty() && a[0] == '-') return Usage();
    else if (input.empty()) input = a;
    else return Usage();
  }
  if (input.empty() || output.empty()) return Usage();
  try {
    Preprocessor pp(includes);
    // The built-in constants are defined before Run so the script and its includes can use them.
    for (const auto& [name, value] : kBuiltins) pp.Define(name, value);
    std::vector<Token> tokens = pp.Run(input);
    Compiler compiler(std::move(tokens), pp);
    std::vector<Resource> resources = compiler.Compile();
    Bytes image = Serialize(resources);

    // The image is written to output.tmp and then renamed, so a failed write never leaves a
    // partial .res under the final name.
    std::string temp = output + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
      if (!out) throw Error("cannot write '" + temp + "'");
    }
    if (std::rename(temp.c_str(), output.c_str()) != 0) {
      std::remove(temp.c_str());
      throw Error("cannot write '" + output + "'");
    }
    // Written only after the .res is in place, as one rule: the output followed by every file
    // recorded while reading, each on its own continuation line.
    if (!depfile.empty()) {
      std::ofstream dep(depfile, std::ios::trunc);
      dep << EscapeDep(output) << ":";
      for (const auto& f : pp.FilesRead()) dep << " \\\n  " << EscapeDep(f);
      dep << "\n";
      if (!dep) throw Error("cannot write '" + depfile + "'");
    }
  } catch (const Error& e) {
    // Every rc::Error is printed with an "rc: " prefix, and the exit status is 1.
    std::cerr << "rc: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace rc

int main(int argc, char** argv) { return rc::Main(argc, argv); }
