// Internal: text conversion at the wx edge.
#pragma once
#include <wx/string.h>

#include <string>

#include "platform/text/codepage.h"

namespace tamsel::ui {

inline wxString ToWx(const std::string& gbk) { return wxString::FromUTF8(Cp936ToUtf8Lossy(gbk)); }
inline std::string FromWx(const wxString& text) { return Utf8ToCp936Lossy(std::string(text.utf8_str())); }

}  // namespace tamsel::ui
