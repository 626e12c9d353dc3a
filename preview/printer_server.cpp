/*
 * Runs the printer as one poll() loop on the calling thread plus one drawing thread. Bytes from a
 * client go into its job file and are then scanned; the events found change the shared printer
 * state or append answers to that connection's output buffer. When a connection ends, its file is
 * closed and queued for the drawing thread, which reads it back and draws it. Printer state and
 * connections belong to the loop thread, so the job queue is what needs a lock. On stopping,
 * connections are ended before the drawing thread is told to finish, so their jobs are still
 * drawn.
 */
#include "printer_server.h"

#include "printer_care.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zplpreview {

namespace {

using clock = std::chrono::steady_clock;

// Bytes read from a socket at a time, and the most a connection holds of
// what it has read but not yet looked at.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// Bytes looked at before the output buffer is checked again: at most this
// many queries' answers go past its limit.
constexpr std::size_t kScanStep = 256;
// Answers waiting for a client that does not read them; beyond this, its
// stream is not read on until it does.
constexpr std::size_t kMaxPendingOutput = std::size_t{64} * 1024;
// A job's stream, like a file the tool reads.
constexpr uint64_t kMaxJobBytes = uint64_t{1} << 30;
// poll() wakes at least this often, to see the stop flag.
constexpr int kMaxPollMilliseconds = 200;
// After accept() fails for want of descriptors, new connections wait so long.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// A state file is read up to this many bytes; what follows is not looked at.
constexpr std::size_t kMaxStateFile = 4096;

// The line and its newline go out in one fwrite(), because the loop and the drawing thread both
// print and two calls could let their lines mix. The flush lets a reader on a pipe see the line at
// once.
void say(std::FILE* to, const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

void warn(const std::string& line) {
    say(stderr, "zplpreview: " + line);
}

// "out" and "job-1.zpl" give "out/job-1.zpl"; an empty folder gets no slash, which would make the
// path start at the root.
std::string joinPath(const std::string& dir, const std::string& name) {
    return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
}

std::string jobName(uint64_t number) {
    return "job-" + std::to_string(number);
}

// A finished connection's stream, for the drawing thread.
struct finishedJob {
    uint64_t number = 0;
    std::string path;
    // Length of the stored stream, which readJob() takes as the size to read.
    uint64_t bytes = 0;
};

// Draws the jobs handed to it, one after another, on a thread of its own.
class jobWriter {
   public:
    explicit jobWriter(const outputOptions& output) : output_(output) {}
    jobWriter(const jobWriter&) = delete;
    jobWriter& operator=(const jobWriter&) = delete;
    // Also right when the thread was never started or finish() has already run: it is then not
    // joinable, and nothing is waited for.
    ~jobWriter() { finish(); }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

    // Called on the loop thread. The lock is released before the notify, so the woken thread need
    // not wait for it. Jobs must be added before finish(); one added later would stay in the
    // queue.
    void add(finishedJob job) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Writes out every job handed over, then ends the thread.
    void finish() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

   private:
    void run() {
        for (;;) {
            finishedJob job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The predicate makes a wake-up without cause harmless and keeps a notify sent
                // before the wait from being lost. done_ alone does not end the thread: with two
                // jobs queued when finish() is called, both are taken out before the queue is
                // found empty.
                wake_.wait(lock, [this] { return done_ || !queue_.empty(); });
                if (queue_.empty()) {
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // Drawn with the lock released, so that add() does not hold up the poll loop during a
            // large job.
            write(job);
        }
    }

    void write(const finishedJob& job) const {
        const std::string tag = "job " + std::to_string(job.number) + ": ";
        std::vector<uint8_t> data;
        if (!readJob(job.path, job.bytes, &data)) {
            warn(tag + "cannot read " + job.path + " back: " + std::strerror(errno));
            return;
        }
        // A copy, because the prefix differs from job to job: for job 3 it is "job-3-".
        outputOptions opt = output_;
        opt.prefix = jobName(job.number) + "-";
        const jobResult r = processStream(data.data(), data.size(), opt,
                                          [](const std::string& path) { say(stdout, path); });
        std::string report = r.listing;
        for (const std::string& m : r.messages) {
            warn(tag + m);
            report += "zplpreview: " + m + "\n";
        }
        const std::string checkPath = joinPath(opt.dir, jobName(job.number) + "-check.txt");
        if (!writeWhole(checkPath, report)) {
            warn(tag + "cannot write " + checkPath + ": " + std::strerror(errno));
        }
        say(stdout, tag + std::to_string(data.size()) + " bytes, " + std::to_string(r.labels) +
                        " label" + (r.labels == 1 ? "" : "s") + ", " +
                        (r.faults ? "faults" : "no faults") +
                        (r.failed ? ", pictures missing" : ""));
    }

    static bool readJob(const std::string& path, uint64_t bytes, std::vector<uint8_t>* data) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return false;
        }
        data->resize(static_cast<std::size_t>(bytes));
        in.read(reinterpret_cast<char*>(data->data()), static_cast<std::streamsize>(bytes));
        // Cut to what was really read, so a file shorter than expected leaves no run of zero bytes
        // at the end.
        data->resize(static_cast<std::size_t>(in.gcount()));
        return true;
    }

    // Through a temporary file, so that the report is there whole or not at all.
    static bool writeWhole(const std::string& path, const std::string& text) {
        const std::string temporary = path + ".part";
        std::FILE* f = std::fopen(temporary.c_str(), "wb");
        if (f == nullptr) {
            return false;
        }
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose() stands first so that it runs after a short write too. Its result counts,
        // because buffered bytes may reach the file at this point and fail there.
        ok = std::fclose(f) == 0 && ok;
        // rename() replaces an older report in one step. The temporary file lies beside the final
        // one, as a rename cannot cross file systems.
        if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
            std::remove(temporary.c_str());
            return false;
        }
        return true;
    }

