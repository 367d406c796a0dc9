// udisks2, the desktop's disk service, on the system bus. Its daemon is
// never started for the tool: without it the tool does the work itself.
#pragma once
#include <string>

namespace fbinst::udisks {

// Whether udisks2's daemon runs now.
bool Runs();
// Unmounts the file system on device (such as /dev/sdb1) from all its
// mount points. False with the reason when udisks2 did not.
bool Unmount(const std::string& device, std::string* why);
// Has the kernel read device's partition table again.
bool Rescan(const std::string& device, std::string* why);

}  // namespace fbinst::udisks
