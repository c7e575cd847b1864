// Helpers for the sign-in tests: a raw HTTP client for the login callback server (targets go out
// byte for byte, unlike a client library's) and a lock on the fixed callback port
// so that tests in parallel processes take turns with it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <map>
#include <stdexcept>
#include <string>

#include "support/loopback_socket.h"
#include "support/text.h"
#include "support/wait_for.h"

namespace auth_test {

struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// True when a connection to 127.0.0.1:port is refused (nothing listens there).
inline bool connection_refused(int port) {
  const loopback_socket::Socket socket = loopback_socket::connect_to(port);
  if (socket == loopback_socket::kNone) return loopback_socket::last_error_was_refused();
  loopback_socket::close(socket);
  return false;
}

// Sends one request and reads the answer to its end. Retries the connection while the server is
// not listening yet (the panel opens the browser before its callback server listens).
// `extra_headers` are whole header lines, each ending in "\r\n".
inline RawAnswer raw_request(int port, const std::string& method, const std::string& target,
                             const std::string& extra_headers = "") {
  loopback_socket::Socket sock = loopback_socket::kNone;
  if (!test_wait::wait_for(
          [&] { return (sock = loopback_socket::connect_to(port)) != loopback_socket::kNone; })) {
    throw std::runtime_error("connect 127.0.0.1:" + std::to_string(port) + ": " +
                             loopback_socket::last_error_text());
  }
  const std::string request = method + " " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n" + extra_headers + "\r\n";
  loopback_socket::send_some(sock, request.data(), request.size());
  std::string raw;
  char buffer[4096];
  for (long n; (n = loopback_socket::receive_some(sock, buffer, sizeof(buffer))) > 0;) {
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  loopback_socket::close(sock);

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

// Holds an exclusive lock on the fixed callback port for the life of the object: a lock file on
// Linux, a named mutex of the session on Windows (every test process of a Wine run shares it).
class CallbackPortLock {
 public:
#ifdef _WIN32
  CallbackPortLock()
      : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\korvan-tavro-veltrin-9876-test")) {
    // An abandoned mutex (its holder crashed) is owned by the waiter all the same.
    if (mutex_ != nullptr) WaitForSingleObject(mutex_, INFINITE);
  }
  ~CallbackPortLock() {
    if (mutex_ == nullptr) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
#else
  CallbackPortLock() : fd_(::open("/tmp/korvan-tavro-veltrin-9876.lock", O_CREAT | O_RDWR, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~CallbackPortLock() {
    if (fd_ >= 0) ::close(fd_);
  }
#endif
  CallbackPortLock(const CallbackPortLock&) = delete;
  CallbackPortLock& operator=(const CallbackPortLock&) = delete;

 private:
#ifdef _WIN32
  HANDLE mutex_;
#else
  int fd_;
#endif
};

}  // namespace auth_test
