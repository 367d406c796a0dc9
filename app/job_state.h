// The job state shared by the main window and the runner threads.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/ui/afx.h"

// 1 = no job in progress; 0 = a job's script runs or its eject and re-insert
// cycle is pending.
extern std::atomic<std::int32_t> IdleFlag;
// The current directory at start-up, ending in one '/'.
extern CString AppDirectory;
