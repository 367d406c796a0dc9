/*
 * Implements the reachability check and the file download with libcurl. Each call makes its own
 * Easy handle, sets the shared options through CommonOptions, adds its own options and runs one
 * blocking transfer. InternetCheckConnectionA only connects, and turns a curl failure into an
 * ERROR_INTERNET_ code in the last error. URLDownloadToFileA first creates a TempFile beside the
 * target and lets curl feed it through TempFile::Write. On success it calls Commit to rename that
 * file onto the target; on every other exit the TempFile destructor deletes it, and TransferError
 * or FileError turns the failure into an HRESULT.
 */
#include "platform/online/internet.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/handles.h"
#include "platform/text/codepage.h"

namespace {

using tamsel::online::kConnectTimeoutMs;
using tamsel::online::kDownloadTimeoutMs;
using tamsel::online::kMaxDownloadBytes;

// A transfer that makes less than a byte a second for this long is given up.
constexpr long kStallSeconds = 30;

// Owns one curl easy handle for one call. The handle is null when curl cannot make one, so callers
// check get() before using it. Copying is deleted so the handle is cleaned up exactly once.
class Easy {
 public:
  Easy() {
    // curl's global setup runs once per process. call_once stops two threads that make their first
    // handles at the same time from both running it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
  }
  ~Easy() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

// The environment's exceptions to the proxy, plus loopback.
std::string NoProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr && *env != '\0' ? std::string(env) + "," : std::string();
  return list + "localhost,127.0.0.1,::1";
}

void CommonOptions(CURL* curl, const std::string& address) {
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // NOSIGNAL keeps curl from using signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // libcurl copies string options, so the temporary list may be destroyed right after this call.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, NoProxyList().c_str());
}

// Maps a failure of the connection check to a last-error code. Anything not listed, a refused
// connection included, reads as cannot connect.
DWORD CheckError(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    default:
      return ERROR_INTERNET_CANNOT_CONNECT;
  }
}

// Maps an errno from creating, writing, syncing, closing or renaming the download file to an
// HRESULT; errors not listed become E_FAIL.
HRESULT FileError(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return E_ACCESSDENIED;
    case ENOENT:
    case ENOTDIR:
      return static_cast<HRESULT>(0x80070003u);  // the path's folder does not exist
    case ENOSPC:
      return static_cast<HRESULT>(0x80070070u);  // disk full
    default:
      return E_FAIL;
  }
}

// status is the last HTTP response code and counts only with CURLE_HTTP_RETURNED_ERROR, which
// FAILONERROR gives for codes of 400 or more. 404 or 410 becomes INET_E_OBJECT_NOT_FOUND, while
// e.g. 500 becomes INET_E_DOWNLOAD_FAILURE.
HRESULT TransferError(CURLcode code, long status) {
  switch (code) {
    case CURLE_HTTP_RETURNED_ERROR:
      return status == 404 || status == 410 ? INET_E_OBJECT_NOT_FOUND : INET_E_DOWNLOAD_FAILURE;
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return INET_E_OBJECT_NOT_FOUND;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_FILE_COULDNT_READ_FILE:
      return INET_E_RESOURCE_NOT_FOUND;
    case CURLE_COULDNT_CONNECT:
      return INET_E_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return INET_E_CONNECTION_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return INET_E_UNKNOWN_PROTOCOL;
    case CURLE_URL_MALFORMAT:
      return INET_E_INVALID_URL;
    default:
      return INET_E_DOWNLOAD_FAILURE;
  }
}

// The file a download writes before it takes the target's name; removed
// unless Commit succeeded.
class TempFile {
 public:
  explicit TempFile(const std::string& target) : target_(target) {
    static std::atomic<unsigned> counter{0};
    // folder keeps its trailing slash, so the temporary file lands in the target's own folder and
    // the rename stays within one file system. E.g. "/data/list.txt" in process 1234 first tries
    // "/data/.list.txt.part-1234-0".
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // O_EXCL makes the open fail on a name that already exists, and the next counter value is
    // tried, up to 100 times. Any other error ends the loop at once.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      path_ = folder + "." + name + ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
      fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    // error_ keeps the errno of the last failed open for FileError.
    if (fd_ < 0) error_ = errno;
    // created_ marks that this object made the file, so the destructor removes only its own file.
    created_ = fd_ >= 0;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (created_ && !committed_) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }
  bool too_large() const { return too_large_; }

