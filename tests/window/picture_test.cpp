// The picture control in the running program: the pictures at their place,
// the playback thread, disposal, failed loads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/events.h"
#include "platform/kernel/global_memory.h"
#include "platform/ui/thread.h"
#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- reference pictures ----------------------------------------------------

Bytes ReadSource(const std::string& relative) {
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 0xRRGGBB pixels, rows top-down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// A GIF of the program from the colour-index raster its generator wrote
// (tests/gif/expected/*.pgm) and the GIF's own global colour table; the
// transparent index shows `background`.
Picture FromIndexes(const std::string& gif, const std::string& pgm, int transparent, std::uint32_t background) {
  Bytes colours = ReadSource("res/pictures/" + gif);
  Bytes raster = ReadSource("tests/gif/expected/" + pgm);
  Picture p;
  std::istringstream header(std::string(raster.begin(), raster.begin() + std::min<size_t>(raster.size(), 32)));
  std::string magic;
  int max = 0;
  header >> magic >> p.width >> p.height >> max;
  EXPECT_EQ(magic, "P5");
  size_t start = static_cast<size_t>(header.tellg()) + 1;
  EXPECT_EQ(raster.size(), start + static_cast<size_t>(p.width * p.height));
  EXPECT_GE(colours.size(), 13u + 48u);
  for (int i = 0; i < p.width * p.height; ++i) {
    int index = raster[start + static_cast<size_t>(i)];
    const std::uint8_t* c = colours.data() + 13 + 3 * index;
    p.pixels.push_back(index == transparent ? background : (std::uint32_t{c[0]} << 16) | (c[1] << 8) | c[2]);
  }
  return p;
}

// The eject picture: an 8-bit bottom-up BMP.
Picture FromBmp(const std::string& file) {
  Bytes b = ReadSource("res/pictures/" + file);
  auto u32 = [&](size_t at) { return std::uint32_t{b[at]} | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24); };
  Picture p;
  p.width = static_cast<int>(u32(18));
  p.height = static_cast<int>(u32(22));
  EXPECT_EQ(b[28], 8);
  size_t offset = u32(10), stride = (static_cast<size_t>(p.width) + 3) / 4 * 4;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      int index = b[offset + static_cast<size_t>(p.height - 1 - y) * stride + static_cast<size_t>(x)];
      const std::uint8_t* c = b.data() + 54 + 4 * index;
      p.pixels.push_back((std::uint32_t{c[2]} << 16) | (c[1] << 8) | c[0]);
    }
  }
  return p;
}

// The colour the canvas starts in (brush value 5: COLOR_MENU) and the one
// disposal and the end of a pass fill with (COLOR_BTNFACE).
std::uint32_t CanvasFill() { return gdi::PixelFromColor(GetSysColor(COLOR_MENU)); }
std::uint32_t ButtonFace() { return gdi::PixelFromColor(GetSysColor(COLOR_BTNFACE)); }

// The palette makes the two one face colour; here they differ, so that a
// fill with the wrong one shows.
class PictureControl : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) saved_[i] = GetSysColor(kFaces[i]);
    const COLORREF distinct[2] = {RGB(212, 208, 200), RGB(236, 233, 216)};
    ASSERT_TRUE(SetSysColors(2, kFaces, distinct));
    ASSERT_NE(CanvasFill(), ButtonFace());
  }
  void TearDown() override { SetSysColors(2, kFaces, saved_); }

 private:
  static constexpr int kFaces[2] = {COLOR_MENU, COLOR_BTNFACE};
  COLORREF saved_[2] = {};
};

// ---- what the control shows ------------------------------------------------

// Pixels differing between what the control presented and the picture, with
// the first of them described.
int Differences(const Capture& shown, const Picture& expected, std::string* first) {
  if (shown.width != expected.width || shown.height != expected.height) {
    *first = "size " + std::to_string(shown.width) + " x " + std::to_string(shown.height);
    return -1;
  }
  int count = 0;
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x) {
      if (shown.At(x, y) == expected.At(x, y)) continue;
      if (count++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "at %d,%d shown %06X, expected %06X", x, y, shown.At(x, y), expected.At(x, y));
        *first = text;
      }
    }
  return count;
}

