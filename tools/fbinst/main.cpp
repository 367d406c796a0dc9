// fbinst: prepares a USB disk as a boot disk with a reserved area holding a
// data archive, and turns it back into a plain disk.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fbinst/disk.h"
#include "tools/fbinst/layout.h"
#include "tools/fbinst/mounts.h"
#include "tools/fbinst/privilege.h"
#include "tools/fbinst/programs.h"
#include "tools/fbinst/progress.h"
#include "tools/fbinst/safety.h"
#include "tools/fbinst/targets.h"

namespace {

using fbinst::Failure;
using tamsel::Sprintf;

// Thrown for mistakes on the command line; main catches it before other Failures, so these exit
// with status 2 and all other failures with 1.
struct UsageError : Failure {
  using Failure::Failure;
};

// The one-line synopsis that is appended to the "no command" and "unknown command" errors; kHelp
// is the longer form printed for -h.
const char* Usage() {
  return _("usage: fbinst -l | fbinst TARGET format [--raw] [--force] [--zip] [--fat32] [--align] [--primary SIZE] "
           "[--extended SIZE] | fbinst TARGET clear | fbinst TARGET load FILE | fbinst TARGET pack | fbinst TARGET info");
}

constexpr const char* kHelp =
    "usage:\n"
    "  fbinst -l\n"
    "  fbinst TARGET format [--raw] [--force] [--zip] [--fat32] [--align] [--primary SIZE] [--extended SIZE]\n"
    "  fbinst TARGET clear\n"
    "  fbinst TARGET load FILE\n"
    "  fbinst TARGET pack\n"
    "  fbinst TARGET info\n"
    "TARGET is a drive letter such as G: or a disk of the last listing such as (hd1);\n"
    "SIZE is a number of bytes with k, m or g (14m). See fbinst(1).";

// target stays empty for list and help, file is set only for load, and format only for format.
struct Command {
  std::string target;
  std::string verb;
  std::string file;
  fbinst::FormatOptions format;
};

// args[0] is -l/--list, -h/--help or a target; the verb comes second and its own arguments follow.
// Example: {"G:", "format", "--primary=14m", "--zip"} gives target "G:", primary_bytes from
// ParseSize("14m") and zip set. The privileged form never reaches this directly; its command comes
// from TakeAdministratorJob.
Command Parse(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError(Sprintf(_("no command given; %s"), Usage()));
  Command c;
  if (args[0] == "-l" || args[0] == "--list") {
    if (args.size() != 1) throw UsageError(_("-l takes no further arguments"));
    c.verb = "list";
    return c;
  }
  if (args[0] == "-h" || args[0] == "--help") {
    if (args.size() != 1) throw UsageError(Sprintf(_("%s takes no further arguments"), args[0].c_str()));
    c.verb = "help";
    return c;
  }
  if (!fbinst::LooksLikeTarget(args[0]))
    throw UsageError(Sprintf(_("bad target '%s': give a drive letter such as G: or a disk such as (hd1)"), args[0].c_str()));
  c.target = args[0];
  if (args.size() < 2) throw UsageError(Sprintf(_("no command given for %s; %s"), args[0].c_str(), Usage()));
  c.verb = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  if (c.verb == "clear" || c.verb == "pack" || c.verb == "info") {
    if (!rest.empty()) throw UsageError(Sprintf(_("%s takes no arguments, got '%s'"), c.verb.c_str(), rest[0].c_str()));
  } else if (c.verb == "load") {
    if (rest.size() != 1) throw UsageError(_("load takes exactly one file name"));
    if (rest[0].empty()) throw UsageError(_("load: the file name is empty"));
    c.file = rest[0];
  } else if (c.verb == "format") {
    bool primary_set = false, extended_set = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      std::string opt = rest[i], value;
      bool inline_value = false;
      // Only an argument that starts with "--" and holds '=' is split: "--primary=14m" becomes opt
      // "--primary" and value "14m". A value given to a plain flag such as "--raw=1" is then
      // rejected below.
      if (auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = opt.substr(eq + 1);
        opt = opt.substr(0, eq);
        inline_value = true;
      }
      if (opt == "--primary" || opt == "--extended") {
        if (!inline_value) {
          if (i + 1 >= rest.size()) throw UsageError(Sprintf(_("%s needs a size such as 14m"), opt.c_str()));
          // The size is the next argument, consumed here so that the loop does not read it again
          // as an option: "--extended 8m" takes two entries.
          value = rest[++i];
        }
        uint64_t bytes = 0;
        if (!fbinst::ParseSize(value, &bytes))
          throw UsageError(Sprintf(_("%s: bad size '%s' (use a number with k, m or g)"), opt.c_str(), value.c_str()));
        (opt == "--primary" ? c.format.primary_bytes : c.format.extended_bytes) = bytes;
        (opt == "--primary" ? primary_set : extended_set) = true;
        continue;
      }
      // Only flags are left at this point, so any inline value is an error.
      if (inline_value) throw UsageError(Sprintf(_("%s takes no value"), opt.c_str()));
      if (opt == "--raw") c.format.raw = true;
      else if (opt == "--force") c.format.force = true;
      else if (opt == "--zip") c.format.zip = true;
      else if (opt == "--fat32") {
      } else if (opt == "--align") c.format.align = true;
      else throw UsageError(Sprintf(_("format: unknown option '%s'"), opt.c_str()));
    }
    // Checked after the loop so that option order does not matter. --force and --align may still
    // go with --raw.
    if (c.format.raw && (c.format.zip || primary_set || extended_set))
      throw UsageError(_("--raw makes a plain disk and cannot be combined with --zip, --primary or --extended"));
  } else {
    throw UsageError(Sprintf(_("unknown command '%s'; %s"), c.verb.c_str(), Usage()));
  }
  return c;
}

