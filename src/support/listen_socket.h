// A loopback listening socket served one connection at a time, for a small server that reads its
// requests itself. POSIX sockets | Winsock.
//
//   listen_socket::Listener listener("127.0.0.1", port);   // throws "cannot listen on ..."
//   while (auto connection = listener.accept_next()) { ... }  // ends once stop() was called
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace listen_socket {

// A socket as the system numbers it (a descriptor, or a Winsock SOCKET).
using Socket = std::uintptr_t;

// One accepted connection; closed when destroyed.
class Connection {
 public:
  Connection(Socket socket, int timeout_seconds);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  // Up to `size` bytes; 0 when the peer closed, stalled past the time-out, or the read failed.
  std::size_t receive(char* buffer, std::size_t size);
  // False when the connection failed or stalled past the time-out first.
  bool send_all(std::string_view data);
  // Tells the peer that nothing more comes; what it still sends can be read.
  void shut_down_sending();

 private:
  Socket socket_;
};

// Bound to `host`:`port` (an IPv4 address) for this listener only: the port can be bound again
// at once after it closes, and no second listener can share it and take its connections
// (SO_REUSEADDR without SO_REUSEPORT | SO_EXCLUSIVEADDRUSE).
class Listener {
 public:
  // Connections read and write with `timeout_seconds` as the bound on every stall.
  // Throws std::runtime_error "cannot listen on <host>:<port>: <the system's reason>".
  Listener(const char* host, int port, int timeout_seconds);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // The port bound, which the system chose when the listener was made with port 0.
  int port() const { return port_; }
  // Waits for the next connection; none once stop_from_any_thread() was called or the
  // socket failed. Only the serving thread calls this.
  std::optional<Connection> accept_next();
  // Wakes accept_next() for good. Safe from any thread, any number of times.
  void stop_from_any_thread();
  // Closes the listening socket; the serving thread calls this once it is done.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  int timeout_seconds_;
  int port_ = 0;
};

// Names the calling thread for debuggers (at most 15 characters are kept on Linux).
void name_this_thread(const char* name);

}  // namespace listen_socket
