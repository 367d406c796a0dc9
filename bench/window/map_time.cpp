// bench_window_map TITLE PROGRAM [ARG...]
// Starts PROGRAM and prints the seconds from its start until the X server
// maps a window titled TITLE (_NET_WM_NAME, else WM_NAME), with or without
// a window manager; then ends the program (its process group: TERM, then
// KILL after 5 s). Exit status 1 when no such window is mapped within 60 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string Title(Display* display, Window window) {
  static const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  static const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  char* name = nullptr;
  if (title.empty() && XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

int errors = 0;
int CountError(Display*, XErrorEvent*) {  // a window gone before it was looked at
  ++errors;
  return 0;
}

// Ends the program's process group, then reaps the program.
void End(pid_t pid) {
  if (pid <= 1) return;
  kill(-pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);  // helpers the program left behind in its group
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TITLE PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  const std::string wanted = argv[1];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(CountError);
  Window root = DefaultRootWindow(display);
  // New top-level windows, and with them their own map events (a window
  // manager maps its frame on the root window and the client inside it).
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    setpgid(0, 0);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  setpgid(pid, pid);

  auto deadline = start + std::chrono::seconds(60);
  double seconds = -1;
  auto mapped = [&](Window w) {
    if (seconds < 0 && Title(display, w) == wanted)
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
  };
  while (seconds < 0 && Clock::now() < deadline) {
    if (!XPending(display)) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      poll(&p, 1, 50);
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify) {
      Window w = event.xcreatewindow.window;
      XSelectInput(display, w, StructureNotifyMask);
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, w, &attributes) && attributes.map_state != IsUnmapped) mapped(w);
    } else if (event.type == MapNotify) {
      mapped(event.xmap.window);
    } else if (event.type == ReparentNotify) {
      XSelectInput(display, event.xreparent.window, StructureNotifyMask);
    }
  }
  if (pid > 0) End(pid);
  XCloseDisplay(display);
  if (seconds < 0) {
    std::fprintf(stderr, "no window titled \"%s\" was mapped\n", wanted.c_str());
    return 1;
  }
  std::printf("%.4f\n", seconds);
  return 0;
}
