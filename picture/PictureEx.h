// The picture control: shows still pictures and plays animated GIFs on a
// thread of its own, drawing into an off-screen canvas.
#pragma once
#include <atomic>
#include <vector>

#include "picture/GifWalker.h"
#include "platform/gdi/gdi.h"
#include "platform/picture/picture.h"
#include "platform/ui/afx.h"

struct AnimationFrame {
  IPicture* Picture;
  int Width;
  int Height;
  int Left;
  int Top;
  DWORD Delay;
  int Disposal;
};

class CPictureEx : public CStatic, public CGifWalker {
 public:
  CPictureEx();
  ~CPictureEx() override;

  BOOL LoadFromResource(LPCSTR name);
  BOOL LoadFromMemory(HGLOBAL data, DWORD size);
  BOOL Play();
  void StopPlayback();
  void Unload();

  int PictureWidth = 0;
  int PictureHeight = 0;
  COLORREF BackgroundColor = 0;
  std::atomic<int> CurrentFrame{0};
  BOOL IsGif = FALSE;
  std::atomic<BOOL> StopRequested{FALSE};
  BOOL CanvasReady = FALSE;
  HDC CanvasDC = nullptr;
  HDC UndoDC = nullptr;
  HBITMAP UndoBitmap = nullptr;
  HGDIOBJ UndoOldBitmap = nullptr;
  HBITMAP CanvasBitmap = nullptr;
  HGDIOBJ CanvasOldBitmap = nullptr;
  HANDLE PlaybackThread = nullptr;
  HANDLE StopEvent = nullptr;
  IPicture* StillPicture = nullptr;
  std::vector<AnimationFrame> Frames;

 protected:
  BOOL PrepareCanvas(int width, int height);
  static unsigned PlaybackThreadMain(void* control);
  void DisposeCurrentFrame();
  void OnPaint();
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  BOOL LoadStillPicture(HGLOBAL data, DWORD size);
  // A playback thread that did not end within StopPlayback's bound: joined
  // before anything it draws with is released.
  HANDLE LingeringThread = nullptr;
  void JoinLingeringThread();
};