    const outputOptions output_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<finishedJob> queue_;
    // Guarded by mutex_ together with queue_, since the wait in run() reads both.
    bool done_ = false;
};

// What the printer reports, as the streams left it.
struct printerState {
    uint32_t labelLength = 0;
    bool thermalTransfer = false;
    char printMode = 'T';
};

// One client, from accept() to end(). The struct closes nothing itself: fd and file are closed by
// end(), so taking an element off the list without it would leak them.
struct connection {
    int fd = -1;
    uint64_t number = 0;
    std::string peer;
    int file = -1;  // the job's stream, opened at its first byte
    std::string path;
    uint64_t received = 0;
    bool fileFailed = false;
    // Nothing more is read from the client; the connection stays until both buffers are drained or
    // it has stood idle.
    bool readClosed = false;
    controlScanner scanner;
    std::vector<uint8_t> unread;  // read but not yet scanned
    // Start of the part still to be scanned. unread is refilled once this has reached its end.
    std::size_t unreadAt = 0;
    std::string output;  // answers not yet sent
    // Bytes before this are sent; the distance from here to the end of output is what
    // kMaxPendingOutput limits.
    std::size_t outputAt = 0;
    clock::time_point lastActivity;
};

class printerServer {
   public:
    printerServer(const serverOptions& opt, const volatile std::sig_atomic_t* stop)
        : opt_(opt), stop_(stop), writer_(opt.output) {
        state_.labelLength = opt.labelLength;
    }
    printerServer(const printerServer&) = delete;
    printerServer& operator=(const printerServer&) = delete;
    ~printerServer() {
        if (listener_ >= 0) {
            close(listener_);
        }
    }

    int run();

   private:
    bool listen();
    void serve();
    void accept();
    void receive(connection& c);
    void scan(connection& c);
    void send(connection& c);
    void handle(connection& c, const std::vector<scanEvent>& events);
    void end(connection& c, const char* why);
    void careAct(connection& c, careAction action);
    printerCondition condition() const;
    bool partialFormat() const;

