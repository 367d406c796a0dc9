// Drive letters and whole-disk access, shared by the program, cmd and fbinst.
//
// Without TAMSEL_DRIVES the machine's real disks are enumerated (libudev /
// sysfs) and given stable letters from D: upward. With TAMSEL_DRIVES=FILE the
// file is the drive table: lines "X: TYPE PATH" (TYPE removable, fixed, cdrom
// or remote; PATH, the rest of the line, a block device or an image file;
// '#' starts a comment).
#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/handles.h"

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x00070000u
#define IOCTL_DISK_GET_DRIVE_GEOMETRY_EX 0x000700A0u

enum MEDIA_TYPE { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 };

struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct DISK_GEOMETRY_EX {
  DISK_GEOMETRY Geometry;
  LARGE_INTEGER DiskSize;
  BYTE Data[1];
};
static_assert(sizeof(DISK_GEOMETRY_EX) == 40);

// Root strings "D:\" ... each NUL-ended, then an empty string. Returns the
// bytes written without the final NUL, or the size needed (final NUL
// included) when the buffer is too small. Roots use the Windows form with a
// backslash.
DWORD GetLogicalDriveStringsA(DWORD buffer_length, LPSTR buffer);
UINT GetDriveTypeA(LPCSTR root_path);
// "\\?\X:" opens the whole disk behind drive X; other names open files.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE template_file);
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                     DWORD* returned, void* overlapped);

namespace tamsel::drives {

struct Drive {
  char letter = 0;             // 'A'..'Z'
  UINT type = DRIVE_UNKNOWN;   // DRIVE_*
  std::string path;            // block device or image file (UTF-8); may not exist
  bool from_table = false;     // came from a TAMSEL_DRIVES line
  bool is_block_device = false;
  bool usb = false;            // hangs off a USB bus (real disks)
  bool removable_flag = false; // sysfs removable attribute (real disks)
  std::string model;           // vendor and model, or the backing path
  std::string identity;        // serial or stable device path; tells a swapped disk
  unsigned long long size_bytes = 0;  // 0 when unknown or unreadable
  bool system_disk = false;    // holds the running system (SystemDisks); never DRIVE_REMOVABLE
};

// The current drives, by letter. Malformed drive-table lines are reported on
// stderr once for each set of problems (again after the table has changed),
// unless QuietTableWarnings() was called.
std::vector<Drive> Enumerate();
// For callers that report problems themselves (ParseDriveTable gives them).
void QuietTableWarnings();
std::optional<Drive> Find(char letter);

// Test hook: make the geometry queries of one drive fail.
enum class QueryFailure { None, ExFails, BothFail };
void SetQueryFailure(char letter, QueryFailure failure);

// Arrival (true) or removal (false) of a disk or USB device, or of a
// drive-table line. The callback runs on a background thread.
using DeviceEventCallback = std::function<void(bool arrival)>;
// Starts watching (once per process; later calls add callbacks). False when
// no source can be watched.
bool WatchDeviceEvents(DeviceEventCallback callback);

// --- Building blocks, shared with the tools and the tests ---

// One line of a drive table that was ignored, and why.
struct TableProblem {
  int line = 0;          // 1-based
  std::string text;      // the line as written
  std::string reason;
};
// Parses drive-table text: "X: TYPE PATH" per line. A line whose first
// non-blank character is '#' is a comment; so is the rest of a line from a
// '#' that follows a blank. PATH is the rest of the line (blanks kept,
// trailing blanks and CR trimmed). Malformed lines (bad letter, unknown type,
// missing path, duplicate letter) are skipped and reported in problems.
std::vector<Drive> ParseDriveTable(const std::string& text, std::vector<TableProblem>* problems = nullptr);

// Whole disks found under a sysfs tree ("/sys" on a live system), without
// letters: removable/USB disks DRIVE_REMOVABLE, sr* DRIVE_CDROM, others
// DRIVE_FIXED; ram, zram, dm and unbacked loop devices are skipped.
// Identities are made unique among the disks returned.
std::vector<Drive> ScanSysfs(const std::string& sysfs_root);

// Mount points whose file systems are the running system: /, /boot,
// /boot/efi, /efi, /home, /usr and /var.
bool IsSystemMountPoint(const std::string& point);
// A field of /proc/self/mountinfo or /proc/swaps with its octal escapes
// ("\040" for a blank) undone.
std::string UnescapeMountField(const std::string& field);
// The whole disks (device numbers) that hold the running system: those
// beneath the file systems at the system mount points and beneath active
// swap, followed from a partition to its disk and through device-mapper
// and RAID devices (sysfs slaves) to the disks they are made of. The roots
// are "/proc" and "/sys" on a live system.
std::set<dev_t> SystemDisks(const std::string& proc_root, const std::string& sysfs_root);

// A remembered letter: the disk identity it belongs to, and whether that
// disk is present. Letters of absent disks stay reserved for them and are
// handed to another disk only when no other letter from D: to Z: is free.
struct LetterEntry {
  char letter = 0;
  std::string identity;
  bool present = false;
};
// Pure assignment: remembered entries plus the identities present now (in
// discovery order) give the new entries, sorted by letter. A present disk
// keeps its letter; a new one takes the lowest free letter from D:.
std::vector<LetterEntry> AssignLetters(const std::vector<LetterEntry>& remembered,
                                       const std::vector<std::string>& present);
// AssignLetters over a state file shared by all processes (read, assigned and
// rewritten under flock). Falls back to an assignment in memory when the file
// cannot be used.
std::vector<LetterEntry> UpdateLetterState(const std::string& state_path, const std::vector<std::string>& present);
// $TAMSEL_LETTERS_FILE, else /run/tamsel/letters for root, else a per-user
// file under $XDG_RUNTIME_DIR or $TMPDIR (/tmp).
std::string LetterStatePath();

// The file descriptor behind a CreateFileA handle, or -1.
int DescriptorOf(HANDLE handle);

}  // namespace tamsel::drives
