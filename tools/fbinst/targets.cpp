/*
 * Chooses which disks the tool offers and turns target text into a drive. A listing filters and
 * sorts the drive module's disks, caps them at kMaxListed, prints one line each and writes a
 * tab-separated record per (hdN) to a private state file. A drive letter is resolved by asking the
 * drive module directly. An (hdN) is resolved by reading that file back and finding the same
 * letter and path among the current candidates; it is refused unless every recorded field still
 * matches.
 */
#include "tools/fbinst/targets.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/text/codepage.h"
#include "tools/fbinst/disk.h"

namespace fbinst {
namespace {

using tamsel::drives::Drive;

bool IsRemovable(const Drive& d) { return d.type == DRIVE_REMOVABLE || d.usb || d.removable_flag; }

// The drive's own size wins. Otherwise a regular file gives its length and a block device is asked
// with BLKGETSIZE64; any failure yields 0.
uint64_t SizeOf(const Drive& d) {
  if (d.size_bytes) return d.size_bytes;
  struct stat st {};
  if (stat(d.path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  uint64_t size = 0;
  int fd = open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
    close(fd);
  }
  return size;
}

// The state file holds one record per line with tab-separated fields, so any of these characters
// would split a field or a record.
std::string Clean(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

// What the state file keeps of a listed disk; equal records mean the same
// disk.
struct Record {
  std::string letter, path, identity, size, disk;
  bool operator==(const Record&) const = default;
};

Record RecordOf(const Drive& d) {
  // The size is kept as decimal text, so records compare field by field as strings.
  return {std::string(1, d.letter), Clean(d.path), Clean(d.identity), std::to_string(SizeOf(d)),
          Clean(IdentityOfPath(d.path))};
}

// Produces hd0, then letter, path, identity, size and disk identity, separated by tabs and ending
// in a newline.
std::string StateLine(int index, const Record& r) {
  return "hd" + std::to_string(index) + "\t" + r.letter + "\t" + r.path + "\t" + r.identity + "\t" + r.size + "\t" +
         r.disk + "\n";
}

std::string TypeWord(const Drive& d) {
  // A removable drive is reported as removable even when it is also USB.
  if (d.type == DRIVE_REMOVABLE) return "removable";
  if (d.usb) return "usb";
  return "fixed";
}

int HdIndex(const std::string& text) {
  // Accepts only a single digit, and the letters ignore case: (HD3) gives 3, while (hd10) has six
  // characters and gives -1.
  if (text.size() != 5 || text[0] != '(' || (text[1] | 0x20) != 'h' || (text[2] | 0x20) != 'd' || text[3] < '0' ||
      text[3] > '9' || text[4] != ')')
    return -1;
  return text[3] - '0';
}

// A loop device whose backing file has been deleted or has gone away.
bool LoopFileGone(const Drive& d) {
  struct stat st {};
  if (!d.is_block_device || stat(d.path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || major(st.st_rdev) != LOOP_MAJOR)
    return false;
  // The backing file of loop major:minor is read from sysfs; an unreadable or empty entry counts
  // as gone.
  std::ifstream in("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) +
                   "/loop/backing_file");
  std::string backing;
  if (!std::getline(in, backing) || backing.empty()) return true;
  const std::string deleted = " (deleted)";
  // A deleted backing file shows with this suffix, as in /img/a.bin (deleted).
  if (backing.size() > deleted.size() && backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
    return true;
  return stat(backing.c_str(), &st) != 0;
}

// Removable and fixed disks that may be written, removable and USB ones
// first, each group by letter: not a disk that holds the running system,
// nor a loop device whose file is gone.
std::vector<Drive> CandidateDisks() {
  std::vector<Drive> disks;
  for (auto& d : tamsel::drives::Enumerate())
    if ((d.type == DRIVE_REMOVABLE || d.type == DRIVE_FIXED) && !d.system_disk && !LoopFileGone(d))
      disks.push_back(d);
  std::stable_sort(disks.begin(), disks.end(), [](const Drive& a, const Drive& b) {
    // A removable or USB disk sorts before any other; within a group, lower letters come first.
    if (IsRemovable(a) != IsRemovable(b)) return IsRemovable(a);
    return a.letter < b.letter;
  });
  return disks;
}

bool IsPrivate(const struct stat& st) {
  // The directory must be owned by the effective user with no group or other write bit: mode 0755
  // passes, 0775 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces the state file: a fresh temporary file beside it (mkstemp opens
// with O_EXCL, so no planted link is followed), renamed into place.
void WriteState(const std::string& path, const std::string& text) {
  // The temporary file sits in the target's folder, so rename replaces the state file in one step
  // on the same file system.
  std::string pattern = Folder(path) + "/.fbinst-state.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) throw Failure(Sprintf(_("cannot write the disk state file %s: %s"), path.c_str(), std::strerror(errno)));
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried. A write of zero bytes counts as failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  int err = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(name.data());
    throw Failure(Sprintf(_("cannot write the disk state file %s: %s"), path.c_str(), std::strerror(err)));
  }
}

bool ReadState(const std::string& path, std::string& text) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  // Returns true only when the loop stopped at end of file; after a read error it returns false,
  // and text may hold part of the file.
  return n == 0;
}

std::vector<std::string> Split(const std::string& line, char sep) {
  // Keeps empty fields and always returns at least one: two tabs between a and b give three
  // fields. The empty text after a final newline gives one empty field, so f[0] in Resolve always
  // exists.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = line.find(sep, start);
    fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Why the drive table has no usable line for a letter, when it has a
// malformed one.
std::string TableNote(char letter) {
  // The drive table path comes from TAMSEL_DRIVES; with no variable set or an unreadable file,
  // there is no note.
  const char* table = std::getenv("TAMSEL_DRIVES");
  if (!table || !*table) return {};
  int fd = open(table, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  std::vector<tamsel::drives::TableProblem> problems;
  tamsel::drives::ParseDriveTable(text, &problems);
  for (const auto& p : problems) {
    // The first problem whose text, after leading blanks, starts with this letter and a colon
    // explains the missing drive.
    size_t i = p.text.find_first_not_of(" \t");
    if (i != std::string::npos && i + 1 < p.text.size() && p.text[i + 1] == ':' &&
        std::toupper(static_cast<unsigned char>(p.text[i])) == letter)
      return Sprintf(_(" (line %d of the drive table is ignored: %s)"), static_cast<int>(p.line), p.reason.c_str());
  }
  return {};
}

}  // namespace

std::string ToCp936(const std::string& utf8) {
  std::string out;
  // Converts the whole text at once when it can; only on failure does the loop below go character
  // by character.
  if (tamsel::Utf8ToCp936(utf8, out)) return out;
  out.clear();
  for (size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    // Sequence length from the lead byte: 1 for ASCII, 2 to 4 for a valid lead, and 0 for a
    // continuation or invalid byte.
    size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    size_t have = 1;
    while (len && have < len && i + have < utf8.size() && (static_cast<unsigned char>(utf8[i + have]) & 0xC0) == 0x80)
      ++have;
    std::string piece;
    if (len && have == len && tamsel::Utf8ToCp936(std::string_view(utf8).substr(i, len), piece))
      out += piece;
    else
      out += '?';  // unmappable, cut short or a stray byte
    // Skips only the bytes it has read, so a cut-short sequence E4 B8 followed by A yields ? and
    // then A.
    i += have;
  }
  return out;
}

void EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw Failure(Sprintf(_("cannot create the folder %s: %s"), path.c_str(), std::strerror(errno)));
  struct stat st {};
  // Uses lstat so that a symbolic link is seen as a link, not as the folder it points to.
  if (lstat(path.c_str(), &st) != 0)
    throw Failure(Sprintf(_("cannot use the folder %s: %s"), path.c_str(), std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) throw Failure(Sprintf(_("refusing the folder %s: it is a symbolic link"), path.c_str()));
  if (!S_ISDIR(st.st_mode)) throw Failure(Sprintf(_("refusing the folder %s: it is not a folder"), path.c_str()));
  if (st.st_uid != geteuid())
    throw Failure(Sprintf(_("refusing the folder %s: it belongs to user %u"), path.c_str(), static_cast<unsigned>(st.st_uid)));
  if (st.st_mode & 022) throw Failure(Sprintf(_("refusing the folder %s: others may write to it"), path.c_str()));
}

std::string StateFilePath() {
  // Order of choice: the TAMSEL_FBINST_STATE override, then a private XDG_RUNTIME_DIR, then
  // /run/tamsel for root, then a per-user folder under TMPDIR or /tmp, such as
  // /tmp/tamsel-fbinst-1000/disks for user 1000.
  if (const char* p = std::getenv("TAMSEL_FBINST_STATE"); p && *p) return p;
  struct stat st {};
  if (const char* p = std::getenv("XDG_RUNTIME_DIR"); p && *p && lstat(p, &st) == 0 && IsPrivate(st))
    return std::string(p) + "/tamsel-fbinst-disks";
  if (geteuid() == 0) {
    // The mkdir result is ignored; lstat and IsPrivate decide whether the folder can be used.
    mkdir("/run/tamsel", 0755);
    if (lstat("/run/tamsel", &st) == 0 && IsPrivate(st)) return "/run/tamsel/fbinst-disks";
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamsel-fbinst-" + std::to_string(geteuid());
  EnsurePrivateFolder(folder);
  return folder + "/disks";
}

std::vector<Drive> ToolDisks(size_t* left_out) {
  auto disks = CandidateDisks();
  // With 13 candidates, left_out is 3 and the first ten are kept.
  if (left_out) *left_out = disks.size() > kMaxListed ? disks.size() - kMaxListed : 0;
  if (disks.size() > kMaxListed) disks.resize(kMaxListed);
  return disks;
}

std::vector<std::string> ListDisks() {
  std::string path = StateFilePath();
  size_t left_out = 0;
  auto disks = ToolDisks(&left_out);
  std::vector<std::string> lines;
  std::string state;
  for (size_t i = 0; i < disks.size(); ++i) {
    const Drive& d = disks[i];
    Record r = RecordOf(d);
    char head[64];
    // The size shown is whole MiB taken from the recorded text, so the listing and the state file
    // agree.
    std::snprintf(head, sizeof head, "(hd%zu): %lluMB ", i, std::strtoull(r.size.c_str(), nullptr, 10) / (1024 * 1024));
    lines.push_back(head + ToCp936(TypeWord(d) + " " + Clean(d.model.empty() ? d.path : d.model)));
    state += StateLine(static_cast<int>(i), r);
  }
  // The state is rewritten on every listing, even an empty one, so older (hdN) numbers stop
  // resolving.
  WriteState(path, state);
  if (left_out)
    std::fprintf(stderr, "fbinst: %zu more disk%s not listed: the list holds %zu, removable and USB disks first\n",
                 left_out, left_out == 1 ? " is" : "s are", kMaxListed);
  return lines;
}

bool LooksLikeTarget(const std::string& text) {
  if (text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) return true;
  return HdIndex(text) >= 0;
}

Target Resolve(const std::string& text) {
  Target t;
  t.label = text;
  if (text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    t.label = std::string(1, letter) + ":";
    auto d = tamsel::drives::Find(letter);
    if (!d) throw Failure(Sprintf(_("drive %s does not exist%s"), t.label.c_str(), TableNote(letter).c_str()));
    if (d->type == DRIVE_CDROM) throw Failure(Sprintf(_("%s is an optical drive, not a disk"), t.label.c_str()));
    if (d->type == DRIVE_REMOTE) throw Failure(Sprintf(_("%s is a network drive, not a disk"), t.label.c_str()));
    if (d->type != DRIVE_REMOVABLE && d->type != DRIVE_FIXED) throw Failure(Sprintf(_("%s is not a disk"), t.label.c_str()));
    t.drive = *d;
    t.identity = IdentityOfPath(d->path);
    return t;
  }
  int index = HdIndex(text);
  if (index < 0)
    throw Failure(Sprintf(_("bad target '%s': give a drive letter such as G: or a disk such as (hd1)"), text.c_str()));
  t.label = "(hd" + std::to_string(index) + ")";
  std::string state;
  std::vector<std::string> fields;
  if (ReadState(StateFilePath(), state)) {
    std::string key = "hd" + std::to_string(index);
    for (const auto& line : Split(state, '\n')) {
      auto f = Split(line, '\t');
      // There is no break: when a key appears on several lines, the last one wins.
      if (f[0] == key) fields = f;
    }
  }
  // A missing or unreadable state file leaves fields empty and also ends here.
  if (fields.size() != 6) throw Failure(Sprintf(_("%s is not known; list the disks with fbinst -l first"), t.label.c_str()));
  Record recorded{fields[1], fields[2], fields[3], fields[4], fields[5]};
  // The listed disk, wherever it sorts now.
  for (const Drive& d : CandidateDisks()) {
    // Letter and path find the listed disk. The full record must then match, so a changed size or
    // identity under the same path is refused.
    if (std::string(1, d.letter) != recorded.letter || Clean(d.path) != recorded.path) continue;
    if (RecordOf(d) != recorded)
      throw Failure(Sprintf(_("%s is not the disk that was listed (it was swapped or changed); list the disks again"),
                            t.label.c_str()));
    t.drive = d;
    t.identity = recorded.disk;
    return t;
  }
  throw Failure(Sprintf(_("%s is no longer present (it was %s: %s); list the disks again"), t.label.c_str(),
                        recorded.letter.c_str(), recorded.path.c_str()));
}

}  // namespace fbinst
