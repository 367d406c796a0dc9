// Small hand-made GIF byte strings for the walker tests and the seed corpus.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace gif_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Le16(unsigned v) { return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}; }

// Signature and logical screen; packed 0x80 | n gives a global table of
// 2^(n+1) entries, which follows filled with a ramp.
inline Bytes Header(unsigned width, unsigned height, std::uint8_t packed, const char* signature = "GIF89a") {
  Bytes out(signature, signature + 6);
  out = out + Le16(width) + Le16(height) + Bytes{packed, 0, 0};
  if (packed & 0x80) {
    int bytes = 3 * (1 << ((packed & 7) + 1));
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(i * 7));
  }
  return out;
}

inline Bytes Gce(unsigned delay, unsigned disposal, bool transparent = false, std::uint8_t index = 0) {
  return Bytes{0x21, 0xF9, 0x04, static_cast<std::uint8_t>((disposal << 2) | (transparent ? 1 : 0))} + Le16(delay) +
         Bytes{index, 0x00};
}

// A data sub-block chain holding the given bytes, terminator included.
inline Bytes Chain(const Bytes& data) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += 255) {
    size_t n = std::min<size_t>(255, data.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
  }
  out.push_back(0);
  return out;
}

inline Bytes Comment(const std::string& text) { return Bytes{0x21, 0xFE} + Chain(Bytes(text.begin(), text.end())); }

inline Bytes Looping() {
  const char* id = "NETSCAPE2.0";
  return Bytes{0x21, 0xFF, 0x0B} + Bytes(id, id + 11) + Bytes{0x03, 0x01, 0x00, 0x00, 0x00};
}

inline Bytes PlainText() {
  return Bytes{0x21, 0x01, 0x0C} + Le16(1) + Le16(2) + Le16(40) + Le16(10) + Bytes{8, 10, 1, 0} +
         Chain(Bytes{'h', 'i'});
}

// A 2 x 2 image of index 1, minimum code size 2: the codes clear, 1, 6
// ("1 1"), 1 in 3 bits and end in 4 bits, packed from the low bit up.
inline Bytes ImageLzw() { return Bytes{0x02} + Chain(Bytes{0x8C, 0x53}); }

// Image descriptor with packed byte; a local table (packed bit 7) is filled
// with a ramp; then the LZW data.
inline Bytes Image(unsigned left, unsigned top, unsigned width, unsigned height, std::uint8_t packed = 0,
                   const Bytes& lzw = ImageLzw()) {
  Bytes out = Bytes{0x2C} + Le16(left) + Le16(top) + Le16(width) + Le16(height) + Bytes{packed};
  if (packed & 0x80) {
    int bytes = 3 * (1 << ((packed & 7) + 1));
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(255 - i));
  }
  return out + lzw;
}

inline Bytes Trailer() { return Bytes{0x3B}; }

// One expected frame: where its span lies in the source and what is reported.
struct Frame {
  size_t span_start;
  size_t span_length;
  std::uint32_t delay;
  int disposal;
  bool image;  // position and size are reported only for images
  long left, top, width, height;
};

struct Case {
  std::string name;
  Bytes data;
  int global_table_bytes;
  std::vector<Frame> frames;
};