// Appends "verb bytes" as one line to the file named by TAMSEL_FBINST_STATS when it is set and not
// empty. If the file cannot be opened, nothing is recorded and the command still succeeds.
void RecordWritten(const Command& c, uint64_t bytes) {
  const char* path = std::getenv("TAMSEL_FBINST_STATS");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %llu\n", c.verb.c_str(), static_cast<unsigned long long>(bytes));
    std::fclose(f);
  }
}

// The helper programs a writing command needs, looked up before anything
// else happens to the disk.
struct Tools {
  std::string mkfs;
  // Filled for clear (mtools only) and for pack (GRUB as well); left empty for format and load.
  fbinst::LoaderTools loader;
};

// FindProgram and FindLoaderTools throw when something is missing. Both Execute and
// ExecuteAsAdministrator call this before Write, so a missing program stops the command before the
// disk is opened for writing.
Tools LookUpTools(const Command& c) {
  Tools tools;
  if (c.verb == "format") tools.mkfs = fbinst::FindProgram("mkfs.fat", "dosfstools");
  if (c.verb == "clear" || c.verb == "pack") tools.loader = fbinst::FindLoaderTools(c.verb == "pack");
  return tools;
}

// Unmounts what the desktop mounted of the disk, writes it and, after a new
// partition table, has the kernel read it.
int Write(const Command& c, const fbinst::Target& target, const fbinst::SafetyInput& safety, const Tools& tools) {
  const auto& d = target.drive;
  // The mounts that CheckWritable returns are the ones unmounted before the disk is opened.
  auto mounted = fbinst::CheckWritable(safety);
  fbinst::Unmount(target.label, mounted);
  // The desktop mounts a new partition soon after a format: a disk held again
  // right after its file systems were unmounted is looked at again.
  for (int round = 0; round < 3 && fbinst::HeldByOthers(d.path); ++round) {
    usleep(300000);
    fbinst::Unmount(target.label, fbinst::CheckWritable(safety));
  }
  {
    fbinst::Disk disk(d.path, target.label, true);
    // Checked again before the first write.
    disk.ExpectIdentity(target.identity);
    fbinst::Progress progress(disk.prefix());
    if (c.verb == "format") fbinst::Format(disk, c.format, {tools.mkfs}, progress);
    else if (c.verb == "clear") fbinst::Clear(disk, tools.loader, progress);
    else if (c.verb == "pack") fbinst::Pack(disk, tools.loader, progress);
    else if (c.verb == "load") {
      // As root for a user, the archive is read with that user's rights.
      fbinst::UserFileAccess as_user;
      // as_user exists only inside this block, around Load, so the archive file is opened with the
      // user's rights.
      fbinst::Load(disk, c.file, progress);
    }
    // Reached only when the verb's call returns; a thrown Failure skips the record.
    RecordWritten(c, disk.bytes_written());
  }
  // Only format writes a new partition table. The result is not checked, so the command succeeds
  // even when the kernel does not reread the table.
  if (c.verb == "format") fbinst::RereadPartitionTable(d.path);
  return 0;
}

