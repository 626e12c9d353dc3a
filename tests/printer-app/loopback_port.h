// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for the
// test printers: the printer listener, the scripted and stalling printers of
// the status tests, the raw device's test port.
#ifndef TESTS_PRINTER_APP_LOOPBACK_PORT_H
#define TESTS_PRINTER_APP_LOOPBACK_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace apptest {

// The socket (-1 when it cannot be had) and, in `port`, its port. A
// `receiveWindow` above 0 makes the receive buffer small, as a printer's:
// a sender ahead of the reader then waits.
inline int listenOnLoopback(int backlog, int receiveWindow, int* port) {
    const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) {
        return -1;
    }
    if (receiveWindow > 0) {
        setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof(receiveWindow));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listening, backlog) != 0 ||
        getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listening);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listening;
}

}  // namespace apptest

#endif  // TESTS_PRINTER_APP_LOOPBACK_PORT_H