// Polls on the test thread until check holds (the hook's WaitFor runs its
// predicate on the UI thread, where CaptureWindow cannot be called).
bool Eventually(const std::function<bool()>& check, int timeout_ms = 20000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (check()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits until the control shows the picture; a failure names the difference.
void ExpectShows(const Picture& expected, const char* what) {
  std::string first;
  int differences = -1;
  bool shown = Eventually([&] {
    Capture capture;
    if (!CaptureWindow(IDC_ANIMATION, capture)) return false;
    differences = Differences(capture, expected, &first);
    return differences == 0;
  });
  EXPECT_TRUE(shown) << what << ": " << differences << " pixels differ, first " << first;
}

CPictureEx& Control() { return Dlg()->Animation; }

BOOL Load(UINT id) {
  return OnUiValue<BOOL>([id] { return Control().LoadFromResource(MAKEINTRESOURCE(id)); });
}
BOOL Play() {
  return OnUiValue<BOOL>([] { return Control().Play(); });
}
HANDLE PlaybackThread() {
  return OnUiValue<HANDLE>([] { return Control().PlaybackThread; });
}
int CurrentFrame() {
  return OnUiValue<int>([] { return Control().CurrentFrame.load(); });
}

// The place of IDC_ANIMATION in its dialog unit rectangle (158, 151) at 7 x 13
// pixel base units, and its size, which is the picture's.
void ExpectPlacedAt(int width, int height) {
  ControlState state = State(IDC_ANIMATION);
  ASSERT_TRUE(state.exists);
  EXPECT_NEAR(state.rect.left, 158 * 7 / 4.0, 1);
  EXPECT_NEAR(state.rect.top, 151 * 13 / 8.0, 1);
  EXPECT_EQ(state.rect.right - state.rect.left, width);
  EXPECT_EQ(state.rect.bottom - state.rect.top, height);
}

// Threads of this process that carry its own name: threads the program starts
// inherit it, while the toolkit's helper threads have names of their own.
std::string TaskName(const std::string& task_dir) {
  std::ifstream in(task_dir + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}
std::set<int> ProgramThreads() {
  const std::string own = TaskName("/proc/self");
  std::set<int> tasks;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return tasks;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (TaskName(std::string("/proc/self/task/") + e->d_name) == own) tasks.insert(std::atoi(e->d_name));
  }
  closedir(dir);
  return tasks;
}
std::set<int> Added(const std::set<int>& before, const std::set<int>& after) {
  std::set<int> added;
  for (int t : after)
    if (!before.count(t)) added.insert(t);
  return added;
}
bool TaskAlive(int tid) { return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

// ---- a small animation with disposal methods -------------------------------

struct GifFrame {
  int left, top, width, height;
  std::vector<std::uint8_t> indexes;  // 0 to 3, rows top-down
  int disposal;
  int delay;
  int transparent = -1;
};

// GIF89a with a 4-colour global table. The LZW data sends a clear code after
// every second pixel, so every code stays 3 bits wide.
Bytes MakeGif(int width, int height, const std::uint32_t (&colours)[4], const std::vector<GifFrame>& frames) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  put16(width);
  put16(height);
  out.insert(out.end(), {0x81, 0, 0});  // global table of 2^(1+1) entries
  for (std::uint32_t c : colours) out.insert(out.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
  for (const GifFrame& f : frames) {
    std::uint8_t packed = static_cast<std::uint8_t>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0));
    out.insert(out.end(), {0x21, 0xF9, 4, packed});
    put16(f.delay);
    out.insert(out.end(), {static_cast<std::uint8_t>(f.transparent >= 0 ? f.transparent : 0), 0, 0x2C});
    put16(f.left);
    put16(f.top);
    put16(f.width);
    put16(f.height);
    out.insert(out.end(), {0, 2});  // no local table; LZW minimum code size 2
    Bytes data;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](std::uint32_t c) {
      bits |= c << count;
      count += 3;
      while (count >= 8) {
        data.push_back(static_cast<std::uint8_t>(bits));
        bits >>= 8;
        count -= 8;
      }
    };
    for (size_t i = 0; i < f.indexes.size(); ++i) {
      if (i % 2 == 0) code(4);  // clear
      code(f.indexes[i]);
    }
    code(5);  // end of information
    if (count > 0) data.push_back(static_cast<std::uint8_t>(bits));
    for (size_t at = 0; at < data.size(); at += 255) {
      size_t n = std::min<size_t>(255, data.size() - at);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

BOOL LoadBytes(const Bytes& data) {
  return OnUiValue<BOOL>([&] {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
    std::memcpy(GlobalLock(block), data.data(), data.size());
    GlobalUnlock(block);
    BOOL loaded = Control().LoadFromMemory(block, static_cast<DWORD>(data.size()));
    GlobalFree(block);
    return loaded;
  });
}

// ---- tests -----------------------------------------------------------------

TEST_F(PictureControl, StartUpShowsTheIdlePictureAtTheControlsPlace) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([] {
    ExpectPlacedAt(266, 26);
    OnUi([] {
      EXPECT_TRUE(Control().IsGif);
      EXPECT_NE(Control().StillPicture, nullptr);
      EXPECT_TRUE(Control().Frames.empty());
      EXPECT_EQ(Control().PictureWidth, 266);
      EXPECT_EQ(Control().PictureHeight, 26);
      EXPECT_EQ(Control().PlaybackThread, nullptr);
    });
    // Transparent pixels (index 9) leave the canvas in its first colour.
    ExpectShows(FromIndexes("idle.gif", "idle.pgm", 9, CanvasFill()), "idle picture");
  });
}

// Each still picture shows at the same place with its own size; Play renders
// it once and starts no thread.
TEST_F(PictureControl, StillPicturesShowAtTheirSizeWithoutAThread) {
  struct Case {
    const char* name;
    UINT id;
    BOOL is_gif;
    Picture picture;
  };
  Workspace work;
  work.WriteDataFile();
  RunProgram([] {
    const Case cases[] = {
        {"eject (BMP under the type GIF)", IDR_GIF_EJECT, FALSE, FromBmp("eject.bmp")},
        {"success", IDR_GIF_SUCCESS, TRUE, FromIndexes("success.gif", "success.pgm", 14, CanvasFill())},
        {"idle", IDR_GIF_IDLE, TRUE, FromIndexes("idle.gif", "idle.pgm", 9, CanvasFill())},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::set<int> before = ProgramThreads();
      ASSERT_TRUE(Load(c.id));
      EXPECT_TRUE(Play());
      EXPECT_EQ(Added(before, ProgramThreads()), std::set<int>());
      OnUi([&] {
        EXPECT_EQ(Control().IsGif, c.is_gif);
        EXPECT_NE(Control().StillPicture, nullptr);
        EXPECT_TRUE(Control().Frames.empty());
        EXPECT_EQ(Control().PlaybackThread, nullptr);
      });
      ExpectPlacedAt(c.picture.width, c.picture.height);
      ExpectShows(c.picture, c.name);
    }
  });
}

// Play starts one playback thread; Play again starts none; StopPlayback ends
// it. Nothing of the threads' kernel objects (thread, resume event) is left.
TEST_F(PictureControl, OnePlaybackThreadFromPlayToStopPlayback) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([] {
    const std::size_t objects_before = LiveKernelObjects();
    ASSERT_TRUE(Load(IDR_GIF_WORKING));
    OnUi([] { EXPECT_EQ(Control().Frames.size(), 16u); });
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      std::set<int> before = ProgramThreads();
      EXPECT_FALSE(Play());  // an animation's Play returns FALSE
      HANDLE thread = PlaybackThread();
      ASSERT_NE(thread, nullptr);
      std::set<int> added = Added(before, ProgramThreads());
      ASSERT_EQ(added.size(), 1u);
      const int tid = *added.begin();

      EXPECT_FALSE(Play());
      EXPECT_EQ(PlaybackThread(), thread);
      EXPECT_EQ(Added(before, ProgramThreads()), added);

      const int shown = CurrentFrame();
      EXPECT_TRUE(Eventually([&] { return CurrentFrame() != shown; })) << "the animation does not advance";

      OnUi([] { Control().StopPlayback(); });
      EXPECT_EQ(PlaybackThread(), nullptr);
      EXPECT_TRUE(Eventually([&] { return !TaskAlive(tid); })) << "the playback thread still runs";
      const int stopped_at = CurrentFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(800));  // longer than a frame's delay
      EXPECT_EQ(CurrentFrame(), stopped_at);
    }
    EXPECT_TRUE(Eventually([&] { return LiveKernelObjects() <= objects_before; }))
        << LiveKernelObjects() - objects_before << " kernel objects left";
  });
}

