/*
 * Loads a picture from a resource or a global memory block and shows it through an off-screen
 * canvas that OnPaint copies to the window. A GIF with two or more frames is walked through the
 * CGifWalker state (WalkData, WalkSize, WalkOffset) into one IPicture per frame, and Play starts a
 * thread that renders them in turn into the canvas, applying each frame's disposal and delay.
 * Anything else, including a one-frame GIF, becomes a single IPicture that Play renders once. A
 * successful load must come before Play, because it prepares the canvas. Unload stops and joins
 * any thread before it releases the frames, canvas and undo bitmap the thread draws with.
 */
#include "picture/PictureEx.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CPictureEx, CStatic)
  ON_WM_DESTROY()
  ON_WM_PAINT()
END_MESSAGE_MAP()

CPictureEx::CPictureEx() { StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

// Unload joins any playback thread, including one that lingered, before the stop event it waits on
// is closed.
CPictureEx::~CPictureEx() {
  Unload();
  CloseHandle(StopEvent);
  // Swapping with an empty vector releases the capacity that the clear in Unload keeps.
  std::vector<AnimationFrame>().swap(Frames);
}

BOOL CPictureEx::LoadFromResource(LPCSTR name) {
  HINSTANCE module = AfxGetResourceHandle();
  HRSRC resource = FindResourceA(module, name, "GIF");
  if (resource == nullptr) return FALSE;
  HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) return FALSE;
  DWORD size = SizeofResource(module, resource);
  // The resource bytes are copied into a movable global block because LoadFromMemory locks an
  // HGLOBAL and builds streams on it. The copy can be freed after loading because the
  // still-picture stream over it is created without ownership.
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, size);
  if (copy == nullptr) return FALSE;
  void* destination = GlobalLock(copy);
  void* source = LockResource(loaded);
  if (destination == nullptr || source == nullptr) {
    GlobalFree(copy);
    return FALSE;
  }
  std::memcpy(destination, source, size);
  GlobalUnlock(copy);
  BOOL result = LoadFromMemory(copy, size);
  GlobalFree(copy);
  return result;
}

BOOL CPictureEx::LoadStillPicture(HGLOBAL data, DWORD size) {
  IStream* stream = nullptr;
  // With FALSE the stream does not own data, so the caller keeps it and frees it.
  if (CreateStreamOnHGlobal(data, FALSE, &stream) != S_OK) return FALSE;
  HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                              reinterpret_cast<void**>(&StillPicture));
  stream->Release();
  // StillPicture is cleared on failure so that Play and Unload skip it.
  if (hr != S_OK) {
    StillPicture = nullptr;
    return FALSE;
  }
  return TRUE;
}

BOOL CPictureEx::LoadFromMemory(HGLOBAL data, DWORD size) {
  // The previous picture, its frames, its canvas and any thread are cleared before the new data is
  // read.
  Unload();
  WalkData = static_cast<const BYTE*>(GlobalLock(data));
  if (WalkData == nullptr) return FALSE;
  WalkSize = size;

  int width = 0, height = 0;
  if (BeginGif(&width, &height)) {
    IsGif = TRUE;
    PictureWidth = width;
    PictureHeight = height;
    int count = CountFrames();
    if (count == 0) {
      WalkData = nullptr;
      GlobalUnlock(data);
      return FALSE;
    }
    // A one-frame GIF needs no thread. It takes the still-picture path but keeps the size BeginGif
    // reported.
    if (count == 1) {
      WalkData = nullptr;
      GlobalUnlock(data);
      if (!LoadStillPicture(data, size)) return FALSE;
      return PrepareCanvas(PictureWidth, PictureHeight);
    }
    // ExtractFrame reads from WalkOffset, so it is set past the first 13 bytes and the
    // GlobalTableBytes of the global table.
    WalkOffset = 13 + static_cast<DWORD>(GlobalTableBytes);
    for (;;) {
      DWORD length = 0, delay = 0;
      SIZE frame_size{0, 0};
      POINT position{0, 0};
      int disposal = 0;
      HGLOBAL frame = ExtractFrame(&length, &delay, &frame_size, &position, &disposal);
      // A null frame ends the walk. A frame whose stream or picture fails is skipped, so Frames
      // can hold fewer entries than CountFrames gave.
      if (frame == nullptr) break;
      IStream* stream = nullptr;
      // With TRUE, releasing the stream frees the frame block, so GlobalFree is called only when
      // no stream was created.
      if (CreateStreamOnHGlobal(frame, TRUE, &stream) != S_OK) {
        GlobalFree(frame);
        continue;
      }
      IPicture* picture = nullptr;
      HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(length), FALSE, IID_IPicture,
                                  reinterpret_cast<void**>(&picture));
      stream->Release();
      if (hr == S_OK && picture != nullptr) {
        Frames.push_back(AnimationFrame{picture, static_cast<int>(frame_size.cx), static_cast<int>(frame_size.cy),
                                        static_cast<int>(position.x), static_cast<int>(position.y), delay, disposal});
      }
    }
    WalkData = nullptr;
    GlobalUnlock(data);
    if (Frames.empty()) return FALSE;
    return PrepareCanvas(PictureWidth, PictureHeight);
  }

  WalkData = nullptr;
  GlobalUnlock(data);
  if (!LoadStillPicture(data, size)) return FALSE;
  // IPicture gives its size in HIMETRIC (0.01 mm), and MulDiv by pixels per inch over 2540
  // converts it. For example, 5080 wide at 96 dpi gives 192 pixels.
  OLE_XSIZE_HIMETRIC himetric_width = 0;
  OLE_YSIZE_HIMETRIC himetric_height = 0;
  StillPicture->get_Width(&himetric_width);
  StillPicture->get_Height(&himetric_height);
  HDC dc = ::GetDC(m_hWnd);
  PictureWidth = MulDiv(himetric_width, GetDeviceCaps(dc, LOGPIXELSX), 2540);
  PictureHeight = MulDiv(himetric_height, GetDeviceCaps(dc, LOGPIXELSY), 2540);
  ::ReleaseDC(m_hWnd, dc);
  return PrepareCanvas(PictureWidth, PictureHeight);
}

