/*
 * Finds and wipes leftover partition-table and file-system signatures with libblkid.
 * FindSignatures runs one probe over the whole disk and keeps each hit's type, magic offset and
 * magic length. EraseSignatures calls it repeatedly and zeroes each magic in place by reading,
 * patching and rewriting whole sectors, until a probe comes back clean.
 */
#include "tools/fbinst/signatures.h"

#include <blkid/blkid.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "tools/fbinst/bytes.h"
#include "tools/fbinst/layout.h"
#include "tools/fbinst/store_io.h"

namespace fbinst {
namespace {

// Passes of looking and erasing; each one uncovers what the last one hid.
constexpr int kMaxPasses = 8;

struct ProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

Probe OpenProbe(const Disk& disk) {
  Probe probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), disk.fd(), 0, 0) != 0)
    throw Failure(Sprintf(_("%s cannot be examined for the signatures of an earlier use (libblkid)"),
                          disk.prefix().c_str()));
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_MAGIC | BLKID_SUBLKS_BADCSUM);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_MAGIC | BLKID_PARTS_FORCE_GPT);
  return probe;
}

// What the probe found under name, when it has it.
bool Lookup(blkid_probe probe, const char* name, std::string* value) {
  const char* data = nullptr;
  size_t size = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &size) != 0 || !data) return false;
  // Text values count their terminating NUL; magic bytes do not have one.
  *value = std::string(data, size);
  return true;
}

}  // namespace

std::vector<Signature> FindSignatures(const Disk& disk) {
  Probe probe = OpenProbe(disk);
  std::vector<Signature> found;
  while (blkid_do_probe(probe.get()) == 0) {
    std::string type, offset, magic;
    // A hit is either a file system (TYPE) or a partition table (PTTYPE); either way it needs an
    // offset and magic bytes before it can be erased.
    bool known = (Lookup(probe.get(), "TYPE", &type) && Lookup(probe.get(), "SBMAGIC_OFFSET", &offset) &&
                  Lookup(probe.get(), "SBMAGIC", &magic)) ||
                 (Lookup(probe.get(), "PTTYPE", &type) && Lookup(probe.get(), "PTMAGIC_OFFSET", &offset) &&
                  Lookup(probe.get(), "PTMAGIC", &magic));
    if (!known || magic.empty()) continue;
    Signature s;
    // Assigning through c_str() stops at the first NUL, which drops the terminator that Lookup
    // kept.
    s.type = type.c_str();
    s.offset = std::strtoull(offset.c_str(), nullptr, 10);
    s.length = magic.size();
    // The subtraction keeps offset plus length from overflowing; hits that reach past the disk are
    // dropped.
    if (s.offset < disk.size_bytes() && s.length <= disk.size_bytes() - s.offset) found.push_back(s);
  }
  return found;
}

void EraseSignatures(Disk& disk) {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    std::vector<Signature> found = FindSignatures(disk);
    // Returns as soon as a probe is clean; after kMaxPasses passes it returns without looking
    // again.
    if (found.empty()) return;
    for (const Signature& s : found) {
      // Magic bytes are patched inside whole sectors. With 512-byte sectors, offset 1000 and
      // length 8, bytes 512 to 1024 are read and bytes 488 to 495 of the buffer are zeroed.
      uint64_t first = s.offset / kSector * kSector;
      uint64_t end = RoundUp(s.offset + s.length, kSector);
      AlignedBuffer sectors(static_cast<size_t>(end - first));
      disk.Read(first, sectors.get(), sectors.size);
      std::memset(sectors.get() + (s.offset - first), 0, s.length);
      disk.Write(first, sectors.get(), sectors.size);
    }
  }
}

}  // namespace fbinst
