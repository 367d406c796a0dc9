#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tamsel::test {
namespace {

// Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one. On
// failure the socket is closed before throwing.
int BoundLoopbackSocket(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      // Any other code still gets a reason phrase, so the status line stays well formed.
      return "Status";
  }
}

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE and
    // ending the test process. A return of 0 is treated as failure so the loop cannot spin.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HttpServer::HttpServer() {
  listen_fd_ = BoundLoopbackSocket(port_);
  if (listen(listen_fd_, 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("listen failed");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
  char byte = 0;
  // One byte on the pipe wakes the poll in AcceptLoop, which then returns.
  ssize_t ignored = write(wake_[1], &byte, 1);
  (void)ignored;
  // Joined before handlers_ is walked, since only AcceptLoop adds to it.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // shutdown ends any recv or send a handler is blocked in, so the joins below return. Handle
    // erases its fd under the same lock before closing it, so only descriptors still open are shut
    // down.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : handlers_) t.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void HttpServer::Serve(const std::string& path, const HttpResponse& response) {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_[path] = response;
}

int HttpServer::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

std::vector<std::string> HttpServer::RequestLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void HttpServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted at accept, even if the client then sends nothing.
    connections_.fetch_add(1);
    timeval timeout{5, 0};
    // Each recv waits at most 5 seconds, so a silent client cannot hold a handler forever.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.insert(fd);
    handlers_.emplace_back([this, fd] { Handle(fd); });
  }
}

void HttpServer::Handle(int fd) {
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the head, or 64 KiB; any body is ignored. A timeout or
  // close ends the loop early, and a request without a line end gets no reply and is not recorded.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  size_t line_end = request.find("\r\n");
  if (line_end != std::string::npos) {
    std::string line = request.substr(0, line_end);
    size_t first = line.find(' ');
    size_t second = line.find(' ', first + 1);
    // E.g. "GET /a?x=1 HTTP/1.1" has spaces at 3 and 10, giving target "/a?x=1" and then path
    // "/a".
    std::string target = first == std::string::npos ? std::string() : line.substr(first + 1, second - first - 1);
    std::string path = target.substr(0, target.find('?'));
    HttpResponse response(404, "not found");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      ++requests_[path];
      auto it = responses_.find(path);
      if (it != responses_.end()) response = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    head += "Content-Type: " + response.content_type + "\r\n";
    // missing is added to the declared length but never sent, so the client sees the connection
    // close short of the promised bytes.
    head += "Content-Length: " + std::to_string(response.body.size() + response.missing) + "\r\n";
    head += "Connection: close\r\n";
    for (const std::string& h : response.headers) head += h + "\r\n";
    head += "\r\n";
    if (response.trickle_ms == 0) {
      SendAll(fd, head + response.body);
    } else if (SendAll(fd, head)) {
      for (char c : response.body) {
        // The pause comes before each byte; a failed send, for instance after the destructor's
        // shutdown, stops the trickle.
        std::this_thread::sleep_for(std::chrono::milliseconds(response.trickle_ms));
        if (!SendAll(fd, std::string(1, c))) break;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  open_fds_.erase(fd);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// The socket is bound but never listens, so it holds the port while connections to it are refused.
ClosedPort::ClosedPort() { fd_ = BoundLoopbackSocket(port_); }
ClosedPort::~ClosedPort() { close(fd_); }

}  // namespace tamsel::test
