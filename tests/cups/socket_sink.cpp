// A stand-in for a network printer's raw port, for the end-to-end test: it
// listens on 127.0.0.1 at a free port, writes that port to a file, and keeps
// what each connection sends, byte for byte, in a file of its own:
//
//   zpl_socket_sink --port-file FILE --out PREFIX --seconds N
//
// The data of the k-th connection (from 1) goes to PREFIX-k.part and is
// renamed to PREFIX-k.bin when the sender has closed its side, so a reader
// sees only whole streams. The connection is then closed, which is what a
// sender that waits for the printer's end of the stream waits for. The sink
// stops by itself after N seconds (at most 3600), or on SIGTERM or SIGINT.
// Bounded: at most 64 connections at a time, 256 connections in all and
// 512 MiB per connection (the rest of an oversized stream is dropped and
// the file is named PREFIX-k.toolong); a stream still open when the sink
// stops is kept as PREFIX-k.cut.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) {
    stopRequested = 1;
}

constexpr std::size_t kMaxOpen = 64;
constexpr int kMaxConnections = 256;
constexpr long long kMaxBytes = 512LL * 1024 * 1024;

struct connection {
    int fd = -1;
    int number = 0;
    std::FILE* out = nullptr;
    long long bytes = 0;
};

struct options {
    std::string portFile;
    std::string prefix;
    long seconds = 0;
};

bool parseArguments(int argc, char** argv, options* opts) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--port-file") {
            opts->portFile = argv[i + 1];
        } else if (name == "--out") {
            opts->prefix = argv[i + 1];
        } else if (name == "--seconds") {
            char* end = nullptr;
            opts->seconds = std::strtol(argv[i + 1], &end, 10);
            if (end == argv[i + 1] || *end != '\0') {
                return false;
            }
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !opts->portFile.empty() && !opts->prefix.empty() &&
           opts->seconds > 0 && opts->seconds <= 3600;
}

std::string pathOf(const options& opts, int number, const char* suffix) {
    return opts.prefix + "-" + std::to_string(number) + suffix;
}

// Writes the port to a temporary file renamed into place, so that a reader
// never sees half of it.
bool writePort(const std::string& path, unsigned port) {
    const std::string temporary = path + ".new";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fprintf(f, "%u\n", port) > 0;
    const bool closed = std::fclose(f) == 0;
    return written && closed && std::rename(temporary.c_str(), path.c_str()) == 0;
}

int listenOnLoopback(unsigned* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Ends a connection: its file is closed and renamed to .bin (or .toolong),
// or to .cut when the sink stops before the sender has finished.
void finish(const options& opts, connection* c, bool whole) {
    if (c->out != nullptr) {
        std::fclose(c->out);
        const char* suffix = !whole ? ".cut" : c->bytes > kMaxBytes ? ".toolong" : ".bin";
        std::rename(pathOf(opts, c->number, ".part").c_str(),
                    pathOf(opts, c->number, suffix).c_str());
    }
    close(c->fd);
    c->fd = -1;
    c->out = nullptr;
}

// Reads what is waiting on a connection; false once the sender has closed
// its side (or the connection failed).
bool drain(connection* c) {
    std::array<char, 65536> buffer{};
    const ssize_t n = read(c->fd, buffer.data(), buffer.size());
    if (n < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    if (n == 0) {
        return false;
    }
    const long long room = kMaxBytes - c->bytes;
    if (room > 0) {
        const std::size_t keep = static_cast<std::size_t>(n < room ? n : room);
        std::fwrite(buffer.data(), 1, keep, c->out);
    }
    c->bytes += n;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    options opts;
    if (!parseArguments(argc, argv, &opts)) {
        std::fputs("usage: zpl_socket_sink --port-file FILE --out PREFIX --seconds N (1-3600)\n",
                   stderr);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    unsigned port = 0;
    const int listener = listenOnLoopback(&port);
    if (listener < 0) {
        std::perror("zpl_socket_sink: listen on 127.0.0.1");
        return 1;
    }
    if (!writePort(opts.portFile, port)) {
        std::perror("zpl_socket_sink: write the port file");
        close(listener);
        return 1;
    }

    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::seconds(opts.seconds);
    std::vector<connection> open;
    int accepted = 0;
    while (stopRequested == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            break;
        }
        // The listener is left out of the poll while no connection can be
        // taken, so that a waiting one does not make the loop spin.
        const bool canAccept = open.size() < kMaxOpen && accepted < kMaxConnections;
        std::vector<pollfd> fds;
        fds.push_back({canAccept ? listener : -1, POLLIN, 0});
        for (const connection& c : open) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left < 1000 ? left : 1000));
        if (ready < 0 && errno != EINTR) {
            std::perror("zpl_socket_sink: poll");
            break;
        }
        if (ready <= 0) {
            continue;
        }
        // Connections first (fds[1...] match open[0...] as polled).
        std::vector<connection> still;
        for (std::size_t i = 0; i < open.size(); ++i) {
            connection c = open[i];
            if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !drain(&c)) {
                finish(opts, &c, true);
            } else {
                still.push_back(c);
            }
        }
        open.swap(still);
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connection c;
                c.fd = fd;
                c.number = ++accepted;
                c.out = std::fopen(pathOf(opts, c.number, ".part").c_str(), "wb");
                if (c.out == nullptr) {
                    std::perror("zpl_socket_sink: open the output file");
                    close(fd);
                } else {
                    open.push_back(c);
                }
            }
        }
    }
    for (connection& c : open) {
        finish(opts, &c, false);
    }
    close(listener);
    return 0;
}
