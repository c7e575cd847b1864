#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <pthread.h>
#include <windows.h>

#include <stdexcept>

#include "support/listen_socket.h"
#include "support/utf16.h"

namespace listen_socket {

namespace {

SOCKET socket_of(Socket socket) {
  return static_cast<SOCKET>(socket);
}

void start_winsock_once() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

std::string last_socket_error() {
  return utf16::error_text(static_cast<unsigned long>(WSAGetLastError()));
}

}  // namespace

Connection::Connection(Socket socket, int timeout_seconds) : socket_(socket) {
  const DWORD limit_ms = static_cast<DWORD>(timeout_seconds) * 1000;
  ::setsockopt(socket_of(socket_), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&limit_ms), sizeof(limit_ms));
  ::setsockopt(socket_of(socket_), SOL_SOCKET, SO_SNDTIMEO,
               reinterpret_cast<const char*>(&limit_ms), sizeof(limit_ms));
}

Connection::Connection(Connection&& other) noexcept : socket_(other.socket_) {
  other.socket_ = static_cast<Socket>(INVALID_SOCKET);
}

Connection::~Connection() {
  if (socket_of(socket_) != INVALID_SOCKET) ::closesocket(socket_of(socket_));
}

std::size_t Connection::receive(char* buffer, std::size_t size) {
  const int n = ::recv(socket_of(socket_), buffer, static_cast<int>(size), 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool Connection::send_all(std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(socket_of(socket_), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Connection::shut_down_sending() {
  ::shutdown(socket_of(socket_), SD_SEND);
}

// The listening socket signals an event on a new connection; a second event wakes the waiting
// thread when the server is asked to stop.
struct Listener::State {
  SOCKET listen_socket = INVALID_SOCKET;
  WSAEVENT connection_waiting = WSA_INVALID_EVENT;
  HANDLE stop_requested = nullptr;  // manual-reset: stays set
};

Listener::Listener(const char* host, int port, int timeout_seconds)
    : state_(std::make_unique<State>()), timeout_seconds_(timeout_seconds) {
  start_winsock_once();
  const auto fail = [&](const std::string& reason) {
    close();
    if (state_->connection_waiting != WSA_INVALID_EVENT) WSACloseEvent(state_->connection_waiting);
    if (state_->stop_requested != nullptr) CloseHandle(state_->stop_requested);
    throw std::runtime_error("cannot listen on " + std::string(host) + ":" + std::to_string(port) +
                             ": " + reason);
  };
  state_->listen_socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (state_->listen_socket == INVALID_SOCKET) fail(last_socket_error());
  // SO_REUSEADDR on Windows would let another program bind the same port and take connections.
  BOOL yes = TRUE;
  ::setsockopt(state_->listen_socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (::bind(state_->listen_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(state_->listen_socket, 16) != 0) {
    fail(last_socket_error());
  }
  int length = sizeof(address);
  if (::getsockname(state_->listen_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail(last_socket_error());
  }
  port_ = ntohs(address.sin_port);
  state_->connection_waiting = WSACreateEvent();
  state_->stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->connection_waiting == WSA_INVALID_EVENT || state_->stop_requested == nullptr ||
      WSAEventSelect(state_->listen_socket, state_->connection_waiting, FD_ACCEPT) != 0) {
    fail(last_socket_error());
  }
}

Listener::~Listener() {
  close();
  if (state_->connection_waiting != WSA_INVALID_EVENT) WSACloseEvent(state_->connection_waiting);
  if (state_->stop_requested != nullptr) CloseHandle(state_->stop_requested);
}

std::optional<Connection> Listener::accept_next() {
  while (state_->listen_socket != INVALID_SOCKET) {
    const HANDLE events[2] = {state_->stop_requested, state_->connection_waiting};
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0 + 1) return std::nullopt;  // stopped, or the wait failed
    WSAResetEvent(state_->connection_waiting);
    const SOCKET connection = ::accept(state_->listen_socket, nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;  // WSAEWOULDBLOCK: another wake-up comes
    // An accepted socket inherits the event selection and its non-blocking mode: undo both, so
    // that reads wait with the connection's time-out.
    WSAEventSelect(connection, nullptr, 0);
    u_long blocking = 0;
    ::ioctlsocket(connection, FIONBIO, &blocking);
    SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0);
    return Connection(static_cast<Socket>(connection), timeout_seconds_);
  }
  return std::nullopt;
}

void Listener::stop_from_any_thread() {
  SetEvent(state_->stop_requested);
}

void Listener::close() {
  if (state_->listen_socket != INVALID_SOCKET) ::closesocket(state_->listen_socket);
  state_->listen_socket = INVALID_SOCKET;
}

// The posix thread model's library names the thread for debuggers.
void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace listen_socket
