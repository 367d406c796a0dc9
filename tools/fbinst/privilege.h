// Writing a disk the user may not write: the right is obtained from polkit
// (the desktop's password dialog) once per job, and the command runs again
// as root through pkexec, for that one disk.
#pragma once
#include <string>
#include <vector>

namespace fbinst {

// The polkit action of the policy file; its exec.path is the installed tool.
inline constexpr const char* kWriteAction = "example.tamsel.fbinst.write-disk";
// The first argument of the command pkexec runs.
inline constexpr const char* kPrivilegedFlag = "--privileged";

// True when this process may not open the block device path for writing
// but root could: the right has to be obtained.
bool NeedsAdministrator(const std::string& path);

// Asks polkit whether the job may write disks as root, with the job being
// the process that started this one (the script's interpreter): polkit
// keeps a granted right for that process for a few minutes
// (auth_admin_keep), so the job's further commands ask no more. A refusal
// is remembered for the job, so its further commands fail at once. Then
// replaces this process by pkexec running the tool as root:
//   fbinst --privileged DEVICE IDENTITY TARGET VERB [ARGUMENTS]
// pkexec's subject is the same process, which already holds the right.
// Throws Failure when the right is not granted; never returns otherwise.
[[noreturn]] void RunAsAdministrator(const std::string& label, const std::string& device, const std::string& identity,
                                     const std::vector<std::string>& command);

// The root side: the disk the user's side resolved, and the command.
struct AdministratorJob {
  std::string device;    // a block device
  std::string identity;  // as the user's side saw it; checked on the open disk
  bool usb_or_removable = false;  // from sysfs: USB, removable or a loop device
  std::vector<std::string> command;  // TARGET VERB [ARGUMENTS]
};
// Takes apart the arguments after --privileged. Throws Failure unless the
// process runs as root and the device is a block device.
AdministratorJob TakeAdministratorJob(const std::vector<std::string>& args);

// While it lives, files are opened with the rights of the user for whom
// pkexec runs the tool (PKEXEC_UID), not with root's, so that a job reads
// nothing its user could not read. Without PKEXEC_UID it changes nothing.
class UserFileAccess {
 public:
  UserFileAccess();
  ~UserFileAccess();
  UserFileAccess(const UserFileAccess&) = delete;
  UserFileAccess& operator=(const UserFileAccess&) = delete;

 private:
  bool active_ = false;
  std::vector<unsigned> groups_;  // root's, given back at the end
};

}  // namespace fbinst
