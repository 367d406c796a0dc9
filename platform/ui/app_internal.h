// Internal: starting the window system (shared by the entry point and tests).
#pragma once
#include <functional>

namespace tamsel {

// False when there is no display to show windows on.
bool StartWindowSystem(int argc, char** argv);
// Runs program inside the window system's main loop and returns its result.
int RunOnWindowSystem(const std::function<int()>& program);
// The application object's start (working-folder check, InitInstance, ExitInstance).
int RunApplicationObject();

}  // namespace tamsel
