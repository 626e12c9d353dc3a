/*
 * Runs non-blocking TCP sockets under deadlines. Connecting, writing, reading and draining share
 * one pattern: try the operation or measure the queue, then sleep in poll() for at most one slice
 * from msUntil(), and try again until it succeeds, fails or runs out of time. Writes and drains
 * renew their deadline on progress, while connects and reads have a fixed one. parseRawUri()
 * supplies the endpoint for connectRaw(), whose descriptor the caller owns and passes to the other
 * functions.
 */
#include "device/raw_socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using clock = std::chrono::steady_clock;

// The longest host name taken from a URI.
constexpr std::size_t kMaxHost = 255;

bool stopAsked(const ioWatch* watch) {
    return watch != nullptr && watch->stop != nullptr && watch->stop(watch->context);
}

// The next poll() timeout, capped so that callers get back to their watch: 250 ms left gives 100,
// 40 ms left gives 40. Zero means the deadline has passed; a remainder under one millisecond is
// cut to zero as well.
int msUntil(clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    return static_cast<int>(std::min(left, kWatchSlice).count());
}

bool parsePort(std::string_view text, int* port) {
    // Five digits reach 99999 at most, so the sum below cannot overflow an int before the range
    // check.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    *port = value;
    return true;
}

}  // namespace

bool parseRawUri(const char* uri, const char* scheme, rawEndpoint* endpoint) {
    if (uri == nullptr || scheme == nullptr) {
        return false;
    }
    std::string_view rest(uri);
    const std::string_view prefix(scheme);
    if (rest.size() <= prefix.size() + 3 || rest.substr(0, prefix.size()) != prefix ||
        rest.substr(prefix.size(), 3) != "://") {
        return false;
    }
    rest.remove_prefix(prefix.size() + 3);
    // One trailing slash is dropped; a second one stays in the text and fails the checks below.
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    std::string_view host;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = rest.substr(1, close - 1);
        // From here `rest` holds what follows the bracket, so the colons inside an IPv6 address
        // are not taken for a port separator further down.
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return false;
        }
        port = rest.empty() ? std::string_view() : rest.substr(1);
    } else {
        // The first colon splits host from port, so an IPv6 address without brackets fails:
        // "fe80::1" gives host "fe80" and port ":1", which parsePort() refuses.
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (host.empty() || host.size() > kMaxHost || host.find_first_of("/?#@ ") != std::string_view::npos) {
        return false;
    }
    int number = kRawDefaultPort;
    // The colon decides, not the port text: "printer" keeps the default port, but "printer:" has
    // an empty port and is refused.
    if (rest.find(':') != std::string_view::npos && !parsePort(port, &number)) {
        return false;
    }
    // Written only after every check has passed, so a refused URI leaves the caller's endpoint as
    // it was.
    endpoint->host = std::string(host);
    endpoint->port = number;
    return true;
}

int connectRaw(const rawEndpoint& endpoint, std::chrono::milliseconds limit, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    const int looked = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
    if (looked != 0 || found == nullptr) {
        *error = "cannot find " + endpoint.host + ": " + gai_strerror(looked);
        return -1;
    }
    // One deadline covers all the addresses found: with a limit of 2 s, a first address that uses
    // 1.5 s leaves 0.5 s for the rest.
    const clock::time_point deadline = clock::now() + limit;
    int result = -1;
    *error = "cannot connect to " + endpoint.host + ":" + port;
    for (const addrinfo* a = found; a != nullptr && result < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        const int bufferBytes = kSendBufferBytes;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));
        const int on = 1;
        // Sends small writes at once instead of holding them back until earlier data is
        // acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        int failure = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            failure = errno;
            if (failure == EINPROGRESS) {
                // Assumed until the socket reports otherwise: if the loop runs out of time, this
                // is the reason given.
                failure = ETIMEDOUT;
                for (;;) {
                    const int wait = msUntil(deadline);
                    if (wait <= 0) {
                        break;
                    }
                    pollfd p{fd, POLLOUT, 0};
                    const int ready = poll(&p, 1, wait);
                    if (ready < 0 && errno != EINTR) {
                        failure = errno;
                        break;
                    }
                    // A writable socket has finished connecting but may have failed; SO_ERROR
                    // tells which, and replaces the assumed timeout with 0 on success.
                    if (ready > 0) {
                        socklen_t length = sizeof(failure);
                        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) {
                            failure = errno;
                        }
                        break;
                    }
                }
            }
        }
        if (failure == 0) {
            result = fd;
        } else {
            *error += std::string(": ") + std::strerror(failure);
            close(fd);
        }
    }
    freeaddrinfo(found);
    // Failed addresses each added their reason to the text, which no longer applies once a later
    // one has connected.
    if (result >= 0) {
        error->clear();
    }
    return result;
}

