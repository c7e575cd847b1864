// Helpers for the sign-in tests: a raw HTTP client for the login callback server (targets go out
// byte for byte, unlike a client library's), free ports, and a lock on the fixed callback port
// so that tests in parallel processes take turns with it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/text.h"

namespace auth_test {

struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

inline sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  return address;
}

// A port that nothing listens on right now.
inline int free_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
  }
  socklen_t length = sizeof(address);
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}

// True when a connection to 127.0.0.1:port is refused (nothing listens there).
inline bool connection_refused(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  const bool refused =
      ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
      errno == ECONNREFUSED;
  ::close(sock);
  return refused;
}

// Sends one request and reads the answer to its end. Retries the connection while the server is
// not listening yet, up to `wait_for_server`.
// `extra_headers` are whole header lines, each ending in "\r\n".
inline RawAnswer raw_request(int port, const std::string& method, const std::string& target,
                             std::chrono::milliseconds wait_for_server = std::chrono::seconds(10),
                             const std::string& extra_headers = "") {
  const auto deadline = std::chrono::steady_clock::now() + wait_for_server;
  int sock = -1;
  for (;;) {
    sock = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
    const int failure = errno;
    ::close(sock);
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("connect 127.0.0.1:" + std::to_string(port) + ": " +
                               std::strerror(failure));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string request = method + " " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n" + extra_headers + "\r\n";
  ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(sock, buffer, sizeof(buffer), 0)) > 0;) raw.append(buffer, n);
  ::close(sock);

  RawAnswer answer;
  const auto head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) {
    throw std::runtime_error("not an HTTP answer: " + raw);
  }
  answer.status = std::stoi(raw.substr(9, 3));
  std::size_t line_start = raw.find("\r\n") + 2;
  while (line_start < head_end) {
    const auto line_end = raw.find("\r\n", line_start);
    const std::string line = raw.substr(line_start, line_end - line_start);
    const auto colon = line.find(':');
    const std::string name = text_util::ascii_lower(line.substr(0, colon));
    answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    line_start = line_end + 2;
  }
  answer.body = raw.substr(head_end + 4);
  return answer;
}

// Holds an exclusive lock on the fixed callback port for the life of the object.
class CallbackPortLock {
 public:
  CallbackPortLock() : fd_(::open("/tmp/korvan-tavro-veltrin-9876.lock", O_CREAT | O_RDWR, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~CallbackPortLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  CallbackPortLock(const CallbackPortLock&) = delete;
  CallbackPortLock& operator=(const CallbackPortLock&) = delete;

 private:
  int fd_;
};

}  // namespace auth_test
