// Translated messages of the command-line tools (gettext; English is the
// source language). The program itself has its texts in its resources.
#pragma once
#include <libintl.h>

#include <string>

#define _(text) gettext(text)

namespace tamsel {

// Sets the tool up for gettext: the user's locale, the catalogue of domain
// from $TAMSEL_LOCALEDIR or else share/locale beside the executable's folder
// (BIN/../share/locale, in the build tree as in an installation), messages
// in UTF-8. LANGUAGE chooses the language also in the C locale, where
// gettext would ignore it: the program sets it for the tools it runs.
void UseTranslations(const char* domain);

// The catalogue folder UseTranslations chose.
std::string TranslationsFolder();

// printf into a string, for messages whose format is translated.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tamsel