writeOutcome writeRaw(int fd, const void* data, std::size_t nBytes,
                      std::chrono::milliseconds stallLimit, const ioWatch* watch) {
    writeOutcome outcome;
    const auto* pbData = static_cast<const char*>(data);
    clock::time_point giveUp = clock::now() + stallLimit;
    while (outcome.nWritten < nBytes) {
        if (stopAsked(watch)) {
            outcome.end = writeEnd::stopped;
            return outcome;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would by default end the whole process.
        const ssize_t n = send(fd, pbData + outcome.nWritten, nBytes - outcome.nWritten,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outcome.nWritten += static_cast<std::size_t>(n);
            // The limit runs from the last progress, not from the start: with 30 s, a printer that
            // takes a few bytes every 20 s can go on for as long as the data lasts.
            giveUp = clock::now() + stallLimit;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            outcome.end = writeEnd::failed;
            outcome.error = errno;
            return outcome;
        }
        const int wait = msUntil(giveUp);
        if (wait <= 0) {
            outcome.end = writeEnd::stalled;
            outcome.error = ETIMEDOUT;
            return outcome;
        }
        pollfd p{fd, POLLOUT, 0};
        // A timeout or an interrupting signal is no failure here: the loop goes round, asks the
        // watch and tries to send again.
        if (poll(&p, 1, wait) < 0 && errno != EINTR) {
            outcome.end = writeEnd::failed;
            outcome.error = errno;
            return outcome;
        }
    }
    return outcome;
}

ssize_t readRaw(int fd, void* buffer, std::size_t nBytes, std::chrono::milliseconds limit,
                const ioWatch* watch) {
    const clock::time_point giveUp = clock::now() + limit;
    for (;;) {
        const ssize_t n = recv(fd, buffer, nBytes, MSG_DONTWAIT);
        if (n >= 0) {
            return n;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return -1;
        }
        const int wait = msUntil(giveUp);
        // Asked only after recv() found nothing, so data that has already arrived is returned even
        // when the watch says stop.
        if (wait <= 0 || stopAsked(watch)) {
            return 0;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) < 0 && errno != EINTR) {
            return -1;
        }
    }
}

std::size_t unsentBytes(int fd) {
    int unsent = 0;
    // On a TCP socket SIOCOUTQ counts the bytes not yet sent as well as those sent but
    // unacknowledged.
    if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent < 0) {
        return 0;
    }
    return static_cast<std::size_t>(unsent);
}

drainEnd drainRaw(int fd, std::chrono::milliseconds stallLimit, const ioWatch* watch) {
    std::size_t unsent = unsentBytes(fd);
    clock::time_point giveUp = clock::now() + stallLimit;
    while (unsent > 0) {
        int failure = 0;
        socklen_t length = sizeof(failure);
        // Reading SO_ERROR also clears it, so a pending error has to be acted on at once.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
            return drainEnd::broken;
        }
        if (stopAsked(watch)) {
            return drainEnd::stopped;
        }
        const int wait = msUntil(giveUp);
        if (wait <= 0) {
            return drainEnd::stalled;
        }
        // Errors and hang-ups are reported whatever the events asked.
        pollfd p{fd, 0, 0};
        // With no events requested, acknowledgements do not wake poll(), so it serves as a sleep
        // of up to one slice that a broken connection cuts short.
        if (poll(&p, 1, wait) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) {
            return drainEnd::broken;
        }
        const std::size_t now = unsentBytes(fd);
        // Any drop in the queue renews the time: going from 5000 to 4000 bytes starts a fresh
        // `stallLimit`, while an unchanged count lets it run down.
        if (now < unsent) {
            giveUp = clock::now() + stallLimit;
        }
        unsent = now;
    }
    return drainEnd::drained;
}