// The command line for the tool as root: the user's, with the archive's
// path made absolute (pkexec starts it in another folder).
std::vector<std::string> AdministratorCommand(std::vector<std::string> args, const Command& c) {
  // Only a relative load path is rewritten. args.back() is that file, because Parse accepts
  // exactly one non-empty argument after "load". Example: "disk.iso" run from /home/u becomes
  // "/home/u/disk.iso".
  if (c.verb == "load" && c.file[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) throw Failure(Sprintf(_("cannot read the current folder: %s"), std::strerror(errno)));
    args.back() = std::string(cwd) + "/" + c.file;
  }
  return args;
}

// list prints and info only reads. Every other verb checks that the disk may be written and looks
// up its tools, then either hands the job to the administrator copy or writes the disk itself.
int Execute(const Command& c, const std::vector<std::string>& args) {
  if (c.verb == "list") {
    for (const auto& line : fbinst::ListDisks()) std::printf("%s\n", line.c_str());
    return 0;
  }
  fbinst::Target target = fbinst::Resolve(c.target);
  const auto& d = target.drive;
  if (d.path.empty()) throw Failure(Sprintf(_("%s has no device"), target.label.c_str()));
  if (c.verb == "info") {
    fbinst::Disk disk(d.path, target.label, false);
    disk.ExpectIdentity(target.identity);
    fbinst::Progress progress(disk.prefix());
    std::string problem;
    // info needs only mtools to read /EFI. Info puts its first problem into problem, which is
    // thrown here, so the exit status is 1.
    if (!fbinst::Info(disk, fbinst::FindLoaderTools(false), &problem, progress)) throw Failure(problem);
    return 0;
  }
  // The disk counts as removable when any of the three drive facts says so.
  fbinst::SafetyInput safety{target.label, d.path, d.from_table,
                             d.usb || d.removable_flag || d.type == DRIVE_REMOVABLE};
  fbinst::CheckWritable(safety);
  Tools tools = LookUpTools(c);
  // The resolved path and identity go with the job, so the root copy checks and writes that same
  // disk.
  if (fbinst::NeedsAdministrator(d.path))
    fbinst::RunAsAdministrator(target.label, d.path, target.identity, AdministratorCommand(args, c));
  return Write(c, target, safety, tools);
}

// The tool as root, run by pkexec for a user's job on one disk: every check
// is made again here.
int ExecuteAsAdministrator(const std::vector<std::string>& args) {
  fbinst::AdministratorJob job = fbinst::TakeAdministratorJob(args);
  Command c = Parse(job.command);
  // Only writing verbs are accepted from a privileged job.
  if (c.verb == "list" || c.verb == "info") throw UsageError(Sprintf(_("%s needs no administrator rights"), c.verb.c_str()));
  fbinst::Target target;
  target.label = c.target;
  target.drive.path = job.device;
  target.identity = job.identity;
  // from_table is false here; whether the disk is removable comes from the job and not from a new
  // lookup.
  fbinst::SafetyInput safety{target.label, job.device, false, job.usb_or_removable};
  fbinst::CheckWritable(safety);
  Tools tools = LookUpTools(c);
  return Write(c, target, safety, tools);
}

}  // namespace

int main(int argc, char** argv) {
  tamsel::UseTranslations("tamsel-tools");
  std::vector<std::string> args(argv + 1, argv + argc);
  // Failures are reported in fbinst's own one line.
  tamsel::drives::QuietTableWarnings();
  try {
    // Checked before Parse, because a privileged call's arguments are unpacked by
    // TakeAdministratorJob rather than parsed as a user command.
    if (!args.empty() && args[0] == fbinst::kPrivilegedFlag) return ExecuteAsAdministrator(args);
    Command c = Parse(args);
    if (c.verb == "help") {
      std::printf("%s\n", kHelp);
      return 0;
    }
    return Execute(c, args);
  } catch (const UsageError& e) {
    // stdout is flushed first, so that anything already printed comes out before the error line.
    std::fflush(stdout);
    std::fprintf(stderr, "fbinst: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "fbinst: %s\n", e.what());
    return 1;
  }
}
