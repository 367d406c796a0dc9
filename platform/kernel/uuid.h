// Text form of GUIDs.
#pragma once
#include "platform/kernel/wintypes.h"

#define RPC_S_OK 0L
#define RPC_S_INVALID_STRING_UUID 1705L
using RPC_STATUS = long;
using RPC_CSTR = unsigned char*;

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (no braces).
RPC_STATUS UuidFromStringA(RPC_CSTR text, UUID* uuid);