    // A reference, so the caller's options must outlive the server. The writer has its own copy of
    // the output part.
    const serverOptions& opt_;
    const volatile std::sig_atomic_t* stop_;
    jobWriter writer_;
    // Shared by the connections: a ^LL in one job shows in the status answer to another client.
    printerState state_;
    int listener_ = -1;
    uint64_t accepted_ = 0;
    // A list, because serve() keeps pointers to its elements and other methods take references,
    // which stay valid while other elements are added or removed.
    std::list<connection> connections_;
    clock::time_point acceptAgain_{};
};

bool printerServer::listen() {
    // Numeric addresses only, so that no name is looked up; "localhost" is
    // the loopback address.
    const std::string host = opt_.host == "localhost" ? "127.0.0.1" : opt_.host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(opt_.port);
    const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (gai != 0 || found == nullptr) {
        warn("--listen: \"" + opt_.host + "\" is not a numeric address or localhost: " +
             gai_strerror(gai));
        return false;
    }
    // Frees the address list on the returns below. The first address found is the one used.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
    listener_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        warn(std::string("cannot open a socket: ") + std::strerror(errno));
        return false;
    }
    const int yes = 1;
    // Lets a restarted printer bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(listener_, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0) {
        warn("cannot listen on " + opt_.host + ":" + port + ": " + std::strerror(errno));
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    char shown[INET6_ADDRSTRLEN] = "?";
    uint16_t boundPort = opt_.port;
    if (getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        if (bound.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&bound);
            inet_ntop(AF_INET6, &a->sin6_addr, shown, sizeof shown);
            boundPort = ntohs(a->sin6_port);
        } else {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&bound);
            inet_ntop(AF_INET, &a->sin_addr, shown, sizeof shown);
            boundPort = ntohs(a->sin_port);
        }
    }
    const bool v6 = bound.ss_family == AF_INET6;
    say(stdout, std::string("listening on ") + (v6 ? "[" : "") + shown + (v6 ? "]" : "") + ":" +
                    std::to_string(boundPort));
    return true;
}

