// Drive tables: "X: TYPE PATH" lines.
#include <cctype>
#include <set>

#include "platform/drives/internal.h"

namespace tamsel::drives {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The match is case-insensitive. Any other word yields DRIVE_UNKNOWN, which ParseDriveTable
// rejects.
UINT TypeFromWord(std::string word) {
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "removable") return DRIVE_REMOVABLE;
  if (word == "fixed") return DRIVE_FIXED;
  if (word == "cdrom") return DRIVE_CDROM;
  if (word == "remote") return DRIVE_REMOTE;
  return DRIVE_UNKNOWN;
}

// Strips a comment and trailing blanks / CR.
std::string Clean(const std::string& raw) {
  // A '#' starts a comment only at the start of the line, after blanks only, or right after a
  // blank. "E: fixed /a#b" therefore stays whole, while "E: fixed /a #b" becomes "E: fixed /a". At
  // i == 0, starts is true, so line[i - 1] is never read.
  std::string line = raw;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '#') continue;
    bool starts = true;
    for (size_t j = 0; j < i; ++j)
      if (!IsBlank(line[j])) starts = false;
    if (starts || IsBlank(line[i - 1])) {
      line.resize(i);
      break;
    }
  }
  while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

// Line numbers count every line from 1, blank ones included. Rejected lines are reported only when
// problems is non-null and are otherwise just skipped. For example, "g: Fixed /dev/sdb" gives
// letter G, DRIVE_FIXED and path "/dev/sdb". The path is the rest of the line, inner blanks kept.
std::vector<Drive> ParseDriveTable(const std::string& text, std::vector<TableProblem>* problems) {
  std::vector<Drive> drives;
  std::set<char> seen;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    auto reject = [&](const char* reason) {
      if (problems) {
        std::string shown = raw;
        if (!shown.empty() && shown.back() == '\r') shown.pop_back();
        problems->push_back({number, shown, reason});
      }
    };

    std::string line = Clean(raw);
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) continue;  // blank or comment

    unsigned char letter = static_cast<unsigned char>(line[i]);
    // The letter must be an ASCII letter followed by a colon and then a blank or the end of the
    // line. "G:fixed /x" is rejected, while "G:" alone passes here and fails later for the missing
    // type.
    if (!std::isalpha(letter) || letter > 0x7F || i + 1 >= line.size() || line[i + 1] != ':' ||
        (i + 2 < line.size() && !IsBlank(line[i + 2]))) {
      reject("a drive letter and a colon must come first");
      continue;
    }
    char upper = static_cast<char>(std::toupper(letter));
    i += 2;
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t word_end = i;
    while (word_end < line.size() && !IsBlank(line[word_end])) ++word_end;
    if (i == word_end) {
      reject("the drive type is missing");
      continue;
    }
    UINT type = TypeFromWord(line.substr(i, word_end - i));
    if (type == DRIVE_UNKNOWN) {
      reject("unknown drive type (removable, fixed, cdrom or remote)");
      continue;
    }
    i = word_end;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) {
      reject("the path is missing");
      continue;
    }
    // The duplicate check comes after all other checks, so a malformed line never claims a letter.
    // Letters are compared upper-cased, so "g:" and "G:" clash.
    if (!seen.insert(upper).second) {
      reject("the drive letter is already used by an earlier line");
      continue;
    }
    Drive d;
    d.letter = upper;
    d.type = type;
    d.path = line.substr(i);
    d.from_table = true;
    d.model = d.path;
    d.identity = d.path;
    drives.push_back(d);
  }
  return drives;
}

}  // namespace tamsel::drives
