// Drive letters of real disks, remembered in a state file all processes share.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "platform/drives/internal.h"

namespace tamsel::drives {
namespace {

// Letters are handed out only from kFirst through kLast, 23 in all, so at most 23 disks hold a
// letter at one time; remembered entries outside this range are dropped by AssignLetters.
constexpr char kFirst = 'D';
constexpr char kLast = 'Z';

// Keeps only lines whose first tab sits at index 1 and whose middle field is exactly "present" or
// "gone"; other lines are skipped silently. The identity is everything after the second tab, so
// "E\tgone\tserial:X" gives {'E', "serial:X", false}.
std::vector<LetterEntry> ParseState(const std::string& text) {
  std::vector<LetterEntry> entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // "X\tpresent\tidentity" or "X\tgone\tidentity"
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab1 != 1 || tab2 == std::string::npos) continue;
    std::string state = line.substr(2, tab2 - 2);
    if (state != "present" && state != "gone") continue;
    entries.push_back({line[0], line.substr(tab2 + 1), state == "present"});
  }
  return entries;
}

// Writes the same three-field lines that ParseState reads, so sound entries survive a round trip
// through the state file.
std::string FormatState(const std::vector<LetterEntry>& entries) {
  std::string text;
  for (const LetterEntry& e : entries)
    text += std::string(1, e.letter) + "\t" + (e.present ? "present" : "gone") + "\t" + e.identity + "\n";
  return text;
}

// Reads from offset 0 with pread, whatever the descriptor's position, until end of file. It
// retries on EINTR; any other error returns false with partial text.
bool ReadFd(int fd, std::string& text) {
  text.clear();
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

// Truncating first means a shorter new state leaves no stale tail behind. Writes go to explicit
// offsets, so a short write resumes where it stopped.
bool WriteFd(int fd, const std::string& text) {
  if (ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Gone entries keep their letter reserved, so a returning disk gets its old letter back. For
// example, remembered {D:a gone, E:b present} with present {b, c} keeps D:a and E:b, marks D
// absent and E present, then gives c the first free letter, F.
std::vector<LetterEntry> AssignLetters(const std::vector<LetterEntry>& remembered,
                                       const std::vector<std::string>& present) {
  // Sound entries only: letters D..Z, each letter and identity once.
  std::vector<LetterEntry> kept;
  std::set<char> letters;
  std::set<std::string> identities;
  for (const LetterEntry& e : remembered) {
    if (e.letter < kFirst || e.letter > kLast || e.identity.empty()) continue;
    // When the letter is new but the identity repeats, the letter is still recorded as seen, so a
    // later entry with that letter is dropped too.
    if (!letters.insert(e.letter).second || !identities.insert(e.identity).second) continue;
    kept.push_back(e);
  }
  std::set<std::string> now(present.begin(), present.end());
  // Presence is recomputed from the present list; the stored flag is ignored.
  for (LetterEntry& e : kept) e.present = now.count(e.identity) != 0;

  std::set<std::string> placed;
  for (const LetterEntry& e : kept)
    if (e.present) placed.insert(e.identity);
  for (const std::string& identity : present) {
    // Empty and repeated identities are skipped, and disks that already have a letter keep it.
    if (identity.empty() || !placed.insert(identity).second) continue;
    // Rebuilt for each disk, because kept grows inside this loop.
    std::set<char> taken;
    for (const LetterEntry& e : kept) taken.insert(e.letter);
    char letter = 0;
    for (char c = kFirst; c <= kLast && !letter; ++c)
      if (!taken.count(c)) letter = c;
    if (letter) {
      kept.push_back({letter, identity, true});
      continue;
    }
    // All letters used: take the lowest one reserved for an absent disk.
    auto gone = std::find_if(kept.begin(), kept.end(), [](const LetterEntry& e) { return !e.present; });
    // When all 23 letters belong to present disks, this identity gets no entry at all.
    if (gone == kept.end()) continue;  // more disks than letters
    auto lowest = gone;
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (!it->present && it->letter < lowest->letter) lowest = it;
    lowest->identity = identity;
    lowest->present = true;
  }
  // Sorting by letter makes the formatted text depend only on content, so UpdateLetterState
  // rewrites the file only on a real change.
  std::sort(kept.begin(), kept.end(), [](const LetterEntry& a, const LetterEntry& b) { return a.letter < b.letter; });
  return kept;
}

// The exclusive flock is held from the read through the write, so concurrent processes each build
// on the other's assignments. If the file cannot be opened, letters are assigned from nothing and
// are not saved.
std::vector<LetterEntry> UpdateLetterState(const std::string& state_path, const std::vector<std::string>& present) {
  int fd = open(state_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return AssignLetters({}, present);
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text;
  std::vector<LetterEntry> remembered;
  // An unreadable file counts as an empty state.
  if (ReadFd(fd, text)) remembered = ParseState(text);
  std::vector<LetterEntry> entries = AssignLetters(remembered, present);
  std::string updated = FormatState(entries);
  if (updated != text) WriteFd(fd, updated);
  close(fd);  // releases the lock
  return entries;
}

// The order is: the TAMSEL_LETTERS_FILE override, then /run/tamsel for root, then a writable
// XDG_RUNTIME_DIR, then TMPDIR or /tmp with the uid appended so that different users keep separate
// files.
std::string LetterStatePath() {
  if (const char* p = std::getenv("TAMSEL_LETTERS_FILE"); p && *p) return p;
  if (geteuid() == 0) {
    // The mkdir result is ignored; the access check decides whether the folder is used.
    mkdir("/run/tamsel", 0755);
    if (access("/run/tamsel", W_OK) == 0) return "/run/tamsel/letters";
  }
  if (const char* p = std::getenv("XDG_RUNTIME_DIR"); p && *p && access(p, W_OK) == 0)
    return std::string(p) + "/tamsel-letters";
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  return dir + "/tamsel-letters-" + std::to_string(getuid());
}

}  // namespace tamsel::drives
