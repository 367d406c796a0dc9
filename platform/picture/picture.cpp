/*
 * Supplies the picture loading calls on top of the decoders. CreateStreamOnHGlobal wraps an
 * existing global memory block in a GlobalStream for reading. OleLoadPicture reads a stream's
 * bytes, picks the GIF or BMP decoder from the leading bytes and wraps the result in a
 * StillPicture. Both objects count references atomically, start at one for their creator and
 * delete themselves when Release reaches zero. StillPicture reports its size in HIMETRIC units
 * from the screen DPI, and in Render it samples its pixels into the clipped destination and hands
 * them to the GDI layer.
 */
#include "platform/picture/picture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/global_memory.h"
#include "platform/picture/decode.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

namespace {

bool SameIid(const IID& a, const IID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// Reads through a global memory block; position_ is the next byte to read.
class GlobalStream final : public IStream {
 public:
  // delete_on_release decides whether the last Release also frees the block.
  GlobalStream(HGLOBAL block, bool delete_on_release) : block_(block), delete_on_release_(delete_on_release) {}

  HRESULT QueryInterface(const IID& riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (SameIid(riid, IID_IUnknown) || SameIid(riid, IID_IStream)) {
      AddRef();
      *object = static_cast<IStream*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // references_ starts at 1, the reference the creator holds.
  ULONG AddRef() override { return ++references_; }
  // At zero the object deletes itself, first freeing the block if ownership was handed over.
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) {
      if (delete_on_release_) GlobalFree(block_);
      delete this;
    }
    return left;
  }

  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    if (read != nullptr) *read = 0;
    if (buffer == nullptr && bytes > 0) return STG_E_INVALIDPOINTER;
    // The block's size is read again on every call.
    ULONGLONG size = GlobalSize(block_);
    // A position past the end, which Seek allows, reads nothing.
    ULONGLONG n = position_ < size ? std::min<ULONGLONG>(bytes, size - position_) : 0;
    if (n > 0) {
      // The block stays locked only for the copy.
      const auto* data = static_cast<const std::uint8_t*>(GlobalLock(block_));
      if (data == nullptr) return E_FAIL;
      std::memcpy(buffer, data + position_, static_cast<std::size_t>(n));
      GlobalUnlock(block_);
      position_ += n;
    }
    if (read != nullptr) *read = static_cast<ULONG>(n);
    // S_FALSE reports a short read, including one at the end.
    return n < bytes ? S_FALSE : S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULONGLONG* new_position) override {
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(GlobalSize(block_)); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = base + move.QuadPart;
    // Seeking before the start fails and keeps the position; seeking past the end is allowed.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (new_position != nullptr) *new_position = position_;
    return S_OK;
  }

  // flags are not read. Only the name, type and size are filled, so the caller clears the other
  // fields.
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    stat->pwcsName = nullptr;
    stat->type = STGTY_STREAM;
    stat->cbSize = GlobalSize(block_);
    return S_OK;
  }

 private:
  // Private so that the object is destroyed only through Release.
  ~GlobalStream() = default;

  HGLOBAL block_;
  bool delete_on_release_;
  std::atomic<ULONG> references_{1};
  ULONGLONG position_ = 0;
};

class StillPicture final : public IPicture {
 public:
  explicit StillPicture(tamsel::picture::Image image) : image_(std::move(image)) {
    int dpi_x = GetDeviceCaps(nullptr, LOGPIXELSX);
    int dpi_y = GetDeviceCaps(nullptr, LOGPIXELSY);
    // HIMETRIC is hundredths of a millimetre, 2540 to the inch, so 96 pixels at 96 DPI give 2540.
    // A DPI of 0 or less falls back to 96.
    himetric_w_ = MulDiv(image_.width, 2540, dpi_x > 0 ? dpi_x : 96);
    himetric_h_ = MulDiv(image_.height, 2540, dpi_y > 0 ? dpi_y : 96);
  }

  HRESULT QueryInterface(const IID& riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (SameIid(riid, IID_IUnknown) || SameIid(riid, IID_IPicture)) {
      AddRef();
      *object = static_cast<IPicture*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (width == nullptr) return E_POINTER;
    *width = himetric_w_;
    return S_OK;
  }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (height == nullptr) return E_POINTER;
    *height = himetric_h_;
    return S_OK;
  }

  HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC x_src, OLE_YPOS_HIMETRIC y_src,
                 OLE_XSIZE_HIMETRIC cx_src, OLE_YSIZE_HIMETRIC cy_src, LPCRECT bounds) override {
    // A zero source size is refused. Negative source sizes are accepted and mirror the picture.
    if (cx <= 0 || cy <= 0 || cx_src == 0 || cy_src == 0) return E_INVALIDARG;
    tamsel::gdi::DcState state;
    if (!tamsel::gdi::GetDcState(dc, state)) return E_INVALIDARG;
    // Visible part of the destination, in DC coordinates.
    std::int64_t left = std::max<std::int64_t>(x, static_cast<std::int64_t>(state.clip.left) - state.origin.x);
    std::int64_t top = std::max<std::int64_t>(y, static_cast<std::int64_t>(state.clip.top) - state.origin.y);
    std::int64_t right = std::min<std::int64_t>(static_cast<std::int64_t>(x) + cx,
                                                static_cast<std::int64_t>(state.clip.right) - state.origin.x);
    std::int64_t bottom = std::min<std::int64_t>(static_cast<std::int64_t>(y) + cy,
                                                 static_cast<std::int64_t>(state.clip.bottom) - state.origin.y);
    // Drawing nothing because nothing is visible still succeeds.
    if (right <= left || bottom <= top) return S_OK;
    int w = static_cast<int>(right - left);
    int h = static_cast<int>(bottom - top);

    // Source column of each destination column, and source row of each row;
    // -1 where the source rectangle reaches outside the picture.
    const double px_per_hm_x = static_cast<double>(image_.width) / himetric_w_;
    const double px_per_hm_y = static_cast<double>(image_.height) / himetric_h_;
    std::vector<int> columns(w), rows(h);
    for (int i = 0; i < w; ++i) {
      // Each destination pixel samples at its centre: the +0.5 maps it into the range x_src to
      // x_src + cx_src, which is then scaled to a picture column.
      double hm = x_src + (static_cast<double>(left - x + i) + 0.5) * cx_src / cx;
      double col = std::floor(hm * px_per_hm_x);
      columns[i] = col >= 0 && col < image_.width ? static_cast<int>(col) : -1;
    }
    for (int j = 0; j < h; ++j) {
      double hm = y_src + (static_cast<double>(top - y + j) + 0.5) * cy_src / cy;
      // HIMETRIC y counts up from the picture's bottom, so the row comes from himetric_h_ minus
      // hm. E.g. for a 96-pixel-high picture at 96 DPI drawn with y_src 2540, cy_src -2540 and cy
      // 96, the first row samples hm of about 2526.8, which maps to row 0, the top.
      double row = std::floor((himetric_h_ - hm) * px_per_hm_y);
      rows[j] = row >= 0 && row < image_.height ? static_cast<int>(row) : -1;
    }
    // Cells outside the picture stay 0, with zero alpha, like transparent pixels.
    std::vector<std::uint32_t> block(static_cast<std::size_t>(w) * h, 0);
    for (int j = 0; j < h; ++j) {
      if (rows[j] < 0) continue;
      const std::uint32_t* src = image_.pixels.data() + static_cast<std::size_t>(rows[j]) * image_.width;
      std::uint32_t* out = block.data() + static_cast<std::size_t>(j) * w;
      for (int i = 0; i < w; ++i) {
        if (columns[i] >= 0) out[i] = src[columns[i]];
      }
    }
    // The block is placed at the top-left of the visible part, not at x and y.
    if (!tamsel::gdi::PutPixels(dc, static_cast<int>(left), static_cast<int>(top), w, h, block.data(),
                                tamsel::gdi::PixelMode::kKeyAlpha)) {
      return E_FAIL;
    }
    return S_OK;
  }

 private:
  ~StillPicture() = default;

  tamsel::picture::Image image_;
  LONG himetric_w_ = 0;
  LONG himetric_h_ = 0;
  std::atomic<ULONG> references_{1};
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL delete_on_release, IStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  if (block == nullptr) return E_INVALIDARG;  // streams over new blocks are not needed here
  // Locking checks that the handle names a usable block.
  void* data = GlobalLock(block);
  if (data == nullptr) return E_INVALIDARG;
  GlobalUnlock(block);
  *stream = new GlobalStream(block, delete_on_release != FALSE);
  return S_OK;
}

// run_mode is not read.
HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL run_mode, const IID& riid, void** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  if (stream == nullptr) return E_INVALIDARG;
  if (!SameIid(riid, IID_IPicture) && !SameIid(riid, IID_IUnknown)) return E_NOINTERFACE;

  ULONGLONG want;
  // A positive size reads exactly that many bytes. Otherwise everything from the current position
  // to the end is read, found through Stat and a zero Seek from the current position.
  if (size > 0) {
    want = static_cast<ULONGLONG>(size);
  } else {
    STATSTG stat{};
    ULONGLONG position = 0;
    LARGE_INTEGER zero{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) {
      return E_FAIL;
    }
    want = stat.cbSize > position ? stat.cbSize - position : 0;
  }
  // More than 1 GiB is refused before anything is allocated.
  if (want > (1ull << 30)) return E_OUTOFMEMORY;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(want));
  std::size_t have = 0;
  while (have < bytes.size()) {
    // Reads go in pieces of 1 MiB so each request fits a ULONG; a short read ends the loop.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - have, 1u << 20));
    ULONG got = 0;
    HRESULT hr = stream->Read(bytes.data() + have, chunk, &got);
    if (FAILED(hr)) return hr;
    have += got;
    if (got < chunk) break;
  }
  bytes.resize(have);  // a short stream is decoded as far as it goes

  tamsel::picture::Image image;
  // The format is chosen by the first bytes alone.
  bool gif = have >= 3 && std::memcmp(bytes.data(), "GIF", 3) == 0;
  bool bmp = have >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
  if (!gif && !bmp) return CTL_E_INVALIDPICTURE;
  bool ok = gif ? tamsel::picture::DecodeGif(bytes.data(), bytes.size(), image)
                : tamsel::picture::DecodeBmp(bytes.data(), bytes.size(), image);
  if (!ok) return CTL_E_INVALIDPICTURE;
  // The new object's one reference goes to the caller.
  IPicture* result = new StillPicture(std::move(image));
  // Both interfaces point at the same object; the cast only changes the static type.
  if (SameIid(riid, IID_IUnknown)) {
    *picture = static_cast<IUnknown*>(result);
  } else {
    *picture = result;
  }
  return S_OK;
}
