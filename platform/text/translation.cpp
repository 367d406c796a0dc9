/*
 * Prepares gettext for the command-line tools and formats messages into strings. UseTranslations
 * gets the catalogue folder from TranslationsFolder, which reads an environment variable or
 * otherwise the running executable's path from /proc/self/exe. It then binds the domain there with
 * UTF-8 output. Sprintf measures a printf result, then writes it into a std::string.
 */
#include "platform/text/translation.h"

#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamsel {

std::string TranslationsFolder() {
  if (const char* folder = std::getenv("TAMSEL_LOCALEDIR"); folder != nullptr && *folder != '\0') return folder;
  char self[PATH_MAX];
  // readlink writes no terminator, so only the n bytes it returns are used.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "/usr/share/locale";
  std::string bin(self, static_cast<size_t>(n));
  // Cutting after the last slash keeps the folder with its slash: /opt/t/bin/tool becomes
  // /opt/t/bin/, then ../share/locale is appended.
  bin.resize(bin.rfind('/') + 1);
  return bin + "../share/locale";
}

void UseTranslations(const char* domain) {
  std::setlocale(LC_ALL, "");
  const char* language = std::getenv("LANGUAGE");
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (language != nullptr && *language != '\0' && messages != nullptr &&
      (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)) {
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  }
  bindtextdomain(domain, TranslationsFolder().c_str());
  bind_textdomain_codeset(domain, "UTF-8");
  textdomain(domain);
}

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  // An empty result or a format error returns an empty string.
  if (size > 0) {
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(size));
  }
  va_end(again);
  return text;
}

}  // namespace tamsel
