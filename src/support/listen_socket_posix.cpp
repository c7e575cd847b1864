/*
 * Implements the TCP listener and its connections on POSIX calls. The Listener constructor opens,
 * binds and listens; a caller then waits in wait_ready(), takes connections with accept_one() and
 * moves bytes with receive() and send(). The sockets are made non-blocking, so the waiting belongs
 * in wait_ready(). Each descriptor has one owning object, and results are judged from errno right
 * after the failing call.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/listen_socket.h"

namespace listen_socket {

namespace {

// Marks an object that owns no descriptor; the system never hands out -1.
constexpr Socket kClosed = static_cast<Socket>(-1);

int fd_of(Socket socket) {
  return static_cast<int>(socket);
}

bool would_block() {
  // Meaningful only directly after a failed call, before anything else can change errno.
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

Connection::Connection(Socket socket) : socket_(socket) {}

Connection::Connection(Connection&& other) noexcept : socket_(other.socket_) {
  other.socket_ = kClosed;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = other.socket_;
    other.socket_ = kClosed;
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  if (socket_ != kClosed) ::close(fd_of(socket_));
  // Makes a second close do nothing, as when the destructor follows close_with_reset().
  socket_ = kClosed;
}

Io Connection::receive(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket_), buffer, size, 0);
    if (n > 0) return Io{Io::done, static_cast<std::size_t>(n)};
    // A `size` of 0 would also give 0 here and look like the peer's end, so the buffer needs room.
    if (n == 0) return Io{Io::ended};
    if (errno == EINTR) continue;
    return Io{would_block() ? Io::would_block : Io::failed};
  }
}

Io Connection::send(std::string_view data) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
    // default end the process. The count may be less than data.size(); the caller sends the rest
    // later.
    const ssize_t n = ::send(fd_of(socket_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) return Io{Io::done, static_cast<std::size_t>(n)};
    if (n < 0 && errno == EINTR) continue;
    return Io{n < 0 && would_block() ? Io::would_block : Io::failed};
  }
}

void Connection::close_with_reset() {
  // Lingering switched on with a time of 0 makes close() drop unsent data and send a reset.
  const linger reset{1, 0};
  ::setsockopt(fd_of(socket_), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  close();
}

Listener::Listener(const char* host, int port) : socket_(kClosed) {
  const auto fail = [&] {
    // Taken before close(), which may change errno. The destructor does not run when a constructor
    // throws, so the descriptor is closed here.
    const std::string reason = std::strerror(errno);
    if (socket_ != kClosed) ::close(fd_of(socket_));
    throw std::runtime_error("cannot listen on " + std::string(host) + ":" + std::to_string(port) +
                             ": " + reason);
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fail();
  socket_ = static_cast<Socket>(fd);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 64) != 0) {
    fail();
  }
  socklen_t length = sizeof(address);
  // Overwrites `address` with what was really bound, which is how a requested port 0 becomes the
  // real number.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail();
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
  ::close(fd_of(socket_));
}

std::optional<Connection> Listener::accept_one(AcceptFailure& why) {
  for (;;) {
    // On Linux an accepted socket does not take over the listener's non-blocking mode, so the
    // flags are given again.
    const int fd = ::accept4(fd_of(socket_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return Connection(static_cast<Socket>(fd));
    // ECONNABORTED concerns one peer that left before it was accepted; the next in the queue may
    // be fine.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (would_block()) {
      why = AcceptFailure::nothing_waiting;
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      why = AcceptFailure::out_of_descriptors;
    } else {
      why = AcceptFailure::other;
    }
    return std::nullopt;
  }
}

void wait_ready(std::vector<Watch>& watched, int timeout_ms) {
  std::vector<pollfd> polled;
  polled.reserve(watched.size());
  for (Watch& w : watched) {
    w.ready = false;
    const short events =
        static_cast<short>((w.want_read ? POLLIN : 0) | (w.want_write ? POLLOUT : 0));
    polled.push_back(pollfd{fd_of(w.socket), events, 0});
  }
  // All `ready` flags are already false here, so an early return reports nothing as ready.
  if (::poll(polled.data(), polled.size(), timeout_ms) <= 0) return;  // time out, or EINTR
  for (std::size_t i = 0; i < watched.size(); ++i) watched[i].ready = polled[i].revents != 0;
}

void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace listen_socket