int printerServer::run() {
    struct stat st {};
    // A folder that cannot take jobs stops the printer before it opens its port.
    if (stat(opt_.output.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        access(opt_.output.dir.c_str(), W_OK) != 0) {
        warn("-o: " + opt_.output.dir + " is not a folder this program can write to");
        return 2;
    }
    if (!listen()) {
        return 2;
    }
    // The drawing thread takes no signal: they all reach poll() below.
    sigset_t signals;
    sigset_t previous;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // A new thread inherits the signal mask of the thread that starts it, so the signals are
    // blocked before start() and the old mask is put back after it. A signal that interrupts
    // poll() then makes serve() test the stop flag without waiting for the timeout.
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    writer_.start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    serve();

    // end() takes the connection off the list, so the loop moves on and stops. The jobs it queues
    // must be in before finish().
    while (!connections_.empty()) {
        end(connections_.front(), "the printer stops");
    }
    writer_.finish();
    return 0;
}

// One pass closes finished connections, waits in poll(), serves the sockets that are ready and
// then takes at most one new client. The stop flag and the time limit are tested at the top; the
// capped wait makes a quiet printer notice them within about 200 ms.
void printerServer::serve() {
    const clock::time_point started = clock::now();
    const auto idle = std::chrono::seconds(opt_.idleTimeoutSeconds);
    std::vector<pollfd> fds;
    std::vector<connection*> polled;
    while (*stop_ == 0) {
        const clock::time_point now = clock::now();
        if (opt_.exitAfterSeconds != 0 && now - started >= std::chrono::seconds(opt_.exitAfterSeconds)) {
            return;
        }
        // Close what has finished or stood idle, and hand its job over.
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Steps on first, because end() may remove this element and invalidate its iterator.
            connection& c = *it++;
            // A client that has closed its sending side still gets its answers: the connection is
            // kept until they are sent or the idle time is up.
            const bool drained = c.unreadAt == c.unread.size() && c.outputAt == c.output.size();
            if (c.readClosed && drained) {
                end(c, nullptr);
            } else if (now - c.lastActivity >= idle) {
                end(c, "idle");
            }
        }
        fds.clear();
        polled.clear();
        // While the listener is left out of the set, further clients wait in the system's backlog.
        const bool accepting =
            connections_.size() < opt_.maxConnections && now >= acceptAgain_;
        if (accepting) {
            fds.push_back({listener_, POLLIN, 0});
        }
        auto wait = std::chrono::milliseconds(kMaxPollMilliseconds);
        for (connection& c : connections_) {
            short events = 0;
            // Reading pauses while bytes are left unscanned. poll() reports hang-ups and errors
            // even when no events are asked for.
            if (!c.readClosed && c.unreadAt == c.unread.size()) {
                events |= POLLIN;
            }
            if (c.outputAt < c.output.size()) {
                events |= POLLOUT;
            }
            fds.push_back({c.fd, events, 0});
            polled.push_back(&c);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                c.lastActivity + idle - now);
            // left is cut to whole milliseconds, so 1 is added to keep poll() from waking just
            // before the deadline. With 49.6 ms left the wait becomes 50 ms; with 900 ms left it
            // stays at 200 ms or at what a more urgent connection has set.
            wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0),
                              wait);
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (ready < 0) {
            // A signal came in; going back to the top tests the stop flag.
            if (errno == EINTR) {
                continue;
            }
            warn(std::string("poll: ") + std::strerror(errno));
            return;
        }
        // With the listener in slot 0 the connections start at slot 1, so polled[1] belongs to
        // fds[2]. Without it the indexes are the same.
        const std::size_t first = accepting ? 1 : 0;
        for (std::size_t i = 0; i < polled.size(); i++) {
            connection& c = *polled[i];
            const short got = fds[first + i].revents;
            // Sending comes first, since it can make the room in the output buffer that scanning
            // needs.
            if ((got & POLLOUT) != 0) {
                send(c);
            }
            // receive() replaces the contents of unread, so it must not run before all of them
            // have been scanned. readClosed is tested here because send() may just have set it.
            if ((got & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.readClosed &&
                c.unreadAt == c.unread.size()) {
                receive(c);
            }
            // What could not be looked at for a full output buffer.
            if (c.unreadAt < c.unread.size() && c.output.size() - c.outputAt < kMaxPendingOutput) {
                scan(c);
            }
        }
        if (accepting && (fds[0].revents & POLLIN) != 0) {
            accept();
        }
    }
}

void printerServer::accept() {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // With no descriptor free the client stays in the backlog, and poll() would report the
        // listener again at once. Leaving it out for 100 ms keeps the loop from spinning. Other
        // failures are passed over without a message.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            warn(std::string("cannot take a connection: ") + std::strerror(errno));
            acceptAgain_ = clock::now() + kAcceptBackoff;
        }
        return;
    }
    connection& c = connections_.emplace_back();
    c.fd = fd;
    // Counts from 1. A connection that sends nothing uses up its number but leaves no job file.
    c.number = ++accepted_;
    c.path = joinPath(opt_.output.dir, jobName(c.number) + ".zpl");
    c.lastActivity = clock::now();
}

