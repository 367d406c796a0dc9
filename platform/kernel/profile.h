// Reading initialisation (INI) files: "[section]" lines and "key=value" lines.
// Names are code page 936 and match without regard to ASCII case; blanks
// around names and values are dropped, and a value wholly in single or double
// quotes loses them. Lines starting with ';' are comments; lines before the
// first section belong to none. Of sections or keys that share a name, the
// first is the one read. A file that starts with a UTF-8 or UTF-16LE
// byte order mark is read in that encoding; any other file is code page 936.
// The file is read on every call (nothing is cached); a relative name is
// taken from the current directory.
#pragma once
#include "platform/kernel/wintypes.h"

// The value of key in section, copied into buffer (size bytes, always
// terminated when size > 0); a value that does not fit is cut to size - 1
// bytes. Without the key (or the file) the default is copied instead, less
// its trailing blanks (null: the empty text). Returns the bytes copied,
// without the terminator.
// A null section copies the names of all sections, a null key the names of
// the section's keys: each name terminated, the list ended by one more zero.
// A list that does not fit is cut and ended by two zeros, and the result is
// size - 2.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file_name);

// The value of key in section as a decimal number: leading blanks, then an
// optional '+' or '-', then digits up to the first other character (none: 0).
// The number wraps modulo 2^32, so "-1" gives 0xFFFFFFFF. A missing key, an
// empty value or a missing file gives the default.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name);
