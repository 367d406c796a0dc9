/*
 * Lets a user's command write a disk only root may open. NeedsAdministrator decides whether that
 * is needed. RunAsAdministrator first asks polkit for the right on behalf of the parent process,
 * the job, and records a refusal in a file next to the state file, keyed by the job's pid and
 * start time. It then replaces this process with pkexec, which runs the tool again as root with
 * kPrivilegedFlag. On the root side, TakeAdministratorJob checks the arguments and judges the disk
 * from sysfs, and UserFileAccess makes file checks use the invoking user's ids until it is
 * destroyed.
 */
#include "tools/fbinst/privilege.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <polkit/polkit.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/drives/drives.h"
#include "tools/fbinst/disk.h"
#include "tools/fbinst/programs.h"
#include "tools/fbinst/targets.h"

namespace fbinst {
namespace {

// When the process started, in clock ticks since boot (field 22 of
// /proc/PID/stat): with the pid it names one process for good.
std::string StartTime(pid_t pid) {
  // A missing process leaves the file unopened, so the line stays empty, no ')' is found and the
  // result is empty.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name in field 2 may itself contain spaces or ')', so the last ')' is taken as its
  // end.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return {};
  std::string field;
  // Skipping ") " puts the stream at field 3, so the loop reads fields 3 to 22 in turn and field
  // holds the start time.
  std::istringstream rest(stat.substr(paren + 2));
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  return field;
}

// The file that remembers that the right was refused to a job.
std::string RefusalFile(const std::string& folder, pid_t job, const std::string& start) {
  // With folder "/run/x", job 1234 and start "98765" this gives
  // "/run/x/fbinst-refused-1234-98765".
  return folder + "/fbinst-refused-" + std::to_string(job) + "-" + start;
}

// Forgets the refusals of jobs that have ended, then remembers this one.
void RememberRefusal(const std::string& folder, pid_t job, const std::string& start) {
  // A recorded pid whose current start time differs, or is empty because the process is gone,
  // names an ended job, so its file is removed. A reused pid does not inherit an old refusal.
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      unsigned long pid = 0;
      char when[32] = {0};
      // The width 31 keeps the digits within when; names that don't match the pattern are left
      // alone.
      if (std::sscanf(e->d_name, "fbinst-refused-%lu-%31[0-9]", &pid, when) != 2) continue;
      if (StartTime(static_cast<pid_t>(pid)) != when) unlink((folder + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  // Only the file's existence is the record, so it is closed at once. If it cannot be created, the
  // refusal is simply not remembered.
  int fd = open(RefusalFile(folder, job, start).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) close(fd);
}

// "a/b/c" gives "a/b", "/x" gives "/" and "x" gives ".".
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Asks polkit for the write right on behalf of the job. Throws Failure
// when it is not granted.
void ObtainRight(const std::string& label, const std::string& device) {
  const char* l = label.c_str();
  const char* d = device.c_str();
  // The right is asked for the parent. A parent pid of 1 or less, or an unreadable start time,
  // leaves no job to hold it.
  pid_t job = getppid();
  std::string start = StartTime(job);
  if (job <= 1 || start.empty()) throw Failure(Sprintf(_("%s %s: writing needs administrator rights, and the job that asks for them has ended; nothing was written"), l, d));
  std::string folder = Folder(StateFilePath());
  struct stat st {};
  // lstat lets the file count as it stands, without following a link. The refusal check comes
  // before polkit, so no dialog is shown again in this job.
  if (lstat(RefusalFile(folder, job, start).c_str(), &st) == 0)
    throw Failure(Sprintf(_("%s %s: writing needs administrator rights, which were refused earlier in this job; nothing was written"), l, d));

  GError* error = nullptr;
  PolkitAuthority* authority = polkit_authority_get_sync(nullptr, &error);
  PolkitAuthorizationResult* result = nullptr;
  if (authority) {
    // A start time of 0 makes polkit look up the process's start time itself; the uid is this
    // process's real uid.
    PolkitSubject* subject = polkit_unix_process_new_for_owner(job, 0, static_cast<gint>(getuid()));
    // User interaction lets polkit show a password dialog through an agent; the call blocks until
    // it is answered.
    result = polkit_authority_check_authorization_sync(authority, subject, kWriteAction, nullptr,
                                                       POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION,
                                                       nullptr, &error);
    g_object_unref(subject);
    g_object_unref(authority);
  }
  // result stays null both when no authority was obtained and when the check failed; error then
  // holds the reason if polkit gave one.
  if (!result) {
    std::string why = error ? error->message : _("no answer");
    if (error) g_error_free(error);
    throw Failure(Sprintf(_("%s %s: writing needs administrator rights, and polkit cannot be asked for them (%s); nothing was written"), l, d, why.c_str()));
  }
  // The three flags are read before the result is released.
  const bool granted = polkit_authorization_result_get_is_authorized(result);
  const bool dismissed = polkit_authorization_result_get_dismissed(result);
  const bool challenge = polkit_authorization_result_get_is_challenge(result);
  g_object_unref(result);
  if (granted) return;
  // Every answer that is not a grant is recorded, whichever of the three messages follows.
  RememberRefusal(folder, job, start);
  if (dismissed)
    throw Failure(Sprintf(_("%s %s: writing needs administrator rights, and the password dialog was cancelled; nothing was written"), l, d));
  if (challenge)
    throw Failure(Sprintf(_("%s %s: writing needs administrator rights, and no password dialog can be shown (no polkit authentication agent runs); nothing was written"), l, d));
  throw Failure(Sprintf(_("%s %s: writing needs administrator rights, which the system's polkit rules do not grant; nothing was written"), l, d));
}

std::string OwnPath() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw Failure(Sprintf(_("cannot find the tool's own program file: %s"), std::strerror(errno)));
  path[n] = '\0';
  return path;
}

}  // namespace

// The check is false for root, for a path that cannot be stat'ed and for anything but a block
// device. access uses the real ids and is true only on EACCES or EPERM, so ENOENT and other errors
// also give false.
bool NeedsAdministrator(const std::string& path) {
  struct stat st {};
  if (geteuid() == 0 || stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  return access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

void RunAsAdministrator(const std::string& label, const std::string& device, const std::string& identity,
                        const std::vector<std::string>& command) {
  // pkexec and the tool's own path are looked up before polkit is asked, so a missing program
  // fails before any dialog.
  std::string pkexec = FindProgram("pkexec", "pkexec");
  std::string self = OwnPath();
  ObtainRight(label, device);
  // For example: pkexec /usr/bin/fbinst --privileged /dev/sdb ID TARGET VERB. pkexec itself comes
  // first as argv[0].
  std::vector<std::string> args = {pkexec, self, kPrivilegedFlag, device, identity};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  // The strings live in args, which stays in scope through execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Buffered output is flushed, otherwise the exec would discard it.
  std::fflush(stdout);
  std::fflush(stderr);
  execv(pkexec.c_str(), argv.data());
  // execv returns only on failure.
  throw Failure(Sprintf(_("cannot run %s: %s"), pkexec.c_str(), std::strerror(errno)));
}

// args[0] is the flag itself. {"--privileged","/dev/sdb","ID","T","V"} gives device "/dev/sdb",
// identity "ID" and command {"T","V"}; fewer than five entries leave no target or verb.
AdministratorJob TakeAdministratorJob(const std::vector<std::string>& args) {
  if (getuid() != 0 || geteuid() != 0)
    throw Failure(Sprintf(_("%s is for pkexec, which runs the tool as root; run fbinst without it"), kPrivilegedFlag));
  if (args.size() < 5) throw Failure(Sprintf(_("%s needs DEVICE IDENTITY TARGET VERB"), kPrivilegedFlag));
  AdministratorJob job;
  job.device = args[1];
  job.identity = args[2];
  job.command.assign(args.begin() + 3, args.end());
  struct stat st {};
  // The device must both lie under /dev/ and be a block device at this moment.
  if (job.device.rfind("/dev/", 0) != 0 || stat(job.device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    throw Failure(Sprintf(_("%s is not a disk"), job.device.c_str()));
  // Judged here from sysfs; nothing the user's side says counts.
  for (const auto& d : tamsel::drives::ScanSysfs("/sys")) {
    // With no matching sysfs entry usb_or_removable stays false; a loop device counts as
    // removable.
    if (d.path != job.device) continue;
    job.usb_or_removable = d.usb || d.removable_flag || d.path.rfind("/dev/loop", 0) == 0;
  }
  return job;
}

UserFileAccess::UserFileAccess() {
  const char* text = std::getenv("PKEXEC_UID");
  // Nothing changes, and active_ stays false, when PKEXEC_UID is unset or empty or the process is
  // not root.
  if (!text || !*text || geteuid() != 0) return;
  char* end = nullptr;
  unsigned long uid = std::strtoul(text, &end, 10);
  // strtoul must consume every character: "1000" passes, "1000x" throws.
  if (*end != '\0') throw Failure(Sprintf(_("PKEXEC_UID is not a user number: %s"), text));
  struct passwd* pw = getpwuid(static_cast<uid_t>(uid));
  if (!pw) throw Failure(Sprintf(_("user %s, for whom the tool runs, is unknown"), text));
  int count = 64;
  std::vector<gid_t> user_groups(static_cast<size_t>(count));
  while (getgrouplist(pw->pw_name, pw->pw_gid, user_groups.data(), &count) < 0) user_groups.resize(static_cast<size_t>(count));
  user_groups.resize(static_cast<size_t>(count));
  // Root's current supplementary groups are saved for the destructor; if they cannot be read, the
  // saved list is left empty.
  int own = getgroups(0, nullptr);
  std::vector<gid_t> saved(static_cast<size_t>(own > 0 ? own : 0));
  if (own > 0 && getgroups(own, saved.data()) != own) saved.clear();
  groups_.assign(saved.begin(), saved.end());
  // The effective uid stays 0; only the supplementary groups and the file-system ids change, so
  // file permission checks use the user's ids.
  if (setgroups(user_groups.size(), user_groups.data()) != 0)
    throw Failure(Sprintf(_("cannot take the user's groups: %s"), std::strerror(errno)));
  setfsgid(pw->pw_gid);
  setfsuid(static_cast<uid_t>(uid));
  // setfsuid reports the previous value: the second call tells whether the first took.
  if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(uid))) != static_cast<uid_t>(uid) ||
      static_cast<gid_t>(setfsgid(pw->pw_gid)) != pw->pw_gid) {
    // File-system ids go back to root before throwing, because active_ is still false and the
    // destructor will not undo anything.
    setfsuid(0);
    setfsgid(0);
    throw Failure(_("cannot take the user's rights to read files"));
  }
  active_ = true;
}

// Undoes the constructor only if it completed: file-system ids go back to 0, then root's saved
// groups are restored.
UserFileAccess::~UserFileAccess() {
  if (!active_) return;
  setfsuid(0);
  setfsgid(0);
  std::vector<gid_t> saved(groups_.begin(), groups_.end());
  setgroups(saved.size(), saved.data());
}

}  // namespace fbinst
