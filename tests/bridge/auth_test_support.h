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

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bridge/panel_auth_server.h"
#include "support/loopback_socket.h"
#include "support/text.h"
#include "support/wait_for.h"

namespace auth_test {

struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool server_closed_first = false;  // before the client closed its side
};

// True when a connection to 127.0.0.1:port is refused (nothing listens there).
inline bool connection_refused(int port) {
  const loopback_socket::Socket socket = loopback_socket::connect_to(port);
  if (socket == loopback_socket::kNone) return loopback_socket::last_error_was_refused();
  loopback_socket::close(socket);
  return false;
}

// Sends `request` as it is and reads the answer, then closes: the answer's Content-Length tells
// where it ends, since the server waits for the client to close first (whether it did is
// noted). Retries the connection while nothing listens yet.
inline RawAnswer raw_exchange(int port, const std::string& request) {
  loopback_socket::Socket sock = loopback_socket::kNone;
  if (!test_wait::wait_for(
          [&] { return (sock = loopback_socket::connect_to(port)) != loopback_socket::kNone; })) {
    throw std::runtime_error("connect 127.0.0.1:" + std::to_string(port) + ": " +
                             loopback_socket::last_error_text());
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const long n = loopback_socket::send_some(sock, request.data() + sent, request.size() - sent);
    if (n <= 0) break;  // the server answered early and stopped reading
    sent += static_cast<std::size_t>(n);
  }
  RawAnswer answer;
  std::string raw;
  std::size_t head_end = std::string::npos;
  std::size_t whole = std::string::npos;  // head and body, once the head is read
  char buffer[4096];
  while (whole == std::string::npos || raw.size() < whole) {
    const long n = loopback_socket::receive_some(sock, buffer, sizeof(buffer));
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
    if (head_end != std::string::npos || (head_end = raw.find("\r\n\r\n")) == std::string::npos) {
      continue;
    }
    if (raw.rfind("HTTP/1.1 ", 0) != 0) break;
    std::size_t line_start = raw.find("\r\n") + 2;
    while (line_start < head_end) {
      const auto line_end = raw.find("\r\n", line_start);
      const std::string line = raw.substr(line_start, line_end - line_start);
      const auto colon = line.find(':');
      const std::string name = text_util::ascii_lower(line.substr(0, colon));
      answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      line_start = line_end + 2;
    }
    if (answer.headers.count("content-length") != 0) {
      whole = head_end + 4 + std::stoul(answer.headers["content-length"]);
    }
  }
  // The answer is whole: the server now either waits for this client to close or closes itself.
  test_wait::wait_for([&] {
    if (panel_auth_server::detail::clients_closing() > 0) return true;
    if (!loopback_socket::wait_readable(sock, std::chrono::milliseconds(0))) return false;
    answer.server_closed_first = loopback_socket::receive_some(sock, buffer, sizeof(buffer)) <= 0;
    return answer.server_closed_first;
  });
  loopback_socket::close(sock);
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) {
    throw std::runtime_error("not an HTTP answer: " + raw);
  }
  answer.status = std::stoi(raw.substr(9, 3));
  answer.body = raw.substr(head_end + 4);
  return answer;
}

// Sends one request and reads the answer. `extra_headers` are whole header lines, each ending in
// "\r\n".
inline RawAnswer raw_request(int port, const std::string& method, const std::string& target,
                             const std::string& extra_headers = "") {
  return raw_exchange(port, method + " " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n" + extra_headers + "\r\n");
}

// Whether a connection on 127.0.0.1:`port` sits in a state that only the side that closes first
// reaches (FIN_WAIT, CLOSING, TIME_WAIT), as the system's connection table shows it. A server
// that lets its clients close first leaves none of these on its own port.
inline bool closed_first_on(int port) {
#ifdef _WIN32
  // MIB_TCPROW of iphlpapi, loaded at run time: states 4 to 6, 8 and 11.
  struct Row {
    DWORD state, local_address, local_port, remote_address, remote_port;
  };
  using GetTcpTableFn = ULONG(WINAPI*)(void*, ULONG*, BOOL);
  const HMODULE library = LoadLibraryW(L"iphlpapi.dll");
  const auto get_table = reinterpret_cast<GetTcpTableFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "GetTcpTable")));
  if (get_table == nullptr) throw std::runtime_error("GetTcpTable is missing");
  ULONG size = 0;
  get_table(nullptr, &size, FALSE);
  std::string table(size + 64 * sizeof(Row), '\0');
  size = static_cast<ULONG>(table.size());
  if (get_table(table.data(), &size, FALSE) != 0) throw std::runtime_error("GetTcpTable failed");
  DWORD count = 0;
  std::memcpy(&count, table.data(), sizeof(count));
  for (DWORD i = 0; i < count; ++i) {
    Row row;
    std::memcpy(&row, table.data() + sizeof(DWORD) + i * sizeof(Row), sizeof(Row));
    const int local_port = ((row.local_port & 0xff) << 8) | ((row.local_port >> 8) & 0xff);
    const bool closer_state =
        (row.state >= 4 && row.state <= 6) || row.state == 8 || row.state == 11;
    if (local_port == port && closer_state) return true;
  }
  return false;
#else
  // /proc/net/tcp: "sl local_address rem_address st ...", addresses as hex "0100007F:2694";
  // FIN_WAIT1 04, FIN_WAIT2 05, TIME_WAIT 06, CLOSING 0B.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char local_port_hex[8];
  std::snprintf(local_port_hex, sizeof(local_port_hex), ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const bool closer_state = state == "04" || state == "05" || state == "06" || state == "0B";
    if (local.size() > 5 && local.substr(local.size() - 5) == local_port_hex && closer_state) {
      return true;
    }
  }
  return false;
#endif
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
