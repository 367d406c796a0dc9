// A small HTTP server inside the test process, on 127.0.0.1: canned
// responses by path, counted requests. And a loopback port that refuses
// connections, for "no server".
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tamsel::test {

struct HttpResponse {
  HttpResponse(int status_code = 200, std::string text = {}) : status(status_code), body(std::move(text)) {}  // NOLINT
  int status;
  std::string body;
  std::string content_type = "text/plain";
  // The response declares this many bytes more than it sends, then the
  // connection closes: a transfer cut short.
  size_t missing = 0;
  std::vector<std::string> headers;  // extra header lines, without line ends
  // Sends the body a byte at a time with this pause between bytes.
  int trickle_ms = 0;
};

class HttpServer {
 public:
  HttpServer();  // listens on an ephemeral port
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Serves path (without query) with response; other paths get 404.
  void Serve(const std::string& path, const HttpResponse& response);
  // GET requests of path so far.
  int Requests(const std::string& path) const;
  // Every request line so far ("GET /path HTTP/1.1").
  std::vector<std::string> RequestLines() const;
  // Connections accepted so far, including those that sent nothing.
  int Connections() const { return connections_.load(); }

 private:
  void AcceptLoop();
  void Handle(int fd);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, HttpResponse> responses_;
  std::map<std::string, int> requests_;
  std::vector<std::string> lines_;
  std::set<int> open_fds_;
  std::vector<std::thread> handlers_;
  std::thread acceptor_;
};

// A loopback port with nothing listening: held (bound, not listening) while
// the object lives, so no one else can take it and connections are refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return port_; }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tamsel::test