BOOL CPictureEx::PrepareCanvas(int width, int height) {
  // The control is resized to the picture and keeps its position and z-order.
  SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  HDC dc = ::GetDC(m_hWnd);
  if (dc == nullptr) return FALSE;
  CanvasDC = CreateCompatibleDC(dc);
  if (CanvasDC == nullptr) {
    ::ReleaseDC(m_hWnd, dc);
    return FALSE;
  }
  CanvasBitmap = CreateCompatibleBitmap(dc, width, height);
  if (CanvasBitmap == nullptr) {
    ::ReleaseDC(m_hWnd, dc);
    DeleteDC(CanvasDC);
    CanvasDC = nullptr;
    return FALSE;
  }
  // The original bitmap is kept so that Unload can select it back before it deletes the canvas
  // bitmap.
  CanvasOldBitmap = SelectObject(CanvasDC, CanvasBitmap);
  BackgroundColor = GetSysColor(COLOR_BTNFACE);
  RECT whole{0, 0, width, height};
  FillRect(CanvasDC, &whole, reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(5)));
  ::ReleaseDC(m_hWnd, dc);
  CanvasReady = TRUE;
  return TRUE;
}

BOOL CPictureEx::Play() {
  if (!CanvasReady) return FALSE;
  if (IsGif && Frames.size() > 1) {
    if (PlaybackThread != nullptr) return FALSE;  // already playing: no second thread
    // A thread left over from a timed-out stop is joined first, which also resets the stop event
    // and flag that the new thread reads.
    JoinLingeringThread();
    PlaybackThread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &CPictureEx::PlaybackThreadMain, this, CREATE_SUSPENDED, nullptr));
    if (PlaybackThread != nullptr) ResumeThread(PlaybackThread);
    return FALSE;
  }
  if (StillPicture != nullptr) {
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    StillPicture->get_Width(&w);
    StillPicture->get_Height(&h);
    // A source that starts at h with height -h renders the IPicture upright, because HIMETRIC y
    // runs upward.
    if (StillPicture->Render(CanvasDC, 0, 0, PictureWidth, PictureHeight, 0, h, w, -h, nullptr) == S_OK) {
      ::InvalidateRect(m_hWnd, nullptr, FALSE);
      return TRUE;
    }
  }
  return FALSE;
}

unsigned CPictureEx::PlaybackThreadMain(void* control) {
  auto* self = static_cast<CPictureEx*>(control);
  // The frame at CurrentFrame is disposed before drawing starts. StopPlayback keeps the index, so
  // a later Play resumes from that frame.
  self->DisposeCurrentFrame();
  while (!self->StopRequested) {
    const AnimationFrame& frame = self->Frames[static_cast<size_t>(self->CurrentFrame.load())];
    // For disposal 3, the canvas area under the frame is saved into UndoDC before drawing, so that
    // DisposeCurrentFrame can put it back.
    if (frame.Disposal == 3) {
      self->UndoDC = CreateCompatibleDC(self->CanvasDC);
      self->UndoBitmap = CreateCompatibleBitmap(self->CanvasDC, frame.Width, frame.Height);
      if (self->UndoDC != nullptr && self->UndoBitmap != nullptr) {
        self->UndoOldBitmap = SelectObject(self->UndoDC, self->UndoBitmap);
        BitBlt(self->UndoDC, 0, 0, frame.Width, frame.Height, self->CanvasDC, frame.Left, frame.Top, SRCCOPY);
      }
    }
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    frame.Picture->get_Width(&w);
    frame.Picture->get_Height(&h);
    if (frame.Picture->Render(self->CanvasDC, frame.Left, frame.Top, frame.Width, frame.Height, 0, h, w, -h,
                              nullptr) == S_OK) {
      ::InvalidateRect(self->m_hWnd, nullptr, FALSE);
    }
    if (self->StopRequested) break;
    // Delay counts hundredths of a second, and values under 5 become 100 ms. For example, 7 waits
    // 70 ms and 2 waits 100 ms. Waiting on StopEvent lets StopPlayback cut the wait short.
    DWORD wait = frame.Delay >= 5 ? frame.Delay * 10u : 100u;
    WaitForSingleObject(self->StopEvent, wait);
    if (self->StopRequested) break;
    self->DisposeCurrentFrame();
    int next = self->CurrentFrame + 1;
    // After the last frame the index wraps to 0 and the whole canvas is cleared to
    // BackgroundColor, so the animation restarts on an empty background.
    if (next == static_cast<int>(self->Frames.size())) {
      next = 0;
      HBRUSH brush = CreateSolidBrush(self->BackgroundColor);
      if (brush != nullptr) {
        RECT whole{0, 0, self->PictureWidth, self->PictureHeight};
        FillRect(self->CanvasDC, &whole, brush);
        DeleteObject(brush);
      }
    }
    self->CurrentFrame = next;
  }
  return 0;
}

