// Picture loading from memory: a stream over a global memory block and a
// loader that decodes GIF (first frame) and BMP data into a still picture
// that renders into a device context.
#pragma once
#include "platform/kernel/wintypes.h"

#define CTL_E_INVALIDPICTURE static_cast<HRESULT>(0x800A01E1u)
#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001u)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009u)

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

#define STGTY_STREAM 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1

using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

extern const IID IID_IUnknown;
extern const IID IID_IStream;
extern const IID IID_IPicture;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct STATSTG {
  LPSTR pwcsName;  // always null here
  DWORD type;
  ULONGLONG cbSize;
};

class IStream : public IUnknown {
 public:
  virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULONGLONG* new_position) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

 protected:
  ~IStream() = default;
};

class IPicture : public IUnknown {
 public:
  virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
  virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
  // Draws the source rectangle (HIMETRIC, y counted upward from the bottom
  // edge, so ySrc = height with cySrc = -height is the whole picture upright)
  // scaled into (x, y, cx, cy). Transparent pixels leave the destination.
  virtual HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC x_src,
                         OLE_YPOS_HIMETRIC y_src, OLE_XSIZE_HIMETRIC cx_src, OLE_YSIZE_HIMETRIC cy_src,
                         LPCRECT bounds) = 0;

 protected:
  ~IPicture() = default;
};

// A stream over the bytes of block (its GlobalSize), positioned at 0. With
// delete_on_release the last Release frees the block.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL delete_on_release, IStream** stream);

// Reads size bytes from the stream's position (the rest of the stream when
// size is 0 or less) and decodes them. riid: IID_IPicture or IID_IUnknown.
HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL run_mode, const IID& riid, void** picture);
