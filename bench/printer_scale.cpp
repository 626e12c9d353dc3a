// printer_scale: many printers on one printer application (scripts/bench-scale.sh).
//
//   printer_scale sink N FOLDER
//     N label printers on ports of 127.0.0.1 that answer host status
//     queries as a ready printer does. The first connection that is not a
//     status poll is the reference job; every later one must be that job's
//     stream, once or several times over (libpappl keeps the connection
//     open for a printer's next job, and the status poll may ask on it
//     between two jobs). Writes the ports to FOLDER/ports, one a line, when
//     it listens; on SIGTERM writes FOLDER/streams ("port bytes copies
//     exact" a line, exact 1 or 0, the reference first) and exits.
//
//   printer_scale burst URI JOBS DOCUMENT FORMAT PID NAME...
//     Sends JOBS Print-Jobs of DOCUMENT to each printer NAME of the server
//     at URI (ipp://localhost:PORT) all at once, one connection each, while
//     it asks for a printer's state every 50 ms and counts the threads of
//     the server's process PID (0: none) every 10 ms; then waits until
//     every job has ended. Prints how many jobs were taken and completed,
//     the time to the last end, the slowest answers, the most threads, and
//     why jobs were refused.
#include <cups/cups.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "status_answer.h"

namespace {

using clock_type = std::chrono::steady_clock;

volatile std::sig_atomic_t gStop = 0;

extern "C" void onStop(int) {
    gStop = 1;
}

// --- the printers ------------------------------------------------------------

// The application's status poll, a connection of its own: not a job.
constexpr const char* kStatusPoll = "~HQES~HS";
constexpr std::size_t kMaxPrinters = 1000;

struct connection {
    int fd = -1;
    int port = 0;
    uint64_t bytes = 0;
    std::string whole;  // its bytes, up to kMaxStream
    zplpreview::controlScanner scanner;
};

// A connection's bytes kept, at most (a longer one counts as wrong).
constexpr std::size_t kMaxStream = std::size_t{64} << 20;

void addBytes(connection* c, const char* data, std::size_t n) {
    if (c->whole.size() + n <= kMaxStream) {
        c->whole.append(data, n);
    }
    c->bytes += n;
}

// Whether `stream` is the reference job's stream, any number of times over
// (none: a connection of the status poll alone), with status queries
// between them; how many times in `copies`.
bool jobsOf(const std::string& stream, const std::string& reference, std::size_t* copies) {
    const std::string poll = kStatusPoll;
    *copies = 0;
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream.compare(at, reference.size(), reference) == 0) {
            at += reference.size();
            (*copies)++;
        } else if (stream.compare(at, poll.size(), poll) == 0) {
            at += poll.size();
        } else {
            return false;
        }
    }
    return true;
}

void answerQueries(connection* c, const char* data, std::size_t n) {
    std::vector<zplpreview::scanEvent> events;
    c->scanner.feed(reinterpret_cast<const uint8_t*>(data), n, &events);
    for (const zplpreview::scanEvent& e : events) {
        if (e.what == zplpreview::scanEvent::kind::hostStatus) {
            zplpreview::printerStatus ready;
            ready.labelLength = 1218;
            const std::string answer = zplpreview::hostStatusAnswer(ready);
            // A few hundred bytes into an empty socket buffer.
            if (send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                std::perror("printer_scale: status answer");
            }
        }
    }
}

int listenOnLoopback() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 64) != 0) {
        return -1;
    }
    return fd;
}

int portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int runSink(int nPrinters, const std::string& folder) {
    std::vector<int> listeners;
    std::string ports;
    for (int i = 0; i < nPrinters; i++) {
        const int fd = listenOnLoopback();
        if (fd < 0) {
            std::perror("printer_scale: listen");
            return 1;
        }
        listeners.push_back(fd);
        ports += std::to_string(portOf(fd)) + "\n";
    }
    std::ofstream(folder + "/ports.new") << ports;
    std::rename((folder + "/ports.new").c_str(), (folder + "/ports").c_str());

    std::vector<connection> open;
    std::string reference;
    std::string done;
    std::vector<char> buffer(65536);
    while (gStop == 0) {
        std::vector<pollfd> fds;
        fds.reserve(listeners.size() + open.size());
        for (const int fd : listeners) {
            fds.push_back({fd, POLLIN, 0});
        }
        for (const connection& c : open) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 200) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < listeners.size(); i++) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            int fd = -1;
            while ((fd = accept4(listeners[i], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
                connection c;
                c.fd = fd;
                c.port = portOf(listeners[i]);
                open.push_back(std::move(c));
            }
        }
        std::vector<connection> still;
        for (std::size_t i = 0; i < open.size(); i++) {
            connection& c = open[i];
            const pollfd& p = fds[listeners.size() + i];
            bool bClosed = false;
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = recv(c.fd, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    addBytes(&c, buffer.data(), static_cast<std::size_t>(n));
                    answerQueries(&c, buffer.data(), static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    bClosed = true;
                }
            }
            if (!bClosed) {
                still.push_back(std::move(c));
                continue;
            }
            close(c.fd);
            std::size_t copies = 0;
            if (c.bytes == 0 || jobsOf(c.whole, kStatusPoll, &copies)) {
                continue;  // nothing, or status queries alone
            }
            if (reference.empty()) {
                reference = c.whole;
                done += std::to_string(c.port) + " " + std::to_string(c.bytes) + " 1 1\n";
                continue;
            }
            const bool bExact = c.bytes == c.whole.size() && jobsOf(c.whole, reference, &copies) && copies > 0;
            // A wrong stream counts as the jobs its length would hold.
            const uint64_t counted = bExact ? copies : std::max<uint64_t>(1, c.bytes / reference.size());
            done += std::to_string(c.port) + " " + std::to_string(c.bytes) + " " + std::to_string(counted) + " " +
                    (bExact ? "1" : "0") + "\n";
        }
        open = std::move(still);
    }
    std::ofstream(folder + "/streams.new") << done;
    std::rename((folder + "/streams.new").c_str(), (folder + "/streams").c_str());
    return 0;
}

// --- the clients -------------------------------------------------------------

struct target {
    std::string host;
    int port = 0;
};

http_t* connectTo(const target& server) {
    return httpConnect2(server.host.c_str(), server.port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                        30000, nullptr);
}

struct job {
    std::string printer;
    int id = 0;
    ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
    std::string message;
    double answerSeconds = 0;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
};

void submit(const target& server, const std::string& document, const std::string& format, job* j) {
    const auto start = clock_type::now();
    http_t* http = connectTo(server);
    if (http == nullptr) {
        j->message = std::string("no connection: ") + std::strerror(errno);
        return;
    }
    const std::string uri = "ipp://localhost:" + std::to_string(server.port) + "/ipp/print/" + j->printer;
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format.c_str());
    ipp_t* response = cupsDoFileRequest(http, request, ("/ipp/print/" + j->printer).c_str(), document.c_str());
    j->status = cupsLastError();
    j->message = cupsLastErrorString() != nullptr ? cupsLastErrorString() : "";
    if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
        j->id = ippGetInteger(id, 0);
    }
    ippDelete(response);
    httpClose(http);
    j->answerSeconds = std::chrono::duration<double>(clock_type::now() - start).count();
}

// The job's state, or pending when the server did not say.
ipp_jstate_t stateOf(http_t* http, const target& server, const job& j) {
    const std::string uri = "ipp://localhost:" + std::to_string(server.port) + "/ipp/print/" + j.printer;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", j.id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + j.printer).c_str());
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
        state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
    }
    ippDelete(response);
    return state;
}

