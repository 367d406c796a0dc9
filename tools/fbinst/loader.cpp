#include "tools/fbinst/loader.h"

#include <unistd.h>

namespace fbinst {
namespace {

std::string GrubFolder(const std::string& platform, const std::string& package) {
  std::string lib = FindFile("GRUB_LIB", "/usr/lib/grub");
  std::string dir = (lib.empty() ? std::string("/usr/lib/grub") : lib) + "/" + platform;
  if (access((dir + "/kernel.img").c_str(), R_OK) != 0)
    throw Failure(Sprintf(_("GRUB's %s images are missing in %s (package %s)"), platform.c_str(), dir.c_str(),
                          package.c_str()));
  return dir;
}

}  // namespace

LoaderTools FindLoaderTools(bool grub) {
  LoaderTools tools;
  if (grub) {
    tools.mkimage = FindProgram("grub-mkimage", "grub-common");
    tools.bios_dir = GrubFolder("i386-pc", "grub-pc-bin");
    tools.efi_dir = GrubFolder("x86_64-efi", "grub-efi-amd64-bin");
    tools.shim = FindFile("SHIM", "/usr/lib/shim/shimx64.efi.signed");
    tools.signed_grub = FindFile("GRUB_SIGNED", "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed");
    if (tools.shim.empty() || tools.signed_grub.empty()) tools.shim.clear(), tools.signed_grub.clear();
  }
  tools.mcopy = FindProgram("mcopy", "mtools");
  tools.mmd = FindProgram("mmd", "mtools");
  tools.mdel = FindProgram("mdel", "mtools");
  return tools;
}

std::string EarlyConfig(const ArchiveSpan& archive, Firmware firmware) {
  // GRUB runs an embedded configuration with its rescue parser: plain
  // commands only, no conditions and no comments.
  std::string blocks = std::to_string(archive.lba) + "+" + std::to_string(archive.sectors);
  std::string text;
  if (firmware == Firmware::kBios) {
    // root is the BIOS boot drive, without a partition.
    text += "loopback arc (${root})" + blocks + "\n";
  } else {
    // The disk this loader was read from, without its partition.
    text += "regexp --set=1:tamsel_disk '^\\(([^,)]+)' \"${cmdpath}\"\n";
    text += "loopback arc (${tamsel_disk})" + blocks + "\n";
  }
  text += "set root=arc\nset prefix=(arc)/boot/grub\n";
  return text;
}

}  // namespace fbinst
