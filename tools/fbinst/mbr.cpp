// Sector 0: boot code, disk signature and the partition table.
#include <cstring>

#include "tools/fbinst/bytes.h"
#include "tools/fbinst/layout.h"

namespace fbinst {
namespace {

// Real-mode code at 0000:7C00: prints the message after it, then hands the
// boot to the next device (INT 18h) and halts if the BIOS returns.
constexpr uint8_t kPlainBootCode[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 0x7C00
    0xFB,              // sti
    0xBE, 0x22, 0x7C,  // mov si, 0x7C22 (message)
    0xFC,              // cld
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz done
    0xB4, 0x0E,        // mov ah, 0x0E
    0xBB, 0x07, 0x00,  // mov bx, 7
    0xCD, 0x10,        // int 0x10
    0xEB, 0xF2,        // jmp next
    0xCD, 0x18,        // done: int 0x18
    0xF4,              // halt: hlt
    0xEB, 0xFD,        // jmp halt
};
static_assert(sizeof(kPlainBootCode) == 0x22);
constexpr char kAreaMessage[] = "Tamsel boot area: no system loader installed\r\n";
constexpr char kRawMessage[] = "No system on this disk, trying the next boot device\r\n";
static_assert(sizeof(kPlainBootCode) + sizeof(kRawMessage) <= kBootCodeBytes);

}  // namespace

void EncodeChs(uint64_t lba, uint32_t heads, uint32_t sectors_per_track, uint8_t out[3]) {
  uint64_t cylinder = lba / (static_cast<uint64_t>(heads) * sectors_per_track);
  uint32_t head = static_cast<uint32_t>((lba / sectors_per_track) % heads);
  uint32_t sector = static_cast<uint32_t>(lba % sectors_per_track) + 1;
  if (cylinder > 1023) {
    cylinder = 1023;
    head = heads - 1;
    sector = sectors_per_track;
  }
  out[0] = static_cast<uint8_t>(head);
  out[1] = static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  out[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

void PutPlainBootCode(bool raw, uint8_t mbr[512]) {
  std::memset(mbr, 0, kBootCodeBytes);
  std::memcpy(mbr, kPlainBootCode, sizeof kPlainBootCode);
  const char* message = raw ? kRawMessage : kAreaMessage;
  std::memcpy(mbr + sizeof kPlainBootCode, message, std::strlen(message) + 1);
}

bool HasPlainBootCode(const uint8_t mbr[512]) { return std::memcmp(mbr, kPlainBootCode, sizeof kPlainBootCode) == 0; }

void BuildMbr(const Plan& plan, uint32_t disk_signature, uint8_t out[512]) {
  std::memset(out, 0, 512);
  PutPlainBootCode(plan.raw, out);
  Put32(out + 440, disk_signature);
  uint8_t* e = out + 446 + 16 * plan.partition_index;
  e[0] = plan.raw ? 0x00 : 0x80;
  EncodeChs(plan.partition_lba, plan.heads, plan.sectors_per_track, e + 1);
  e[4] = 0x0C;
  EncodeChs(plan.partition_lba + plan.partition_sectors - 1, plan.heads, plan.sectors_per_track, e + 5);
  Put32(e + 8, static_cast<uint32_t>(plan.partition_lba));
  Put32(e + 12, static_cast<uint32_t>(plan.partition_sectors));
  out[510] = 0x55;
  out[511] = 0xAA;
}

std::vector<PartitionEntry> ReadPartitions(const uint8_t mbr[512]) {
  std::vector<PartitionEntry> result;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return result;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = mbr + 446 + 16 * i;
    if (e[4] == 0) continue;
    result.push_back({i, e[0], e[4], Get32(e + 8), Get32(e + 12)});
  }
  return result;
}

}  // namespace fbinst
