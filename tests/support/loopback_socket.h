// Plain TCP sockets on 127.0.0.1 for the test servers and the raw test clients: the few calls
// they need, the same on POSIX sockets and Winsock. Sockets are never inherited by child
// processes, and writing to a peer that hung up never ends the process (no SIGPIPE).
//
//   auto listening = loopback_socket::listen_on(0);        // kNone on failure
//   const int port = loopback_socket::local_port(listening);
//   if (loopback_socket::wait_readable(listening, std::chrono::milliseconds(50))) ...
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace loopback_socket {

// A descriptor, or a Winsock SOCKET.
using Socket = std::uintptr_t;
// What a failed call returns in place of a socket (-1 and INVALID_SOCKET alike).
inline constexpr Socket kNone = ~Socket{0};

// A socket listening on 127.0.0.1:port (0: any free port); kNone on failure. `reuse_address`
// sets SO_REUSEADDR: on POSIX the bind succeeds while connections of an earlier listener linger
// in TIME_WAIT; on Windows later sockets may share the port unless they ask for exclusive use.
Socket listen_on(int port, int backlog = 256, bool reuse_address = false);
// A socket connected to 127.0.0.1:port; kNone on failure (see last_error_was_refused()).
Socket connect_to(int port);
// The port a socket is bound to; 0 on failure.
int local_port(Socket socket);

// True when a connection or data is waiting within `limit`.
bool wait_readable(Socket socket, std::chrono::milliseconds limit);
Socket accept_from(Socket listening);
// Bounds each wait for data in receive_some().
void set_receive_limit(Socket socket, std::chrono::seconds limit);

// Bytes read or written; 0 or less at the end of the stream or on a failure.
long receive_some(Socket socket, char* buffer, std::size_t size);
long send_some(Socket socket, const char* data, std::size_t size);

// Ends both directions, and wakes a thread that waits in receive_some() on this socket.
void shut_down(Socket socket);
void close(Socket socket);

// A port whose connections are refused: a socket bound to 127.0.0.1 on a free port that never
// listens. Unlike a port found free a moment ago, nothing else can take it while this lives.
class RefusingPort {
 public:
  RefusingPort();  // throws std::runtime_error when no port can be bound
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  Socket socket_ = kNone;
  int port_ = 0;
};

// After a failed call: whether the peer refused the connection, and the system's text.
bool last_error_was_refused();
std::string last_error_text();

}  // namespace loopback_socket