  // curl's write callback, with self_pointer being the TempFile given as WRITEDATA. Returning
  // anything but total makes curl stop with CURLE_WRITE_ERROR, and too_large_ or error_ then tells
  // the caller why.
  static size_t Write(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<TempFile*>(self_pointer);
    // The limit test is a subtraction because written_ never exceeds kMaxDownloadBytes, so it
    // cannot wrap where written_ + total could. E.g. after 1,048,000 bytes, a 1,000-byte chunk is
    // more than the 576 bytes left and is refused.
    size_t total = size * count;
    // Larger than anything the program downloads: given up, counted as cut.
    if (total > kMaxDownloadBytes - self->written_) {
      self->too_large_ = true;
      return 0;
    }
    self->written_ += total;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes after the part written; an
    // interrupted call is retried.
    while (done < total) {
      ssize_t n = write(self->fd_, data + done, total - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 without an errno is recorded as ENOSPC.
        self->error_ = n < 0 ? errno : ENOSPC;
        return 0;
      }
      done += static_cast<size_t>(n);
    }
    return total;
  }

  // Flushes, closes and renames onto the target; 0 or an errno.
  int Commit() {
    int e = 0;
    // EINVAL means the file does not support syncing and is not a failure. Only the first error is
    // kept.
    if (fsync(fd_) != 0 && errno != EINVAL) e = errno;
    if (close(fd_) != 0 && e == 0) e = errno;
    // fd_ is cleared even when close failed, so the destructor never closes the descriptor a
    // second time.
    fd_ = -1;
    if (e == 0 && rename(path_.c_str(), target_.c_str()) != 0) e = errno;
    // On any failure committed_ stays false and the destructor deletes the temporary file, leaving
    // an existing target as it was.
    committed_ = e == 0;
    return e;
  }

 private:
  std::string target_;
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  // Bytes accepted so far, counted after curl's content decoding; never above kMaxDownloadBytes.
  size_t written_ = 0;
  bool too_large_ = false;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace

// flags and reserved are not read.
BOOL InternetCheckConnectionA(LPCSTR url, DWORD flags, DWORD reserved) {
  if (url == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string address;
  if (!tamsel::Cp936ToUtf8(url, address) || address.empty()) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return FALSE;
  }
  Easy easy;
  if (easy.get() == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  CommonOptions(easy.get(), address);
  // CONNECT_ONLY makes curl stop once the connection is made; the Easy destructor then closes it.
  curl_easy_setopt(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
  // Only these schemes are tried. Any other gives CURLE_UNSUPPORTED_PROTOCOL and so
  // ERROR_INTERNET_UNRECOGNIZED_SCHEME.
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  CURLcode code = curl_easy_perform(easy.get());
  if (code != CURLE_OK) {
    SetLastError(CheckError(code));
    return FALSE;
  }
  // Success also clears the last error.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HRESULT URLDownloadToFileA(LPUNKNOWN caller, LPCSTR url, LPCSTR file_name, DWORD reserved,
                           LPBINDSTATUSCALLBACK callback) {
  if (callback != nullptr) return E_NOTIMPL;
  if (url == nullptr || *url == '\0' || file_name == nullptr || *file_name == '\0') return E_INVALIDARG;
  std::string address;
  std::string target;
  if (!tamsel::Cp936ToUtf8(url, address)) return INET_E_INVALID_URL;
  // A path ending in a slash names a folder, not a file.
  if (!tamsel::NativePath(file_name, target) || target.back() == '/') return E_INVALIDARG;

  // The temporary file is made before any network work, so an unwritable folder is reported
  // without a transfer.
  TempFile temp(target);
  if (!temp.ok()) return FileError(temp.error());
  Easy easy;
  if (easy.get() == nullptr) return E_OUTOFMEMORY;
  CURL* curl = easy.get();
  CommonOptions(curl, address);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp,file");
  // Redirects may not lead to file: addresses, though a file: address may be given directly.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Fewer than 1 byte a second for kStallSeconds ends the transfer with CURLE_OPERATION_TIMEDOUT.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kDownloadTimeoutMs);
  // This lets curl refuse early when the server announces a larger size. TempFile::Write also
  // enforces the limit on the decoded bytes that actually arrive.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDownloadBytes));
  // An empty string asks for every content encoding curl supports and has curl decode the body.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tamsel");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TempFile::Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &temp);
  CURLcode code = curl_easy_perform(curl);
  // The size case is tested first because a refused chunk sets too_large_ but no errno.
  if (code == CURLE_WRITE_ERROR && temp.too_large()) return INET_E_DOWNLOAD_FAILURE;
  if (code == CURLE_WRITE_ERROR && temp.error() != 0) return FileError(temp.error());
  if (code != CURLE_OK) {
    long status = 0;
    // For transfers other than HTTP the response code stays 0, which TransferError does not use.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return TransferError(code, status);
  }
  int e = temp.Commit();
  return e == 0 ? S_OK : FileError(e);
}
