/*
 * Implements the loopback calls once for Winsock and once for POSIX, with the listening,
 * connecting and port lookup code shared between them. Sockets for listening and connecting start
 * in new_socket(), which also does the setup needed once per process. Failures come back as kNone
 * or a plain value, and the cause stays in the system's last error, so it must be read before
 * another call overwrites it. A returned socket belongs to the caller, who must close() it.
 */
#include "support/loopback_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include "support/utf16.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <stdexcept>

namespace loopback_socket {

namespace {

// The address and port are stored in network byte order. The port must fit 16 bits, and 0 asks the
// system to pick a free one at bind.
sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

#ifdef _WIN32

SOCKET native(Socket socket) {
  return static_cast<SOCKET>(socket);
}

Socket new_socket() {
  // The static initialiser runs once even when several threads arrive together. Its result is
  // kept, so after a failed start all later calls return kNone.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNone;
  // INVALID_SOCKET has all bits set, so the cast turns a failure into kNone without a separate
  // check.
  return static_cast<Socket>(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

#else

int native(Socket socket) {
  return static_cast<int>(socket);
}

Socket new_socket() {
  static const bool pipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
    return true;
  }();
  (void)pipe_ignored;
  // SOCK_CLOEXEC applies from the moment of creation, leaving no gap in which another thread could
  // start a child that inherits the descriptor.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kNone : static_cast<Socket>(fd);
}

#endif

}  // namespace

Socket listen_on(int port, int backlog, bool reuse_address) {
  const Socket socket = new_socket();
  if (socket == kNone) return kNone;
  // The option affects bind, so it has to be set before it.
  if (reuse_address) {
    const int yes = 1;
    ::setsockopt(native(socket), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
                 sizeof(yes));
  }
  const sockaddr_in address = loopback_address(port);
  if (::bind(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(native(socket), backlog) != 0) {
    close(socket);
    return kNone;
  }
  return socket;
}

RefusingPort::RefusingPort() {
  socket_ = new_socket();
  const sockaddr_in address = loopback_address(0);
  // The order matters: the port is looked up only after a successful bind, and the same condition
  // stores it in port_. A result of 0 means the lookup failed.
  if (socket_ == kNone ||
      ::bind(native(socket_), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      (port_ = local_port(socket_)) == 0) {
    // Taken before close(), which may overwrite the last error. The destructor does not run when a
    // constructor throws, so the socket is closed here.
    const std::string failure = last_error_text();
    if (socket_ != kNone) close(socket_);
    throw std::runtime_error("bind 127.0.0.1: " + failure);
  }
}

RefusingPort::~RefusingPort() {
  close(socket_);
}

Socket connect_to(int port) {
  const Socket socket = new_socket();
  if (socket == kNone) return kNone;
  const sockaddr_in address = loopback_address(port);
  if (::connect(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
      0) {
#ifdef _WIN32
    // Saved across close() so that last_error_was_refused() afterwards still sees why the
    // connection failed.
    const int failure = WSAGetLastError();
    close(socket);
    WSASetLastError(failure);
#else
    const int failure = errno;
    close(socket);
    errno = failure;
#endif
    return kNone;
  }
  return socket;
}

int local_port(Socket socket) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

#ifdef _WIN32

bool wait_readable(Socket socket, std::chrono::milliseconds limit) {
  WSAPOLLFD waiting{native(socket), POLLRDNORM, 0};
  // A timeout gives 0 and an error a negative number; both count as not readable. A hang-up counts
  // as readable, and the next receive reports it.
  return ::WSAPoll(&waiting, 1, static_cast<INT>(limit.count())) > 0;
}

Socket accept_from(Socket listening) {
  const SOCKET accepted = ::accept(native(listening), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return kNone;
  // accept() takes no flag for this, so inheritance is switched off afterwards.
  SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  return static_cast<Socket>(accepted);
}

void set_receive_limit(Socket socket, std::chrono::seconds limit) {
  // Winsock expects milliseconds, so 5 seconds become 5000, where POSIX takes a timeval. On both,
  // zero means waiting without a limit.
  const DWORD limit_ms = static_cast<DWORD>(limit.count()) * 1000;
  ::setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms),
               sizeof(limit_ms));
}

long receive_some(Socket socket, char* buffer, std::size_t size) {
  return ::recv(native(socket), buffer, static_cast<int>(size), 0);
}

// May accept fewer bytes than offered, so a caller with a longer message has to repeat the call
// with the rest.
long send_some(Socket socket, const char* data, std::size_t size) {
  return ::send(native(socket), data, static_cast<int>(size), 0);
}

void shut_down(Socket socket) {
  ::shutdown(native(socket), SD_BOTH);
  // Unlike on Linux, shutting down does not end a receive that is already waiting.
  CancelIoEx(reinterpret_cast<HANDLE>(native(socket)), nullptr);
}

void close(Socket socket) {
  ::closesocket(native(socket));
}

bool last_error_was_refused() {
  return WSAGetLastError() == WSAECONNREFUSED;
}

std::string last_error_text() {
  return utf16::error_text(static_cast<unsigned long>(WSAGetLastError()));
}

#else

bool wait_readable(Socket socket, std::chrono::milliseconds limit) {
  pollfd waiting{native(socket), POLLIN, 0};
  // An interrupting signal also ends the wait early with false.
  return ::poll(&waiting, 1, static_cast<int>(limit.count())) > 0;
}

Socket accept_from(Socket listening) {
  // Linux does not pass the listener's close-on-exec flag on to accepted sockets, so it is
  // requested here again.
  const int fd = ::accept4(native(listening), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNone : static_cast<Socket>(fd);
}

void set_receive_limit(Socket socket, std::chrono::seconds limit) {
  timeval read_limit{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof(read_limit));
}

long receive_some(Socket socket, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(native(socket), buffer, size, 0));
}

long send_some(Socket socket, const char* data, std::size_t size) {
  // With MSG_NOSIGNAL a vanished peer gives -1 and EPIPE instead of a signal, whatever the
  // process's SIGPIPE setting is.
  return static_cast<long>(::send(native(socket), data, size, MSG_NOSIGNAL));
}

void shut_down(Socket socket) {
  ::shutdown(native(socket), SHUT_RDWR);
}

void close(Socket socket) {
  ::close(native(socket));
}

// errno belongs to the calling thread, so ask on the thread whose call failed, before making other
// calls.
bool last_error_was_refused() {
  return errno == ECONNREFUSED;
}

std::string last_error_text() {
  return std::strerror(errno);
}

#endif

}  // namespace loopback_socket