// This is called before the index advances, so it undoes the frame just shown.
void CPictureEx::DisposeCurrentFrame() {
  if (Frames.empty()) return;
  const AnimationFrame& frame = Frames[static_cast<size_t>(CurrentFrame.load())];
  // Disposal 2 fills the frame's rectangle with BackgroundColor. Disposal 3 copies back the saved
  // area and frees the undo DC and bitmap. Other values leave the canvas as drawn.
  if (frame.Disposal == 2) {
    HBRUSH brush = CreateSolidBrush(BackgroundColor);
    if (brush != nullptr) {
      RECT area{frame.Left, frame.Top, frame.Left + frame.Width, frame.Top + frame.Height};
      FillRect(CanvasDC, &area, brush);
      DeleteObject(brush);
    }
  } else if (frame.Disposal == 3 && UndoDC != nullptr) {
    BitBlt(CanvasDC, frame.Left, frame.Top, frame.Width, frame.Height, UndoDC, 0, 0, SRCCOPY);
    SelectObject(UndoDC, UndoOldBitmap);
    DeleteDC(UndoDC);
    DeleteObject(UndoBitmap);
    UndoDC = nullptr;
    UndoBitmap = nullptr;
  }
}

// The thread is waited on for up to 5 seconds. A thread still running becomes LingeringThread,
// after any older one is joined.
void CPictureEx::StopPlayback() {
  StopRequested = TRUE;
  SetEvent(StopEvent);
  if (PlaybackThread != nullptr) {
    if (WaitForSingleObject(PlaybackThread, 5000) == WAIT_OBJECT_0) {
      CloseHandle(PlaybackThread);
    } else {
      JoinLingeringThread();
      LingeringThread = PlaybackThread;
    }
    PlaybackThread = nullptr;
  }
  // A lingering thread still needs the stop signal.
  if (LingeringThread == nullptr) {
    // Resetting here makes the next Play's thread start without a pending stop.
    ResetEvent(StopEvent);
    StopRequested = FALSE;
  }
}

// The wait has no bound, so a caller about to free the canvas or frames knows that the old thread
// has finished drawing.
void CPictureEx::JoinLingeringThread() {
  if (LingeringThread == nullptr) return;
  WaitForSingleObject(LingeringThread, INFINITE);
  CloseHandle(LingeringThread);
  LingeringThread = nullptr;
  ResetEvent(StopEvent);
  StopRequested = FALSE;
}

void CPictureEx::Unload() {
  // Stopping and joining come first because the thread renders into CanvasDC and UndoDC, which are
  // released below.
  StopPlayback();
  JoinLingeringThread();
  if (StillPicture != nullptr) {
    StillPicture->Release();
    StillPicture = nullptr;
  }
  for (AnimationFrame& frame : Frames) frame.Picture->Release();
  Frames.clear();
  if (CanvasDC != nullptr) {
    SelectObject(CanvasDC, CanvasOldBitmap);
    DeleteDC(CanvasDC);
    DeleteObject(CanvasBitmap);
    CanvasDC = nullptr;
    CanvasBitmap = nullptr;
  }
  if (UndoDC != nullptr) {
    SelectObject(UndoDC, UndoOldBitmap);
    DeleteDC(UndoDC);
    DeleteObject(UndoBitmap);
    UndoDC = nullptr;
    UndoBitmap = nullptr;
  }
  WalkData = nullptr;
  WalkSize = 0;
  WalkOffset = 0;
  GlobalTableBytes = 0;
  PlaybackThread = nullptr;
  CanvasReady = FALSE;
  StopRequested = FALSE;
  IsGif = FALSE;
  // This makes the next animation start at its first frame.
  CurrentFrame = 0;
}

void CPictureEx::OnPaint() {
  CPaintDC dc(this);
  if (CanvasDC != nullptr) BitBlt(dc, 0, 0, PictureWidth, PictureHeight, CanvasDC, 0, 0, SRCCOPY);
}

void CPictureEx::OnDestroy() {
  // Playback stops before the window goes, because the thread invalidates m_hWnd.
  StopPlayback();
  CStatic::OnDestroy();
}
