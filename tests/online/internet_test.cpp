// The connection check and the download, against the in-process server.
#include <gtest/gtest.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "http_server.h"
#include "platform/kernel/handles.h"
#include "platform/online/internet.h"
#include "platform/text/codepage.h"

namespace tamsel::test {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/tamsel-internet-XXXXXX";
    // mkdtemp replaces the XXXXXX in pattern and creates the directory; the whole tree is removed
    // on destruction.
    path_ = mkdtemp(pattern);
  }
  ~Folder() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // Sorted so that comparisons do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// Polls every 10 ms for about 10 seconds, then tries once more; needed because the server updates
// its counts on its own threads.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(InternetCheckConnection, ConnectsToTheHostAndPortOfTheAddress) {
  HttpServer server;
  std::string url = server.Address() + "/software.html";
  EXPECT_TRUE(InternetCheckConnectionA(url.c_str(), FLAG_ICC_FORCE_CONNECTION, 0));
  // The server counts the connection on its accept thread, possibly after the check has returned,
  // hence the wait.
  EXPECT_TRUE(Eventually([&] { return server.Connections() == 1; }));
  // Only a connection: nothing is asked of the server.
  EXPECT_TRUE(server.RequestLines().empty());
  // Without the flag the connection is made all the same.
  EXPECT_TRUE(InternetCheckConnectionA(server.Address().c_str(), 0, 0));
  EXPECT_TRUE(Eventually([&] { return server.Connections() == 2; }));
}