// Takes one chunk, stores it in the job file, then makes it the unread bytes and scans it. unread
// must be empty on entry.
void printerServer::receive(connection& c) {
    uint8_t chunk[kReadChunk];
    const ssize_t n = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    // The socket has nothing to give at the moment, which is not the end of the stream.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    // 0 is the client's end of stream. Other errors are treated alike, and what was stored before
    // still becomes a job.
    if (n <= 0) {
        c.readClosed = true;
        return;
    }
    c.lastActivity = clock::now();
    const auto count = static_cast<std::size_t>(n);
    // Checked before the chunk is stored, so the file keeps what came earlier and end() still
    // hands that over.
    if (c.received + count > kMaxJobBytes) {
        warn("job " + std::to_string(c.number) + ": more than " + std::to_string(kMaxJobBytes) +
             " bytes; the connection is closed");
        c.readClosed = true;
        c.unread.clear();
        c.unreadAt = 0;
        return;
    }
    // Tried once. After a failure fileFailed prevents a second open, which would start a file with
    // its beginning missing. The stream is still scanned, so queries are answered without a file.
    if (c.file < 0 && !c.fileFailed) {
        c.file = open(c.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (c.file < 0) {
            c.fileFailed = true;
            warn("job " + std::to_string(c.number) + ": cannot write " + c.path + ": " +
                 std::strerror(errno));
        }
    }
    // write() may take a part of the chunk, so it is repeated from where it stopped.
    for (std::size_t done = 0; c.file >= 0 && done < count;) {
        const ssize_t w = write(c.file, chunk + done, count - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            warn("job " + std::to_string(c.number) + ": cannot write " + c.path + ": " +
                 std::strerror(errno));
            close(c.file);
            // With no open file, end() queues no job.
            c.file = -1;
            c.fileFailed = true;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    c.received += count;
    c.unread.assign(chunk, chunk + count);
    c.unreadAt = 0;
    scan(c);
}

void printerServer::scan(connection& c) {
    // Until all that was read is looked at, or the client leaves answers
    // unread (then poll() waits until it can take more).
    std::vector<scanEvent> events;
    for (;;) {
        // The limit is checked between steps of 256 bytes. A query takes three bytes, so one step
        // can complete at most 86 of them, the first having begun in the step before.
        while (c.unreadAt < c.unread.size() &&
               c.output.size() - c.outputAt < kMaxPendingOutput) {
            const std::size_t n = std::min(kScanStep, c.unread.size() - c.unreadAt);
            events.clear();
            c.scanner.feed(c.unread.data() + c.unreadAt, n, &events);
            c.unreadAt += n;
            handle(c, events);
        }
        // Tries at once instead of waiting for poll() to report the socket. If this makes room and
        // bytes are left, the loop scans on.
        if (c.outputAt < c.output.size()) {
            send(c);
        }
        if (c.unreadAt == c.unread.size() || c.output.size() - c.outputAt >= kMaxPendingOutput) {
            break;
        }
    }
    if (c.unreadAt == c.unread.size()) {
        c.unread.clear();
        c.unreadAt = 0;
    }
}

void printerServer::handle(connection& c, const std::vector<scanEvent>& events) {
    // Applied in stream order, so a ~HS that follows ^LL800 already answers with 800.
    for (const scanEvent& e : events) {
        switch (e.what) {
            case scanEvent::kind::hostStatus: {
                printerStatus s;
                s.condition = condition();
                s.labelLength = state_.labelLength;
                s.thermalTransfer = state_.thermalTransfer;
                s.printMode = state_.printMode;
                s.partialFormat = partialFormat();
                // A silent printer gives an empty string here, so nothing is sent.
                c.output += hostStatusAnswer(s);
                break;
            }
            case scanEvent::kind::labelLength:
                state_.labelLength = e.value;
                break;
            case scanEvent::kind::mediaType:
                // Other letters leave the setting as it was.
                if (e.value == 'T' || e.value == 'D') {
                    state_.thermalTransfer = e.value == 'T';
                }
                break;
            case scanEvent::kind::printMode:
                state_.printMode = static_cast<char>(e.value);
                break;
            case scanEvent::kind::careAction:
                careAct(c, static_cast<careAction>(e.value));
                break;
            // partialFormat() asks the scanners themselves, so these events change nothing here.
            case scanEvent::kind::formatStart:
            case scanEvent::kind::formatEnd:
                break;
        }
    }
}

void printerServer::careAct(connection& c, careAction action) {
    const std::string path = joinPath(opt_.output.dir, "actions.txt");
    // Opened for appending and closed again for every action, so the line is in the file at once
    // and earlier lines stay. A failure is reported, and the configuration query is still
    // answered.
    std::FILE* log = std::fopen(path.c_str(), "ab");
    if (log == nullptr || std::fprintf(log, "%s\n", careActionName(action)) < 0) {
        warn("cannot write " + path + ": " + std::strerror(errno));
    }
    if (log != nullptr) {
        std::fclose(log);
    }
    if (action == careAction::hostConfiguration) {
        // Darkness, tear-off and media tracking keep their defaults, as the streams are not
        // scanned for them.
        printerConfiguration configuration;
        configuration.labelLength = state_.labelLength;
        configuration.thermalTransfer = state_.thermalTransfer;
        configuration.printMode = state_.printMode;
        c.output += configurationAnswer(configuration);
    }
}

void printerServer::send(connection& c) {
    while (c.outputAt < c.output.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would by default end the program. The :: reaches the library function, which the member
        // of the same name hides.
        const ssize_t n = ::send(c.fd, c.output.data() + c.outputAt, c.output.size() - c.outputAt,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            // The client has gone: nothing more can reach it.
            c.output.clear();
            c.outputAt = 0;
            // Lets serve() close the connection once its unread bytes are scanned.
            c.readClosed = true;
            return;
        }
        c.outputAt += static_cast<std::size_t>(n);
        // A client that takes its answers slowly does not count as idle.
        c.lastActivity = clock::now();
    }
    if (c.outputAt == c.output.size()) {
        c.output.clear();
        c.outputAt = 0;
    } else if (c.outputAt > kMaxPendingOutput) {
        // The part already sent is cut off in pieces of more than 64 KiB, which bounds the buffer
        // without moving the rest down after every partial send.
        c.output.erase(0, c.outputAt);
        c.outputAt = 0;
    }
}

// Closes the connection, queues its job and takes it off the list, so c must not be used
// afterwards. why is null for a normal end; otherwise it goes into the warning.
void printerServer::end(connection& c, const char* why) {
    std::vector<scanEvent> events;
    // Settles a command that the stream ended in: a last ^LL800 with nothing after it still sets
    // the length.
    c.scanner.finish(&events);
    handle(c, events);
    close(c.fd);
    if (why != nullptr) {
        warn("job " + std::to_string(c.number) + ": connection closed (" + why + ") " +
             (c.received == 0 ? std::string("with nothing received")
                              : "after " + std::to_string(c.received) + " bytes"));
    }
    // No open file means that nothing came in or that storing it failed, and then there is no job
    // to draw.
    if (c.file >= 0) {
        close(c.file);
        c.file = -1;
        if (!c.fileFailed) {
            writer_.add({c.number, c.path, c.received});
        }
    }
    connections_.remove_if([&](const connection& other) { return &other == &c; });
}

printerCondition printerServer::condition() const {
    if (opt_.stateFile.empty()) {
        return opt_.condition;
    }
    std::ifstream in(opt_.stateFile, std::ios::binary);
    std::string text(kMaxStateFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // Stands when the file cannot be opened, since parseCondition() is then not called to set its
    // own text.
    std::string error = "cannot be read";
    const std::optional<printerCondition> c =
        in.is_open() ? parseCondition(text, &error) : std::nullopt;
    // A file that is missing, empty or holds an unknown word falls back to the condition the
    // server was started with.
    if (!c) {
        warn("--state-file " + opt_.stateFile + ": " + error +
             "; the printer answers as its --state says");
        return opt_.condition;
    }
    return *c;
}

// The printer is one device, so a format open on another client's connection counts too.
bool printerServer::partialFormat() const {
    return std::any_of(connections_.begin(), connections_.end(),
                       [](const connection& c) { return c.scanner.inFormat(); });
}

}  // namespace

// The server keeps a reference to opt and the stop pointer itself, so both must stay valid until
// this returns.
int runPrinterServer(const serverOptions& opt, const volatile std::sig_atomic_t* stop) {
    printerServer server(opt, stop);
    return server.run();
}

}  // namespace zplpreview
