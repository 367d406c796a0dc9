// The process environment, in code page 936.
#pragma once
#include "platform/kernel/wintypes.h"

#define ERROR_ENVVAR_NOT_FOUND 203u

// Copies the variable's value into buffer and returns its length. When it
// does not fit, buffer is left alone and the size needed (terminator
// included) is returned. 0 when the variable is not set (or its value has no
// code page 936 form), with the last error set.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