// Asks for a printer's state every 50 ms on a new connection each time (as
// a client that comes and goes does), keeping how long each answer took.
void probe(const target& server, const std::vector<std::string>& printers, const std::atomic<bool>& bDone,
           std::vector<double>* seconds) {
    std::size_t next = 0;
    while (!bDone) {
        const std::string& name = printers[next++ % printers.size()];
        const auto start = clock_type::now();
        http_t* http = connectTo(server);
        if (http != nullptr) {
            const std::string uri = "ipp://localhost:" + std::to_string(server.port) + "/ipp/print/" + name;
            ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                         "printer-state");
            ippDelete(cupsDoRequest(http, request, ("/ipp/print/" + name).c_str()));
            httpClose(http);
        }
        seconds->push_back(std::chrono::duration<double>(clock_type::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The threads of process `pid`, 0 when it is gone.
int threadsOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return 0;
}

int runBurst(const std::string& uri, int nJobsEach, const std::string& document, const std::string& format,
             int serverPid, const std::vector<std::string>& printers) {
    std::array<char, 32> scheme{};
    std::array<char, 256> user{};
    std::array<char, 256> host{};
    std::array<char, 1024> resource{};
    target server;
    httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme.data(), scheme.size(), user.data(), user.size(),
                    host.data(), host.size(), &server.port, resource.data(), resource.size());
    server.host = host.data();

    std::vector<job> jobs;
    for (int i = 0; i < nJobsEach; i++) {
        for (const std::string& p : printers) {
            job j;
            j.printer = p;
            jobs.push_back(j);
        }
    }
    std::atomic<bool> bDone{false};
    std::vector<double> probeSeconds;
    std::thread prober(probe, std::cref(server), std::cref(printers), std::cref(bDone), &probeSeconds);
    int peakThreads = 0;
    std::thread counter([&] {
        while (!bDone && serverPid > 0) {
            peakThreads = std::max(peakThreads, threadsOf(serverPid));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    const auto start = clock_type::now();
    std::vector<std::thread> senders;
    senders.reserve(jobs.size());
    for (job& j : jobs) {
        senders.emplace_back(submit, std::cref(server), std::cref(document), std::cref(format), &j);
    }
    for (std::thread& t : senders) {
        t.join();
    }
    const double submitSeconds = std::chrono::duration<double>(clock_type::now() - start).count();

    // Every job's end, asked for by a few clients, each on its own share.
    const auto giveUp = clock_type::now() + std::chrono::minutes(10);
    constexpr std::size_t kAskers = 8;
    std::vector<std::thread> askers;
    for (std::size_t k = 0; k < kAskers; k++) {
        askers.emplace_back([&, k] {
            http_t* http = connectTo(server);
            for (std::size_t i = k; i < jobs.size() && http != nullptr; i += kAskers) {
                job& j = jobs[i];
                while (j.id > 0 && j.state < IPP_JSTATE_CANCELED && clock_type::now() < giveUp) {
                    j.state = stateOf(http, server, j);
                    if (j.state < IPP_JSTATE_CANCELED) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                }
            }
            httpClose(http);
        });
    }
    for (std::thread& t : askers) {
        t.join();
    }
    const double endSeconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bDone = true;
    prober.join();
    counter.join();

    std::size_t taken = 0;
    std::size_t completed = 0;
    double slowestSubmit = 0;
    std::map<std::string, int> refusals;
    for (const job& j : jobs) {
        const bool bTaken = j.id > 0 && j.status < IPP_STATUS_REDIRECTION_OTHER_SITE;
        taken += bTaken ? 1 : 0;
        if (!bTaken) {
            refusals[j.message]++;
        }
        completed += j.state == IPP_JSTATE_COMPLETED ? 1 : 0;
        slowestSubmit = std::max(slowestSubmit, j.answerSeconds);
    }
    std::sort(probeSeconds.begin(), probeSeconds.end());
    const double slowestProbe = probeSeconds.empty() ? 0 : probeSeconds.back();
    const std::size_t overOne =
        static_cast<std::size_t>(std::count_if(probeSeconds.begin(), probeSeconds.end(), [](double s) { return s > 1.0; }));
    std::printf("jobs %zu taken %zu completed %zu\n", jobs.size(), taken, completed);
    std::printf("submitted_s %.2f all_ended_s %.2f slowest_print_job_answer_s %.2f\n", submitSeconds, endSeconds,
                slowestSubmit);
    std::printf("state_queries %zu slowest_s %.3f over_1s %zu\n", probeSeconds.size(), slowestProbe, overOne);
    std::printf("peak_threads %d\n", peakThreads);
    for (const auto& [why, count] : refusals) {
        std::printf("refused %d: %s\n", count, why.c_str());
    }
    return taken == jobs.size() && completed == jobs.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    signal(SIGPIPE, SIG_IGN);
    if (argc == 4 && std::strcmp(argv[1], "sink") == 0) {
        const int n = std::atoi(argv[2]);
        if (n < 1 || static_cast<std::size_t>(n) > kMaxPrinters) {
            std::fprintf(stderr, "printer_scale: 1 to %zu printers\n", kMaxPrinters);
            return 2;
        }
        struct sigaction stop {};
        stop.sa_handler = onStop;
        sigaction(SIGTERM, &stop, nullptr);
        sigaction(SIGINT, &stop, nullptr);
        return runSink(n, argv[3]);
    }
    if (argc >= 8 && std::strcmp(argv[1], "burst") == 0) {
        const int jobs = std::atoi(argv[3]);
        if (jobs < 1 || jobs > 100) {
            std::fputs("printer_scale: 1 to 100 jobs a printer\n", stderr);
            return 2;
        }
        return runBurst(argv[2], jobs, argv[4], argv[5], std::atoi(argv[6]),
                        std::vector<std::string>(argv + 7, argv + argc));
    }
    std::fputs("usage: printer_scale sink N FOLDER\n"
               "       printer_scale burst URI JOBS DOCUMENT FORMAT PID NAME...\n",
               stderr);
    return 2;
}