// A thread that ends at once: counts its runs.
std::atomic<int> quick_thread_runs{0};

class QuickThread : public CWinThread {
  DECLARE_DYNCREATE(QuickThread)

 public:
  BOOL InitInstance() override {
    quick_thread_runs.fetch_add(1);
    return FALSE;
  }
};
IMPLEMENT_DYNCREATE(QuickThread, CWinThread)

// A thread created suspended (the playback thread through _beginthreadex, the
// job runner through AfxBeginThread) waits on an event of its own, which goes
// with the thread: no kernel object is left once the thread has ended and its
// handle is closed.
TEST(SuspendedThreads, LeaveNoKernelObjectBehind) {
  struct Case {
    const char* name;
    std::function<void()> run_one;  // starts a thread and returns once it has run
  } cases[] = {
      {"_beginthreadex",
       [] {
         std::atomic<int> ran{0};
         auto start = [](void* arg) -> unsigned {
           static_cast<std::atomic<int>*>(arg)->store(1);
           return 7;
         };
         auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, start, &ran, CREATE_SUSPENDED, nullptr));
         ASSERT_NE(thread, nullptr);
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
         EXPECT_EQ(ran.load(), 0) << "ran before ResumeThread";
         EXPECT_EQ(ResumeThread(thread), 1u);
         ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
         DWORD code = 0;
         EXPECT_TRUE(GetExitCodeThread(thread, &code));
         EXPECT_EQ(code, 7u);
         EXPECT_EQ(ran.load(), 1);
         CloseHandle(thread);
       }},
      {"AfxBeginThread (deletes itself)",
       [] {
         const int runs = quick_thread_runs.load();
         ASSERT_NE(AfxBeginThread(RUNTIME_CLASS(QuickThread)), nullptr);
         EXPECT_TRUE(Eventually([&] { return quick_thread_runs.load() == runs + 1; }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = LiveKernelObjects();
    for (int i = 0; i < 10; ++i) c.run_one();
    EXPECT_TRUE(Eventually([&] { return LiveKernelObjects() <= before; }))
        << LiveKernelObjects() - before << " kernel objects left";
  }
}

// The 15 slots of the working animation: 15 x 20 blocks at y 3.
constexpr int kSlotX[15] = {4, 21, 39, 56, 74, 91, 109, 126, 144, 161, 179, 196, 214, 231, 249};

// Blocks accumulate from left to right, then the pass starts again with the
// empty bar. Timing is not measured: only the order of what is seen.
TEST_F(PictureControl, WorkingAnimationFillsTheSlotsFromLeftToRight) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([] {
    const Picture bar = FromIndexes("working.gif", "working-bar.pgm", -1, 0);
    const Picture block = FromIndexes("working.gif", "working-block.pgm", -1, 0);
    ASSERT_EQ(block.width, 15);
    ASSERT_EQ(block.height, 20);
    ASSERT_TRUE(Load(IDR_GIF_WORKING));
    ExpectPlacedAt(266, 26);
    EXPECT_FALSE(Play());

    // What each slot shows: 'B' the block, 'E' the empty bar, '?' anything
    // else (the canvas between the end of a pass and the next first frame).
    auto slots = [&](const Capture& c) {
      std::string s;
      for (int x0 : kSlotX) {
        bool is_block = true, is_empty = true;
        for (int y = 0; y < 20; ++y)
          for (int x = 0; x < 15; ++x) {
            std::uint32_t p = c.At(x0 + x, 3 + y);
            is_block = is_block && p == block.At(x, y);
            is_empty = is_empty && p == bar.At(x0 + x, 3 + y);
          }
        s += is_block ? 'B' : is_empty ? 'E' : '?';
      }
      return s;
    };
    std::vector<std::string> seen;  // distinct patterns, in order
    bool bar_whole = false;         // the first frame seen in full
    auto deadline = Clock::now() + std::chrono::seconds(60);
    bool wrapped = false;
    while (Clock::now() < deadline && !wrapped) {
      Capture capture;
      ASSERT_TRUE(CaptureWindow(IDC_ANIMATION, capture));
      ASSERT_EQ(capture.width, 266);
      ASSERT_EQ(capture.height, 26);
      std::string pattern = slots(capture);
      if (pattern.find('?') == std::string::npos && (seen.empty() || seen.back() != pattern)) {
        seen.push_back(pattern);
        size_t filled = pattern.find('E');
        if (filled == std::string::npos) filled = 15;
        ASSERT_EQ(pattern, std::string(filled, 'B') + std::string(15 - filled, 'E')) << "blocks out of order";
        if (seen.size() > 1) {
          size_t before = seen[seen.size() - 2].find('E');
          if (before == std::string::npos) before = 15;
          if (filled == 0 && before == 15) wrapped = true;
          else ASSERT_GT(filled, before) << "a block went away before the end of the pass";
        }
      }
      if (!bar_whole && pattern == std::string(15, 'E')) {
        std::string first;
        bar_whole = Differences(capture, bar, &first) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::string(15, 'E'));
    EXPECT_TRUE(wrapped) << "no full pass seen; last pattern " << seen.back();
    EXPECT_TRUE(bar_whole) << "the first frame was not seen whole";
    // Most steps are seen (each lasts 0.68 s; polling may miss some under load).
    EXPECT_GE(seen.size(), 8u);
    OnUi([] { Control().StopPlayback(); });
  });
}

// Disposal 2 fills the frame's rectangle with the button face colour after
// its delay; disposal 3 puts back what was under the frame; a transparent
// pixel leaves the canvas. The last frame waits (almost) for ever.
TEST_F(PictureControl, DisposalRestoresAndClearsAsTheFramesSay) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([] {
    const std::uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    const std::vector<GifFrame> frames = {
        {0, 0, 6, 3, std::vector<std::uint8_t>(18, 0), 1, 5},      // red screen, kept
        {0, 1, 2, 2, std::vector<std::uint8_t>(4, 1), 2, 5},       // green, then cleared
        {1, 1, 3, 2, std::vector<std::uint8_t>(6, 2), 3, 5},       // blue, then restored
        {4, 0, 2, 1, {2, 3}, 0, 0xFFFF, /*transparent=*/2},         // yellow at (5, 0)
    };
    const Bytes gif = MakeGif(6, 3, colours, frames);
    ASSERT_TRUE(LoadBytes(gif));
    ExpectPlacedAt(6, 3);
    OnUi([] { EXPECT_EQ(Control().Frames.size(), 4u); });
    EXPECT_FALSE(Play());

    const std::uint32_t R = 0xFF0000, Y = 0xFFFF00, F = ButtonFace();
    Picture last{6, 3, {R, R, R, R, R, Y,  //
                        F, F, R, R, R, R,  //
                        F, F, R, R, R, R}};
    ExpectShows(last, "after disposal 2 and 3");
    EXPECT_EQ(CurrentFrame(), 3);
    OnUi([] { Control().StopPlayback(); });
    // Stopping keeps the last frame on the screen.
    OnUi([] { ::InvalidateRect(Control().m_hWnd, nullptr, FALSE); });
    ExpectShows(last, "after StopPlayback");
  });
}

// A picture that cannot be found changes nothing: what shows stays, and an
// animation goes on playing with its one thread.
TEST_F(PictureControl, MissingPictureKeepsWhatShowsAndPlays) {
  const LPCSTR missing[] = {MAKEINTRESOURCEA(9999), "NO_SUCH_PICTURE",
                            MAKEINTRESOURCEA(IDB_BACKGROUND) /* a bitmap, not of the type GIF */};
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    const Picture idle = FromIndexes("idle.gif", "idle.pgm", 9, CanvasFill());
    ExpectShows(idle, "idle picture");
    for (LPCSTR name : missing) {
      EXPECT_FALSE(OnUiValue<BOOL>([&] { return Control().LoadFromResource(name); }));
      OnUi([] {
        EXPECT_TRUE(Control().CanvasReady);
        EXPECT_NE(Control().StillPicture, nullptr);
      });
      ExpectPlacedAt(266, 26);
      ExpectShows(idle, "idle picture after a failed load");
    }

    ASSERT_TRUE(Load(IDR_GIF_WORKING));
    std::set<int> before = ProgramThreads();
    EXPECT_FALSE(Play());
    const HANDLE thread = PlaybackThread();
    ASSERT_NE(thread, nullptr);
    const std::set<int> playing = ProgramThreads();
    ASSERT_EQ(Added(before, playing).size(), 1u);
    for (LPCSTR name : missing) {
      EXPECT_FALSE(OnUiValue<BOOL>([&] { return Control().LoadFromResource(name); }));
      // The program follows every load with Play: no second thread.
      EXPECT_FALSE(Play());
      EXPECT_EQ(PlaybackThread(), thread);
      EXPECT_EQ(ProgramThreads(), playing);
      OnUi([] { EXPECT_EQ(Control().Frames.size(), 16u); });
      const int shown = CurrentFrame();
      EXPECT_TRUE(Eventually([&] { return CurrentFrame() != shown; })) << "the animation stopped";
    }
    OnUi([] { Control().StopPlayback(); });
  });
}

}  // namespace
}  // namespace tamsel::test
