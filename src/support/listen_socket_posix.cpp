#include <arpa/inet.h>
#include <fcntl.h>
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

constexpr Socket kClosed = static_cast<Socket>(-1);

int fd_of(Socket socket) {
  return static_cast<int>(socket);
}

}  // namespace

Connection::Connection(Socket socket, int timeout_seconds) : socket_(socket) {
  timeval limit{timeout_seconds, 0};
  ::setsockopt(fd_of(socket_), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd_of(socket_), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

Connection::Connection(Connection&& other) noexcept : socket_(other.socket_) {
  other.socket_ = kClosed;
}

Connection::~Connection() {
  if (socket_ != kClosed) ::close(fd_of(socket_));
}

std::size_t Connection::receive(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(socket_), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

bool Connection::send_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd_of(socket_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Connection::shut_down_sending() {
  ::shutdown(fd_of(socket_), SHUT_WR);
}

struct Listener::State {
  int listen_fd = -1;
  int wake_read = -1;  // readable once stop_from_any_thread() was called
  int wake_write = -1;
};

Listener::Listener(const char* host, int port, int timeout_seconds)
    : state_(std::make_unique<State>()), timeout_seconds_(timeout_seconds) {
  const auto fail = [&] {
    const std::string reason = std::strerror(errno);
    close();
    for (int fd : {state_->wake_read, state_->wake_write}) {
      if (fd >= 0) ::close(fd);
    }
    throw std::runtime_error("cannot listen on " + std::string(host) + ":" + std::to_string(port) +
                             ": " + reason);
  };
  state_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state_->listen_fd < 0) fail();
  int yes = 1;
  ::setsockopt(state_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(state_->listen_fd, 16) != 0) {
    fail();
  }
  socklen_t length = sizeof(address);
  if (::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail();
  port_ = ntohs(address.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) fail();
  state_->wake_read = wake[0];
  state_->wake_write = wake[1];
}

Listener::~Listener() {
  close();
  for (int fd : {state_->wake_read, state_->wake_write}) {
    if (fd >= 0) ::close(fd);
  }
}

std::optional<Connection> Listener::accept_next() {
  while (state_->listen_fd >= 0) {
    pollfd watched[2] = {{state_->listen_fd, POLLIN, 0}, {state_->wake_read, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (watched[1].revents != 0 || (watched[0].revents & POLLIN) == 0) return std::nullopt;
    const int connection = ::accept4(state_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) return Connection(static_cast<Socket>(connection), timeout_seconds_);
  }
  return std::nullopt;
}

void Listener::stop_from_any_thread() {
  const char stop = 1;
  while (::write(state_->wake_write, &stop, 1) < 0 && errno == EINTR) {
  }
}

void Listener::close() {
  if (state_->listen_fd >= 0) ::close(state_->listen_fd);
  state_->listen_fd = -1;
}

void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace listen_socket
