/*
 * Defines the job state shared by the dialog and the runner threads.
 */
#include "app/job_state.h"

std::atomic<std::int32_t> IdleFlag{0};
CString AppDirectory;
