// Event objects.
#pragma once
#include "platform/kernel/handles.h"

// Each call makes a new unnamed event; CloseHandle deletes it.
HANDLE CreateEventA(void* security, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
