#include <pthread.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/listen_socket.h"
#include "support/utf16.h"

namespace listen_socket {

namespace {

// Winsock is started by the HTTP library's server before any socket exists; a second start
// here only counts up, so the reason can be asked for at any time.
struct WinsockStarted {
  WinsockStarted() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

}  // namespace

void use_exclusively(Socket socket) {
  // SO_REUSEADDR on Windows would let another program bind the same port and steal connections.
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof(yes));
}

void shut_down_and_close(Socket socket) {
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(socket));
}

std::string bind_failure_reason(const char* host, int port) {
  static WinsockStarted started;
  std::string reason = "unknown failure";
  const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET)
    return utf16::error_text(static_cast<unsigned long>(WSAGetLastError()));
  use_exclusively(static_cast<Socket>(sock));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(sock, 1) != 0) {
    reason = utf16::error_text(static_cast<unsigned long>(WSAGetLastError()));
  }
  ::closesocket(sock);
  return reason;
}

// The posix thread model's library names the thread for debuggers.
void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace listen_socket
