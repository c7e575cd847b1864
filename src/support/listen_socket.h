// Non-blocking loopback sockets for a small server that multiplexes its connections on one
// thread and reads its requests itself. POSIX sockets | Winsock.
//
//   listen_socket::Listener listener("127.0.0.1", port);   // throws "cannot listen on ..."
//   std::vector<listen_socket::Watch> watched{{listener.socket(), true, false}};
//   listen_socket::wait_ready(watched, timeout_ms);         // then accept_one(), receive(), send()
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace listen_socket {

// A socket as the system numbers it (a descriptor, or a Winsock SOCKET).
using Socket = std::uintptr_t;

// What one non-blocking read or write did.
struct Io {
  enum Kind { done, would_block, ended, failed } kind;
  std::size_t bytes = 0;  // with `done`: how many bytes moved (never 0)
};

// One accepted connection, non-blocking; closed when destroyed.
class Connection {
 public:
  explicit Connection(Socket socket);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Socket socket() const { return socket_; }
  // `ended` once the peer closed its side.
  Io receive(char* buffer, std::size_t size);
  Io send(std::string_view data);
  // Closes with a reset instead of the orderly end: this side then keeps no TIME_WAIT entry,
  // which on Windows would keep an exclusively bound port from being bound again.
  void close_with_reset();

 private:
  void close();
  Socket socket_;
};

// Why accept_one() gave no connection.
enum class AcceptFailure {
  nothing_waiting,
  out_of_descriptors,  // the process or the system ran out of handles: wait before trying again
  other,
};

// Bound to `host`:`port` (an IPv4 address) for this listener only: the port can be bound again
// at once after it closes, and no second listener can share it and take its connections
// (SO_REUSEADDR without SO_REUSEPORT | SO_EXCLUSIVEADDRUSE). Closed when destroyed.
class Listener {
 public:
  // Throws std::runtime_error "cannot listen on <host>:<port>: <the system's reason>".
  Listener(const char* host, int port);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  Socket socket() const { return socket_; }
  // The port bound, which the system chose when the listener was made with port 0.
  int port() const { return port_; }
  // The next waiting connection, without waiting; otherwise `why` tells what stood in the way.
  std::optional<Connection> accept_one(AcceptFailure& why);

 private:
  Socket socket_;
  int port_ = 0;
};

// A socket to wait on and what to wait for; `ready` is set when that (or an end or a failure)
// happened.
struct Watch {
  Socket socket;
  bool want_read = false;
  bool want_write = false;
  bool ready = false;
};

// Waits until at least one watched socket is ready or `timeout_ms` pass (-1: no limit).
void wait_ready(std::vector<Watch>& watched, int timeout_ms);

// Names the calling thread for debuggers (at most 15 characters are kept on Linux).
void name_this_thread(const char* name);

}  // namespace listen_socket
