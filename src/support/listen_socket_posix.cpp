#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/listen_socket.h"

namespace listen_socket {

void use_exclusively(Socket socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void shut_down_and_close(Socket socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
  ::close(static_cast<int>(socket));
}

std::string bind_failure_reason(const char* host, int port) {
  std::string reason = "unknown failure";
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return std::strerror(errno);
  use_exclusively(static_cast<Socket>(sock));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    reason = std::strerror(errno);
  } else if (::listen(sock, 1) != 0) {
    reason = std::strerror(errno);
  }
  ::close(sock);
  return reason;
}

void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace listen_socket