TEST(InternetCheckConnection, FailsWhereNothingCanBeReached) {
  ClosedPort closed;
  struct Case {
    const char* name;
    std::string url;
    DWORD error;
  };
  // The port is bound but not listening, so the connection is refused. The unknown scheme, missing
  // host and empty string are each expected to be rejected with their own error code.
  const Case cases[] = {
      {"refused", closed.Address() + "/software.html", ERROR_INTERNET_CANNOT_CONNECT},
      {"unknown scheme", "gopher://127.0.0.1:" + std::to_string(closed.Port()) + "/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"no host", "http://", ERROR_INTERNET_INVALID_URL},
      {"empty", "", ERROR_INTERNET_INVALID_URL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_FALSE(InternetCheckConnectionA(c.url.c_str(), FLAG_ICC_FORCE_CONNECTION, 0));
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  // A null address gives ERROR_NOT_SUPPORTED.
  EXPECT_FALSE(InternetCheckConnectionA(nullptr, FLAG_ICC_FORCE_CONNECTION, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

struct DownloadCase {
  const char* name;
  HttpResponse response;     // served at /version.ini
  std::string path;          // asked for; empty: a refused port
  HRESULT expected;
  std::string content;       // the file after success
};

// size zero bytes, gzip-compressed: a few KiB that decode to much more.
std::string GzipOfZeros(size_t size) {
  // compressBound plus 64 bytes leaves room for the gzip header and trailer, so the single deflate
  // call with Z_FINISH can complete.
  std::string zeros(size, '\0'), out(compressBound(static_cast<uLong>(size)) + 64, '\0');
  z_stream z{};
  // windowBits 15 + 16 asks zlib for a gzip wrapper instead of its own; level 9, memLevel 9.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(URLDownloadToFile, ReplacesTheFileOnlyWithACompleteDownload) {
  HttpResponse moved(302);
  moved.headers = {"Location: /moved.ini"};
  HttpResponse cut(200, "[Version]\r\nVer=");
  cut.missing = 100;
  // 50 << 20 is 50 MiB of zeros.
  HttpResponse bomb(200, GzipOfZeros(50 << 20));
  bomb.headers = {"Content-Encoding: gzip"};
  const DownloadCase cases[] = {
      {"complete", {200, "[Version]\r\nVer=33\r\n"}, "/version.ini", S_OK, "[Version]\r\nVer=33\r\n"},
      {"empty body", {200, ""}, "/version.ini", S_OK, ""},
      {"query string", {200, "q"}, "/version.ini?x=1", S_OK, "q"},
      {"redirect followed", moved, "/version.ini", S_OK, "moved here"},
      {"not found", {404, "no"}, "/version.ini", INET_E_OBJECT_NOT_FOUND, ""},
      {"other path not served", {200, "x"}, "/other.ini", INET_E_OBJECT_NOT_FOUND, ""},
      {"server error", {500, "error page"}, "/version.ini", INET_E_DOWNLOAD_FAILURE, ""},
      {"forbidden", {403, "error page"}, "/version.ini", INET_E_DOWNLOAD_FAILURE, ""},
      {"cut short", cut, "/version.ini", INET_E_DOWNLOAD_FAILURE, ""},
      {"larger than a manifest", {200, std::string((1 << 20) + 1, 'x')}, "/version.ini", INET_E_DOWNLOAD_FAILURE, ""},
      {"decodes to far more", bomb, "/version.ini", INET_E_DOWNLOAD_FAILURE, ""},
      {"refused", {200, "x"}, "", INET_E_CANNOT_CONNECT, ""},
  };
  for (const DownloadCase& c : cases) {
    // Each case runs twice, once over an earlier copy and once into an empty folder, with a fresh
    // server, closed port and folder each time.
    for (bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", with an earlier copy" : ", first copy"));
      HttpServer server;
      ClosedPort closed;
      server.Serve("/version.ini", c.response);
      server.Serve("/moved.ini", {200, "moved here"});
      Folder folder;
      if (earlier) folder.Write("version.ini", "earlier");
      std::string url = c.path.empty() ? closed.Address() + "/version.ini" : server.Address() + c.path;
      std::string file = folder.File("version.ini");
      EXPECT_EQ(URLDownloadToFileA(nullptr, url.c_str(), file.c_str(), 0, nullptr), c.expected);
      if (c.expected == S_OK) {
        EXPECT_EQ(folder.Read("version.ini"), c.content);
      } else if (earlier) {
        EXPECT_EQ(folder.Read("version.ini"), "earlier");
      }
      // No temporary file is left behind either way.
      std::vector<std::string> expected_names;
      // The folder holds only version.ini, and only after a success or when an earlier copy
      // existed; any leftover temporary file makes the lists differ.
      if (c.expected == S_OK || earlier) expected_names.push_back("version.ini");
      EXPECT_EQ(folder.Names(), expected_names);
    }
  }
}

// A server that sends a byte every half second is given up after the
// download's time bound; the earlier copy stays.
TEST(URLDownloadToFile, ASlowServerIsGivenUpInTime) {
  HttpServer server;
  HttpResponse slow(200, std::string(100, 'v'));
  // 100 bytes at one every 500 ms would take about 50 seconds, far beyond the download's bound.
  slow.trickle_ms = 500;
  server.Serve("/version.ini", slow);
  Folder folder;
  folder.Write("version.ini", "earlier");
  auto start = std::chrono::steady_clock::now();
  std::string url = server.Address() + "/version.ini", file = folder.File("version.ini");
  EXPECT_NE(URLDownloadToFileA(nullptr, url.c_str(), file.c_str(), 0, nullptr), S_OK);
  auto took = std::chrono::steady_clock::now() - start;
  // kDownloadTimeoutMs plus 5 seconds of slack. The server's destructor then shuts down the
  // connection, so the trickling handler stops after at most one more pause.
  EXPECT_LT(took, std::chrono::milliseconds(tamsel::online::kDownloadTimeoutMs + 5000));
  EXPECT_EQ(folder.Read("version.ini"), "earlier");
}

TEST(URLDownloadToFile, RefusesWhatItCannotDoAndAsksNothing) {
  HttpServer server;
  server.Serve("/version.ini", {200, "new"});
  Folder folder;
  folder.Write("version.ini", "earlier");
  // A directory named like a target file, for the last check below.
  fs::create_directory(folder.File("folder.ini"));
  std::string url = server.Address() + "/version.ini";
  std::string file = folder.File("version.ini");
  std::string missing_folder = folder.File("no/such/version.ini");
  // Not a real callback object; the test relies on the call rejecting any callback with E_NOTIMPL
  // before using it.
  auto* callback = reinterpret_cast<LPBINDSTATUSCALLBACK>(&server);

  EXPECT_EQ(URLDownloadToFileA(nullptr, url.c_str(), file.c_str(), 0, callback), E_NOTIMPL);
  EXPECT_EQ(URLDownloadToFileA(nullptr, nullptr, file.c_str(), 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(URLDownloadToFileA(nullptr, "", file.c_str(), 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(URLDownloadToFileA(nullptr, url.c_str(), nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(URLDownloadToFileA(nullptr, url.c_str(), "", 0, nullptr), E_INVALIDARG);
  EXPECT_TRUE(FAILED(URLDownloadToFileA(nullptr, url.c_str(), missing_folder.c_str(), 0, nullptr)));
  EXPECT_EQ(URLDownloadToFileA(nullptr, "nope://127.0.0.1/version.ini", file.c_str(), 0, nullptr),
            INET_E_UNKNOWN_PROTOCOL);
  // None of these calls reached the server: bad arguments, a callback, a missing folder and an
  // unknown scheme were all refused before any request.
  EXPECT_EQ(server.Requests("/version.ini"), 0);
  EXPECT_EQ(folder.Read("version.ini"), "earlier");

  // A folder in the file's place stays a folder.
  std::string onto_folder = folder.File("folder.ini");
  EXPECT_TRUE(FAILED(URLDownloadToFileA(nullptr, url.c_str(), onto_folder.c_str(), 0, nullptr)));
  EXPECT_TRUE(fs::is_directory(onto_folder));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"folder.ini", "version.ini"}));
}

TEST(URLDownloadToFile, NamesAreCodePage936) {
  HttpServer server;
  server.Serve("/version.ini", {200, "ok"});
  Folder folder;
  std::string url = server.Address() + "/version.ini";
  // The path is handed over as code page 936 bytes and read back by its UTF-8 name, so the
  // download must convert the name from 936 before creating the file.
  std::string file = folder.File(Utf8ToCp936Lossy("版本 信息.ini"));
  EXPECT_EQ(URLDownloadToFileA(nullptr, url.c_str(), file.c_str(), 0, nullptr), S_OK);
  EXPECT_EQ(folder.Read("版本 信息.ini"), "ok");
}

}  // namespace
}  // namespace tamsel::test
