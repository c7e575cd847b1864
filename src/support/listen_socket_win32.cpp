/*
 * Implements the same listener and connections on Winsock. The Listener constructor starts Winsock
 * before its first socket call, then opens, binds, listens and switches to non-blocking mode.
 * After that a caller waits in wait_ready(), takes connections with accept_one() and moves bytes
 * with receive() and send(). Errors come from WSAGetLastError() instead of errno, and each handle
 * has one owning object that closes it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <pthread.h>
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/listen_socket.h"
#include "support/utf16.h"

namespace listen_socket {

namespace {

// Marks an object that owns no handle, as after a move or a close.
constexpr Socket kClosed = static_cast<Socket>(INVALID_SOCKET);

SOCKET socket_of(Socket socket) {
  return static_cast<SOCKET>(socket);
}

void start_winsock_once() {
  // A static local is initialised once, even when several threads arrive together. The result is
  // not examined: if the start failed, creating the socket fails next and the constructor throws
  // with that reason.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

std::string last_socket_error() {
  // Must run before another Winsock call can replace the stored error code.
  return utf16::error_text(static_cast<unsigned long>(WSAGetLastError()));
}

void make_non_blocking(SOCKET socket) {
  u_long non_blocking = 1;
  ::ioctlsocket(socket, FIONBIO, &non_blocking);
}

}  // namespace

Connection::Connection(Socket socket) : socket_(socket) {}

Connection::Connection(Connection&& other) noexcept : socket_(other.socket_) {
  // The source gives up the handle; otherwise both destructors would close it, and the second
  // could hit an unrelated socket that had since received the same number.
  other.socket_ = kClosed;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, since nothing else would close it once it is
    // overwritten.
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
  if (socket_ != kClosed) ::closesocket(socket_of(socket_));
  socket_ = kClosed;
}

Io Connection::receive(char* buffer, std::size_t size) {
  // Winsock takes lengths as int, so `size` has to fit in one.
  const int n = ::recv(socket_of(socket_), buffer, static_cast<int>(size), 0);
  if (n > 0) return Io{Io::done, static_cast<std::size_t>(n)};
  if (n == 0) return Io{Io::ended};
  return Io{WSAGetLastError() == WSAEWOULDBLOCK ? Io::would_block : Io::failed};
}

Io Connection::send(std::string_view data) {
  const int n = ::send(socket_of(socket_), data.data(), static_cast<int>(data.size()), 0);
  // Part of the data may have been taken: with 1000 bytes given and 600 returned, the caller still
  // has to send the last 400. Empty data moves 0 bytes and is reported as `failed`, because `done`
  // promises at least one.
  if (n > 0) return Io{Io::done, static_cast<std::size_t>(n)};
  return Io{n < 0 && WSAGetLastError() == WSAEWOULDBLOCK ? Io::would_block : Io::failed};
}

void Connection::close_with_reset() {
  // Lingering on with a time of 0 turns closesocket() into a reset that discards unsent data.
  const linger reset{1, 0};
  ::setsockopt(socket_of(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
               sizeof(reset));
  close();
}

Listener::Listener(const char* host, int port) : socket_(kClosed) {
  start_winsock_once();
  // The reason arrives as finished text, so closesocket() cannot overwrite the error code it was
  // made from. Closing happens here because a throwing constructor runs no destructor.
  const auto fail = [&](const std::string& reason) {
    if (socket_ != kClosed) ::closesocket(socket_of(socket_));
    throw std::runtime_error("cannot listen on " + std::string(host) + ":" + std::to_string(port) +
                             ": " + reason);
  };
  // The handle is created non-inheritable in one step, leaving no moment in which a program
  // started by another thread could inherit it and keep the port occupied.
  const SOCKET listening = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (listening == INVALID_SOCKET) fail(last_socket_error());
  socket_ = static_cast<Socket>(listening);
  // SO_REUSEADDR on Windows would let another program bind the same port and take connections.
  BOOL yes = TRUE;
  ::setsockopt(listening, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listening, 64) != 0) {
    fail(last_socket_error());
  }
  // Reads back the bound address, so that a request for port 0 ends with the number the system
  // picked.
  int length = sizeof(address);
  if (::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail(last_socket_error());
  }
  port_ = ntohs(address.sin_port);
  make_non_blocking(listening);
}

Listener::~Listener() {
  ::closesocket(socket_of(socket_));
}

std::optional<Connection> Listener::accept_one(AcceptFailure& why) {
  for (;;) {
    const SOCKET connection = ::accept(socket_of(socket_), nullptr, nullptr);
    if (connection != INVALID_SOCKET) {
      // An accepted socket inherits the listener's non-blocking mode; handles are never
      // inherited by the programs the panel starts.
      SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0);
      make_non_blocking(connection);
      return Connection(static_cast<Socket>(connection));
    }
    const int error = WSAGetLastError();
    // WSAECONNRESET means that a waiting peer broke off before it was accepted, which says nothing
    // about the listener, so the next one is tried.
    if (error == WSAECONNRESET || error == WSAEINTR) continue;
    if (error == WSAEWOULDBLOCK) {
      why = AcceptFailure::nothing_waiting;
    } else if (error == WSAEMFILE || error == WSAENOBUFS) {
      why = AcceptFailure::out_of_descriptors;
    } else {
      why = AcceptFailure::other;
    }
    return std::nullopt;
  }
}

void wait_ready(std::vector<Watch>& watched, int timeout_ms) {
  for (Watch& w : watched) w.ready = false;
  // WSAPoll refuses an empty set: then the wait is only the time.
  if (watched.empty()) {
    // A timeout of 0 or below returns at once when nothing is watched.
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  std::vector<WSAPOLLFD> polled;
  polled.reserve(watched.size());
  for (const Watch& w : watched) {
    // With neither direction wanted this is 0, yet errors and hang-ups are still reported in
    // `revents`.
    const SHORT events =
        static_cast<SHORT>((w.want_read ? POLLRDNORM : 0) | (w.want_write ? POLLWRNORM : 0));
    polled.push_back(WSAPOLLFD{socket_of(w.socket), events, 0});
  }
  if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeout_ms) <= 0) return;
  // Both vectors have the same order, so the index pairs them. A hang-up or error also counts as
  // ready, and the next receive() or send() then shows what happened.
  for (std::size_t i = 0; i < watched.size(); ++i) watched[i].ready = polled[i].revents != 0;
}

// The posix thread model's library names the thread for debuggers.
void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace listen_socket
