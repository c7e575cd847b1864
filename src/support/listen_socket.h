// The few socket calls the loopback callback server makes around its HTTP library: exclusive
// use of the listening port, closing it from another thread, the system's reason when a port
// cannot be bound, and the serving thread's name. POSIX sockets | Winsock.
#pragma once

#include <cstdint>
#include <string>

namespace listen_socket {

// A socket as the system numbers it (a descriptor, or a Winsock SOCKET).
using Socket = std::uintptr_t;

// The port can be bound again at once after a shutdown, and no second listener can share it
// and take its connections (SO_REUSEADDR without SO_REUSEPORT | SO_EXCLUSIVEADDRUSE).
void use_exclusively(Socket socket);

// Ends both directions, which wakes a thread blocked in accept, then closes the socket.
void shut_down_and_close(Socket socket);

// Why `host`:`port` (an IPv4 address) cannot be bound and listened on, in the system's words.
std::string bind_failure_reason(const char* host, int port);

// Names the calling thread for debuggers (at most 15 characters are kept on Linux).
void name_this_thread(const char* name);

}  // namespace listen_socket