// The walker's edge cases. Offsets are computed from the pieces so that a
// fixture and its expectations cannot drift apart.
inline std::vector<Case> Cases() {
  std::vector<Case> cases;
  const Bytes h16 = Header(20, 10, 0x83);  // 16 entries: G = 48
  const Bytes h0 = Header(20, 10, 0x00);   // no global table
  const Bytes img = Image(1, 2, 2, 2);
  const Bytes gce = Gce(25, 2);
  const size_t f16 = h16.size(), f0 = h0.size();

  cases.push_back({"no_global_table", h0 + gce + img + Trailer(), 0,
                   {{f0, gce.size() + img.size(), 25, 2, true, 1, 2, 2, 2}}});
  cases.push_back({"image_without_gce", h16 + img + Trailer(), 48,
                   {{f16, img.size(), 0xFFFFFFFFu, 0, true, 1, 2, 2, 2}}});
  {
    Bytes c = Comment("between");
    cases.push_back({"gce_comment_image", h16 + gce + c + img + Trailer(), 48,
                     {{f16, gce.size() + c.size() + img.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes second = Gce(99, 1);
    cases.push_back({"two_gces_first_wins", h16 + gce + second + img + Trailer(), 48,
                     {{f16, 16 + img.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes lead = Looping() + Comment("one") + Comment("two");
    Bytes first = Gce(70, 0) + Image(0, 0, 20, 10);
    Bytes second = Gce(68, 1) + Image(4, 3, 15, 5);
    cases.push_back({"leading_extensions_belong_to_no_frame",
                     h16 + lead + first + second + Comment("after") + Trailer(), 48,
                     {{f16 + lead.size(), first.size(), 70, 0, true, 0, 0, 20, 10},
                      {f16 + lead.size() + first.size(), second.size(), 68, 1, true, 4, 3, 15, 5}}});
  }
  {
    Bytes first = gce + img;
    cases.push_back({"gce_then_trailer_is_no_frame", h16 + first + Gce(10, 0) + Trailer(), 48,
                     {{f16, first.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes first = gce + img;
    Bytes unknown = Bytes{0x21, 0x02} + Chain(Bytes{1, 2, 3});
    cases.push_back({"unknown_label_ends_walk", h16 + first + unknown + gce + img + Trailer(), 48,
                     {{f16, first.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes local = Image(0, 0, 2, 2, 0x87);  // 256-entry local table: T = 768
    cases.push_back({"local_table_256", h16 + gce + local + Trailer(), 48,
                     {{f16, 8 + local.size(), 25, 2, true, 0, 0, 2, 2}}});
  }
  {
    Bytes first = gce + img;
    Bytes cut = gce + Image(0, 0, 2, 2, 0, Bytes{0x02, 0x05, 1, 2, 3});  // size byte 5, then the data ends
    cases.push_back({"data_ends_inside_image_chain", h16 + first + cut, 48,
                     {{f16, first.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes first = gce + img;
    Bytes cut = gce + Image(0, 0, 2, 2, 0, Bytes{0x02, 0x03, 1, 2, 3});  // chain lacks its terminator
    cases.push_back({"data_ends_before_chain_terminator", h16 + first + cut, 48,
                     {{f16, first.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes first = gce + img;
    Bytes last = Gce(5, 3) + Image(3, 4, 5, 6);
    cases.push_back({"last_image_ends_at_end_without_trailer", h16 + first + last, 48,
                     {{f16, first.size(), 25, 2, true, 1, 2, 2, 2},
                      {f16 + first.size(), last.size(), 5, 3, true, 3, 4, 5, 6}}});
  }
  {
    Bytes first = gce + PlainText();
    Bytes second = Image(1, 2, 2, 2);
    cases.push_back({"plain_text_is_a_graphic", h16 + first + second + Trailer(), 48,
                     {{f16, first.size(), 25, 2, false, 0, 0, 0, 0},
                      {f16 + first.size(), second.size(), 0xFFFFFFFFu, 0, true, 1, 2, 2, 2}}});
  }
  {
    Bytes first = gce + Looping() + img;
    cases.push_back({"application_extension_inside_span", h16 + first + Trailer(), 48,
                     {{f16, first.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes first = gce + img;
    Bytes partial = Bytes(gce.begin(), gce.begin() + 5);  // graphic control extension cut short
    cases.push_back({"truncated_gce", h16 + first + partial, 48, {{f16, first.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes first = gce + img;
    Bytes partial = Bytes{0x2C, 0, 0, 0, 0, 2, 0, 2};  // descriptor without its packed byte
    cases.push_back({"truncated_descriptor", h16 + first + partial, 48,
                     {{f16, first.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes first = gce + img;
    cases.push_back({"introducer_in_last_byte", h16 + first + Bytes{0x21}, 48,
                     {{f16, first.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  {
    Bytes first = gce + img;
    Bytes long_comment = Bytes{0x21, 0xFE} + Chain(Bytes(600, 'x'));
    cases.push_back({"comment_spanning_several_sub_blocks", h16 + long_comment + first + Trailer(), 48,
                     {{f16 + long_comment.size(), first.size(), 25, 2, true, 1, 2, 2, 2}}});
  }
  cases.push_back({"header_only", h16, 48, {}});
  {
    Bytes claimed = Header(2, 2, 0x87);
    claimed.resize(13);
    cases.push_back({"global_table_claimed_but_missing", claimed, 768, {}});
  }
  return cases;
}

// Holds bytes so that the last one sits right before a page the process may
// not read: any read past the end faults, with or without a sanitizer.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(const Bytes& data) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    data_pages_ = (data.size() + page - 1) / page * page;
    if (data_pages_ == 0) data_pages_ = page;
    total_ = data_pages_ + page;
    void* map = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(map);
    if (mprotect(base_ + data_pages_, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    begin_ = base_ + data_pages_ - data.size();
    if (!data.empty()) std::memcpy(begin_, data.data(), data.size());
  }
  ~GuardedBuffer() { munmap(base_, total_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  const std::uint8_t* data() const { return begin_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* begin_ = nullptr;
  size_t data_pages_ = 0;
  size_t total_ = 0;
};

}  // namespace gif_fixtures
