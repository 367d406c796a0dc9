// Internet services: the reachability check of a site and the blocking
// download of one address to a file. Addresses and file names are code page
// 936. Both calls block the calling thread; connecting gives up after
// kConnectTimeoutMs. Proxies come from the environment (http_proxy, ...),
// except for the loopback addresses, which are always reached directly.
#pragma once
#include "platform/kernel/wintypes.h"

struct IUnknown;
using LPUNKNOWN = IUnknown*;
struct IBindStatusCallback;
using LPBINDSTATUSCALLBACK = IBindStatusCallback*;

#define FLAG_ICC_FORCE_CONNECTION 0x00000001u

#define ERROR_INTERNET_TIMEOUT 12002u
#define ERROR_INTERNET_INVALID_URL 12005u
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006u
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007u
#define ERROR_INTERNET_CANNOT_CONNECT 12029u

#ifndef E_NOTIMPL
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
#endif
#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005u)
#endif
#define INET_E_INVALID_URL static_cast<HRESULT>(0x800C0002u)
#define INET_E_CANNOT_CONNECT static_cast<HRESULT>(0x800C0004u)
#define INET_E_RESOURCE_NOT_FOUND static_cast<HRESULT>(0x800C0005u)
#define INET_E_OBJECT_NOT_FOUND static_cast<HRESULT>(0x800C0006u)
#define INET_E_DOWNLOAD_FAILURE static_cast<HRESULT>(0x800C0008u)
#define INET_E_CONNECTION_TIMEOUT static_cast<HRESULT>(0x800C000Bu)
#define INET_E_UNKNOWN_PROTOCOL static_cast<HRESULT>(0x800C000Du)

// Opens a connection to the host and port of url (the scheme's port when none
// is given) and closes it again: TRUE when that succeeded. The connection is
// always attempted, with or without FLAG_ICC_FORCE_CONNECTION. A null url is
// not supported (FALSE, ERROR_NOT_SUPPORTED). On failure the last error is
// one of the ERROR_INTERNET_ codes.
BOOL InternetCheckConnectionA(LPCSTR url, DWORD flags, DWORD reserved);

// Downloads url (http, https, ftp or file; redirects followed) into
// file_name. The data goes to a temporary file in the same folder that
// replaces file_name only once the transfer is complete, so a failed download
// leaves an earlier file as it was. An HTTP status of 400 or more is a
// failure, and so is a download of more than kMaxDownloadBytes (after any
// content decoding) or one that takes longer than kDownloadTimeoutMs in all:
// the program only ever downloads a manifest of a few lines. Returns S_OK, or a failure HRESULT (INET_E_ codes for the
// transfer, E_ACCESSDENIED or E_FAIL when the file cannot be written,
// E_INVALIDARG for missing arguments). Status callbacks are not supported
// (E_NOTIMPL); caller and reserved are ignored.
HRESULT URLDownloadToFileA(LPUNKNOWN caller, LPCSTR url, LPCSTR file_name, DWORD reserved,
                           LPBINDSTATUSCALLBACK callback);

namespace tamsel::online {
inline constexpr long kConnectTimeoutMs = 5000;
inline constexpr long kDownloadTimeoutMs = 15000;
inline constexpr size_t kMaxDownloadBytes = 1024 * 1024;
}  // namespace tamsel::online
