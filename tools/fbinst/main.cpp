// fbinst: prepares a USB disk as a boot disk with a reserved area holding a
// data archive, and turns it back into a plain disk.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fbinst/disk.h"
#include "tools/fbinst/layout.h"
#include "tools/fbinst/programs.h"
#include "tools/fbinst/progress.h"
#include "tools/fbinst/safety.h"
#include "tools/fbinst/targets.h"

namespace {

using fbinst::Failure;
using tamsel::Sprintf;

struct UsageError : Failure {
  using Failure::Failure;
};

const char* Usage() {
  return _("usage: fbinst -l | fbinst TARGET format [--raw] [--force] [--zip] [--fat32] [--align] [--primary SIZE] "
           "[--extended SIZE] | fbinst TARGET clear | fbinst TARGET load FILE | fbinst TARGET pack | fbinst TARGET info");
}

struct Command {
  std::string target;
  std::string verb;
  std::string file;
  fbinst::FormatOptions format;
};

Command Parse(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError(Sprintf(_("no command given; %s"), Usage()));
  Command c;
  if (args[0] == "-l" || args[0] == "--list") {
    if (args.size() != 1) throw UsageError(_("-l takes no further arguments"));
    c.verb = "list";
    return c;
  }
  if (args[0] == "-h" || args[0] == "--help") throw UsageError(Usage());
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
      if (auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = opt.substr(eq + 1);
        opt = opt.substr(0, eq);
        inline_value = true;
      }
      if (opt == "--primary" || opt == "--extended") {
        if (!inline_value) {
          if (i + 1 >= rest.size()) throw UsageError(Sprintf(_("%s needs a size such as 14m"), opt.c_str()));
          value = rest[++i];
        }
        uint64_t bytes = 0;
        if (!fbinst::ParseSize(value, &bytes))
          throw UsageError(Sprintf(_("%s: bad size '%s' (use a number with k, m or g)"), opt.c_str(), value.c_str()));
        (opt == "--primary" ? c.format.primary_bytes : c.format.extended_bytes) = bytes;
        (opt == "--primary" ? primary_set : extended_set) = true;
        continue;
      }
      if (inline_value) throw UsageError(Sprintf(_("%s takes no value"), opt.c_str()));
      if (opt == "--raw") c.format.raw = true;
      else if (opt == "--force") c.format.force = true;
      else if (opt == "--zip") c.format.zip = true;
      else if (opt == "--fat32") {
      } else if (opt == "--align") c.format.align = true;
      else throw UsageError(Sprintf(_("format: unknown option '%s'"), opt.c_str()));
    }
    if (c.format.raw && (c.format.zip || primary_set || extended_set))
      throw UsageError(_("--raw makes a plain disk and cannot be combined with --zip, --primary or --extended"));
  } else {
    throw UsageError(Sprintf(_("unknown command '%s'; %s"), c.verb.c_str(), Usage()));
  }
  return c;
}

void RecordWritten(const Command& c, uint64_t bytes) {
  const char* path = std::getenv("TAMSEL_FBINST_STATS");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %llu\n", c.verb.c_str(), static_cast<unsigned long long>(bytes));
    std::fclose(f);
  }
}

int Execute(const Command& c) {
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
    if (!fbinst::Info(disk, fbinst::FindLoaderTools(false), &problem, progress)) throw Failure(problem);
    return 0;
  }
  fbinst::CheckWritable({target.label, d.path, d.from_table, d.usb || d.removable_flag || d.type == DRIVE_REMOVABLE});
  // Helper programs are looked up before the disk is opened.
  std::string mkfs;
  fbinst::LoaderTools loader;
  if (c.verb == "format") mkfs = fbinst::FindProgram("mkfs.fat", "dosfstools");
  if (c.verb == "clear" || c.verb == "pack") loader = fbinst::FindLoaderTools(c.verb == "pack");
  fbinst::Disk disk(d.path, target.label, true);
  // Checked again before the first write.
  disk.ExpectIdentity(target.identity);
  fbinst::Progress progress(disk.prefix());
  if (c.verb == "format") fbinst::Format(disk, c.format, {mkfs}, progress);
  else if (c.verb == "clear") fbinst::Clear(disk, loader, progress);
  else if (c.verb == "load") fbinst::Load(disk, c.file, progress);
  else if (c.verb == "pack") fbinst::Pack(disk, loader, progress);
  RecordWritten(c, disk.bytes_written());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tamsel::UseTranslations("tamsel-tools");
  std::vector<std::string> args(argv + 1, argv + argc);
  // Failures are reported in fbinst's own one line.
  tamsel::drives::QuietTableWarnings();
  try {
    Command c = Parse(args);
    return Execute(c);
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "fbinst: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "fbinst: %s\n", e.what());
    return 1;
  }
}
