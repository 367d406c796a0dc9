// Stand-in for the drive module while it is not built: reads the drive table
// named by TAMSEL_DRIVES and sees no other disks. Replaced by tamsel_drives
// as soon as that library exists (see CMakeLists.txt).
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/drives/drives.h"

namespace tamsel::drives {

// Reads the table file named by TAMSEL_DRIVES. An unset or empty variable, or a file that cannot
// be opened, gives no drives. Each line holds a letter and a colon, a type word, and a path that
// runs to the end of the line and may contain blanks; '#' starts a comment. E.g. "g: removable
// /dev/sdb" gives G, DRIVE_REMOVABLE and /dev/sdb. Lines missing a part are skipped.
std::vector<Drive> Enumerate() {
  std::vector<Drive> drives;
  const char* table = std::getenv("TAMSEL_DRIVES");
  if (!table || !*table) return drives;
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || i + 2 > line.size() || line[i + 1] != ':') continue;
    Drive d;
    d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    size_t t = line.find_first_not_of(" \t", i + 2);
    if (t == std::string::npos) continue;
    size_t te = line.find_first_of(" \t", t);
    if (te == std::string::npos) continue;
    std::string type = line.substr(t, te - t);
    // Any other type word gives DRIVE_UNKNOWN.
    d.type = type == "removable" ? DRIVE_REMOVABLE : type == "fixed" ? DRIVE_FIXED : type == "cdrom" ? DRIVE_CDROM
             : type == "remote" ? DRIVE_REMOTE : DRIVE_UNKNOWN;
    size_t p = line.find_first_not_of(" \t", te);
    if (p == std::string::npos) continue;
    d.path = line.substr(p);
    d.from_table = true;
    struct stat st {};
    // A path that cannot be stat'ed keeps the defaults, and a size is known only for regular
    // files.
    if (stat(d.path.c_str(), &st) == 0) {
      d.is_block_device = S_ISBLK(st.st_mode);
      if (S_ISREG(st.st_mode)) d.size_bytes = static_cast<unsigned long long>(st.st_size);
    }
    d.model = d.path;
    d.identity = d.path;
    drives.push_back(d);
  }
  return drives;
}

// Re-reads the table on each call. The letter is matched case-insensitively, and the first
// matching line wins.
std::optional<Drive> Find(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (auto& d : Enumerate())
    if (d.letter == letter) return d;
  return std::nullopt;
}

}  // namespace tamsel::drives
