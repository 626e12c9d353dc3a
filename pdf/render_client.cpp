#include "render_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <utility>

namespace pdfrender {

namespace {

constexpr const char* kProgramName = "zpl-pdf-renderer";
constexpr int kTickMs = 100;
constexpr std::size_t kReadChunk = std::size_t{256} * 1024;
constexpr std::size_t kMaxErrorBytes = std::size_t{256} * 1024;
constexpr std::size_t kMaxLine = 1024;
// A page rendered ahead in the pipe of each renderer (the most a pipe of an
// ordinary user gets).
constexpr int kPipeBytes = 1 << 20;

struct fdPair {
    int read = -1;
    int write = -1;
};

bool makePipe(fdPair& p) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    p.read = fds[0];
    p.write = fds[1];
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Resident memory of process `pid` in MiB; 0 when unknown.
uint64_t residentMib(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    if (!(statm >> size >> resident)) {
        return 0;
    }
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) >> 20;
}

// Text from a renderer made plain printable ASCII for messages and the log.
std::string printable(std::string text) {
    for (char& c : text) {
        if (c < 0x20 || c > 0x7e) {
            c = '?';
        }
    }
    return text;
}

bool accessible(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

void sleepMs(long ms) {
    const timespec pause{ms / 1000, (ms % 1000) * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

std::string findRenderer(const std::string& programDir, const std::string& relativeToProgram) {
    if (programDir.empty()) {
        return {};
    }
    std::string beside = programDir;
    beside += "/";
    beside += kProgramName;
    if (accessible(beside)) {
        return beside;
    }
    std::string installed = programDir;
    installed += "/";
    installed += relativeToProgram;
    installed += "/";
    installed += kProgramName;
    return accessible(installed) ? installed : std::string();
}

renderClient::renderClient(clientSettings settings, clientCallbacks callbacks)
    : settings_(std::move(settings)), callbacks_(callbacks) {}

renderClient::~renderClient() {
    stop();
}

bool renderClient::fail(failureKind kind, uint32_t page, const std::string& message) {
    if (failure_.kind == failureKind::none) {
        failure_.kind = kind;
        failure_.page = page;
        failure_.message = message;
    }
    stop();
    return false;
}

bool renderClient::cancelledNow() {
    if (!bCancelled_ && callbacks_.cancelled != nullptr && callbacks_.cancelled(callbacks_.context)) {
        bCancelled_ = true;
        stop();
    }
    return bCancelled_;
}

bool renderClient::spawn(const std::string& path, uint32_t share, uint32_t shares) {
    const int document = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (document < 0) {
        return fail(failureKind::system, 0,
                    "the document cannot be read (" + std::string(std::strerror(errno)) + ")");
    }
    fdPair out;
    fdPair err;
    if (!makePipe(out) || !makePipe(err)) {
        const int error = errno;
        close(document);
        closeFd(out.read);
        closeFd(out.write);
        return fail(failureKind::system, 0, std::string("no pipe for the PDF renderer: ") + std::strerror(error));
    }
    fcntl(out.read, F_SETPIPE_SZ, kPipeBytes);

    programArgs args = settings_.args;
    args.share = share;
    args.shares = shares;
    std::vector<std::string> words{settings_.program};
    for (std::string& word : programArguments(args)) {
        words.push_back(std::move(word));
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // Room for the renderer before it exists: once started it is never
    // lost track of.
    renderers_.reserve(renderers_.size() + 1);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Nothing else of the server's: no socket, no file. A renderer whose
    // descriptors or signals could not be set up is not started.
    const bool bSetUp =
        posix_spawn_file_actions_adddup2(&actions, document, STDIN_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    renderer r;
    const int spawned = bSetUp ? posix_spawn(&r.pid, settings_.program.c_str(), &actions, &attributes,
                                             argv.data(), environ)
                               : ENOMEM;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(document);
    close(out.write);
    close(err.write);
    if (spawned != 0) {
        close(out.read);
        close(err.read);
        return fail(failureKind::system, 0,
                    "the PDF renderer " + settings_.program + " cannot be started (" +
                        std::strerror(spawned) + ")");
    }
    r.out = out.read;
    r.err = err.read;
    fcntl(r.err, F_SETFL, O_NONBLOCK);
    renderers_.push_back(std::move(r));
    return true;
}

void renderClient::handLine(renderer& r) {
    if (r.line.empty()) {
        return;
    }
    r.line = printable(std::move(r.line));
    r.lastLine = r.line;
    if (errorBytes_ < kMaxErrorBytes && callbacks_.log != nullptr) {
        callbacks_.log(callbacks_.context, r.line.c_str());
    }
    errorBytes_ += r.line.size() + 1;
    r.line.clear();
}

void renderClient::drainErrors(renderer& r) {
    // At most this much a call, so that a renderer that writes without end
    // holds nothing up; past the log's budget its messages are no longer
    // read (its writes then fail).
    constexpr std::size_t kMaxCallBytes = std::size_t{64} * 1024;
    if (errorBytes_ >= kMaxErrorBytes) {
        closeFd(r.err);
        return;
    }
    char chunk[4096];
    for (std::size_t taken = 0; taken < kMaxCallBytes;) {
        const ssize_t n = r.err >= 0 ? read(r.err, chunk, sizeof chunk) : 0;
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                handLine(r);
                closeFd(r.err);
            }
            return;
        }
        taken += static_cast<std::size_t>(n);
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                handLine(r);
            } else if (r.line.size() < kMaxLine) {
                r.line += chunk[i];
            }
        }
    }
}

void renderClient::reap(renderer& r, bool bKill) {
    if (r.bReaped || r.pid <= 0) {
        return;
    }
    if (bKill) {
        kill(r.pid, SIGKILL);
    }
    // A renderer whose output has ended is ending: 10 s for its exit (the
    // sanitizers' leak check at exit takes a while), then it is killed.
    for (int waited = 0;; waited += 10) {
        const pid_t got = waitpid(r.pid, &r.waitStatus, waited < 10000 ? WNOHANG : 0);
        if (got == r.pid || (got < 0 && errno != EINTR)) {
            break;
        }
        // A cancel meanwhile ends the wait at once.
        const bool bCancel = !bKill && callbacks_.cancelled != nullptr && callbacks_.cancelled(callbacks_.context);
        if (waited == 10000 - 10 || bCancel) {
            kill(r.pid, SIGKILL);
            bKill = true;
            waited = std::max(waited, 10000 - 10);
        }
        sleepMs(10);
    }
    r.bReaped = true;
    drainErrors(r);
    closeFd(r.out);
    closeFd(r.err);
}

std::string renderClient::describeEnd(const renderer& r) const {
    std::string text;
    const int st = r.waitStatus;
    if (WIFSIGNALED(st)) {
        const int sig = WTERMSIG(st);
        if (sig == SIGXCPU) {
            text = "the PDF renderer used up its " + std::to_string(settings_.args.cpuSeconds) +
                   " s of processor time";
        } else {
            const char* name = sigdescr_np(sig);
            text = "the PDF renderer crashed (signal " + std::to_string(sig) + ", " +
                   (name != nullptr ? name : "unknown") + ")";
        }
    } else if (WIFEXITED(st) && WEXITSTATUS(st) == kExitOutOfMemory) {
        text = "the PDF renderer ran out of memory (" + std::to_string(settings_.args.memoryMib) +
               " MiB)";
    } else if (WIFEXITED(st) && WEXITSTATUS(st) == kExitNoSandbox) {
        text = "the PDF renderer could not set its limits";
    } else if (WIFEXITED(st) && WEXITSTATUS(st) != 0) {
        text = "the PDF renderer failed (exit status " + std::to_string(WEXITSTATUS(st)) + ")";
    } else {
        text = "the PDF renderer ended before its pages were written";
    }
    if (!r.lastLine.empty()) {
        text += "; its last message: " + r.lastLine;
    }
    return text;
}

void renderClient::rendererEnded(renderer& r) {
    reap(r, false);
    // A renderer started wrongly or without its limits failed the
    // application, not the document.
    const int st = r.waitStatus;
    const bool bOwnFault =
        WIFEXITED(st) && (WEXITSTATUS(st) == kExitUsage || WEXITSTATUS(st) == kExitNoSandbox);
    fail(bOwnFault ? failureKind::system : failureKind::renderer, 0, describeEnd(r));
}

bool renderClient::watchMemory() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastMemoryCheck_ < std::chrono::milliseconds(kTickMs)) {
        return true;
    }
    lastMemoryCheck_ = now;
    for (renderer& r : renderers_) {
        if (!r.bReaped && residentMib(r.pid) > settings_.args.memoryMib) {
            reap(r, true);
            stop();
            return fail(failureKind::renderer, 0,
                        "the PDF renderer used more than its " +
                            std::to_string(settings_.args.memoryMib) + " MiB of memory");
        }
    }
    return true;
}

bool renderClient::fill(renderer& r) {
    if (r.begin == r.end) {
        r.begin = 0;
        r.end = 0;
    } else if (r.begin > 0 && r.buffer.size() - r.end < kReadChunk / 2) {
        std::memmove(r.buffer.data(), r.buffer.data() + r.begin, r.end - r.begin);
        r.end -= r.begin;
        r.begin = 0;
    }
    if (r.buffer.size() < r.end + kReadChunk) {
        r.buffer.resize(r.end + kReadChunk);
    }
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        if (cancelledNow()) {
            return false;
        }
        if (r.bReaped) {
            return fail(failureKind::renderer, 0, describeEnd(r));
        }
        if (!watchMemory()) {
            return false;
        }
        std::vector<pollfd> waits{{r.out, POLLIN, 0}};
        for (const renderer& other : renderers_) {
            if (other.err >= 0) {
                waits.push_back({other.err, POLLIN, 0});
            }
        }
        const int ready = poll(waits.data(), waits.size(), kTickMs);
        if (ready < 0 && errno != EINTR) {
            stop();
            return fail(failureKind::system, 0, std::string("cannot wait for the PDF renderer: ") +
                                                    std::strerror(errno));
        }
        for (renderer& other : renderers_) {
            drainErrors(other);
        }
        if (ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = read(r.out, r.buffer.data() + r.end, r.buffer.size() - r.end);
            if (n > 0) {
                r.end += static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                rendererEnded(r);
                return false;
            }
        }
        if (std::chrono::steady_clock::now() - lastProgress > settings_.stall) {
            reap(r, true);
            stop();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings_.stall);
            return fail(failureKind::renderer, 0,
                        "the PDF renderer made no progress for " + std::to_string(seconds.count()) +
                            " s");
        }
    }
}

bool renderClient::readExactly(renderer& r, void* data, std::size_t size) {
    auto* to = static_cast<uint8_t*>(data);
    while (size > 0) {
        if (r.begin == r.end && !fill(r)) {
            return false;
        }
        const std::size_t n = std::min(size, r.end - r.begin);
        std::memcpy(to, r.buffer.data() + r.begin, n);
        r.begin += n;
        to += n;
        size -= n;
    }
    return true;
}

readEnd renderClient::start(const std::string& path) {
    path_ = path;
    if (settings_.program.empty()) {
        fail(failureKind::system, 0, "the PDF renderer is not installed");
        return readEnd::failed;
    }
    if (!spawn(path, 0, std::max<uint32_t>(settings_.maxShares, 1))) {
        return readEnd::failed;
    }
    shares_ = std::max<uint32_t>(settings_.maxShares, 1);
    renderer& first = renderers_.front();
    recordHead head;
    if (!readExactly(first, &head, sizeof head)) {
        return bCancelled_ ? readEnd::cancelled : readEnd::failed;
    }
    if (head.kind == static_cast<uint32_t>(recordKind::failure) && head.bytes <= kMaxMessageBytes) {
        std::string message(head.bytes, '\0');
        if (!readExactly(first, message.data(), message.size())) {
            return bCancelled_ ? readEnd::cancelled : readEnd::failed;
        }
        failure_.kind = failureKind::document;
        failure_.result = head.value <= static_cast<uint32_t>(status::stopped)
                              ? static_cast<status>(head.value)
                              : status::renderFailed;
        failure_.message = printable(message);
        stop();
        return readEnd::failed;
    }
    // No more pages than the program opens a document with.
    if (head.kind != static_cast<uint32_t>(recordKind::document) ||
        head.page > static_cast<uint32_t>(limits{}.maxPages)) {
        stop();
        fail(failureKind::renderer, 0, "the PDF renderer wrote something else than the document's pages");
        return readEnd::failed;
    }
    pageCount_ = static_cast<int>(head.page);
    plan_ = planRender(pageCount_, settings_.args.firstPage, settings_.args.lastPage,
                       settings_.args.copies);
    // The other shares: as many as there are sheets, at most maxShares.
    const uint64_t helpers = std::min<uint64_t>(shares_, std::max<uint64_t>(plan_.sheets, 1));
    for (uint32_t share = 1; share < helpers; ++share) {
        if (!spawn(path, share, shares_)) {
            stop();
            return readEnd::failed;
        }
    }
    // A share's first record is its page count, which must agree.
    for (std::size_t i = 1; i < renderers_.size(); ++i) {
        recordHead other;
        if (!readExactly(renderers_[i], &other, sizeof other)) {
            return bCancelled_ ? readEnd::cancelled : readEnd::failed;
        }
        if (other.kind != static_cast<uint32_t>(recordKind::document) || other.page != head.page) {
            stop();
            fail(failureKind::renderer, 0, "the PDF renderers do not agree on the document");
            return readEnd::failed;
        }
    }
    return readEnd::ok;
}

readEnd renderClient::nextPage(uint32_t& page, rowSink sink, void* context) {
    if (nextSheet_ >= plan_.sheets) {
        return readEnd::done;
    }
    page = plan_.pageOf(nextSheet_);
    if (cancelledNow()) {
        return readEnd::cancelled;
    }
    renderer& r = renderers_[nextSheet_ % renderers_.size()];
    const programArgs& args = settings_.args;
    const std::size_t rowBytes = toneRowBytes(args.label.widthDots);
    row_.resize(rowBytes);
    uint32_t rows = 0;
    while (rows < args.label.lengthDots) {
        recordHead head;
        if (!readExactly(r, &head, sizeof head)) {
            failure_.page = page;
            return bCancelled_ ? readEnd::cancelled : readEnd::failed;
        }
        if (head.kind == static_cast<uint32_t>(recordKind::failure) && head.page == page &&
            head.bytes <= kMaxMessageBytes) {
            std::string message(head.bytes, '\0');
            if (!readExactly(r, message.data(), message.size())) {
                return bCancelled_ ? readEnd::cancelled : readEnd::failed;
            }
            failure_.kind = failureKind::document;
            failure_.result = head.value <= static_cast<uint32_t>(status::stopped)
                                  ? static_cast<status>(head.value)
                                  : status::renderFailed;
            failure_.page = page;
            failure_.message = printable(message);
            stop();
            return readEnd::failed;
        }
        const uint64_t bandRows = rowBytes > 0 ? head.bytes / rowBytes : 0;
        if (head.kind != static_cast<uint32_t>(recordKind::band) || head.page != page ||
            head.value != rows || bandRows == 0 || head.bytes % rowBytes != 0 ||
            bandRows > args.label.lengthDots - rows) {
            stop();
            fail(failureKind::renderer, page, "the PDF renderer wrote something else than page " +
                                                  std::to_string(page));
            return readEnd::failed;
        }
        for (uint64_t i = 0; i < bandRows; ++i, ++rows) {
            if (!readExactly(r, row_.data(), rowBytes)) {
                failure_.page = page;
                return bCancelled_ ? readEnd::cancelled : readEnd::failed;
            }
            if (!sink(context, rows, row_.data())) {
                stop();
                return readEnd::cancelled;
            }
        }
    }
    ++nextSheet_;
    return readEnd::ok;
}

readEnd renderClient::finish() {
    for (renderer& r : renderers_) {
        recordHead head;
        if (!readExactly(r, &head, sizeof head)) {
            return bCancelled_ ? readEnd::cancelled : readEnd::failed;
        }
        if (head.kind != static_cast<uint32_t>(recordKind::end)) {
            stop();
            fail(failureKind::renderer, 0, "the PDF renderer wrote more than its pages");
            return readEnd::failed;
        }
        reap(r, false);
        if (!WIFEXITED(r.waitStatus) || WEXITSTATUS(r.waitStatus) != 0) {
            fail(failureKind::renderer, 0, describeEnd(r));
            return readEnd::failed;
        }
    }
    return readEnd::done;
}

void renderClient::stop() {
    for (renderer& r : renderers_) {
        reap(r, true);
    }
}

}  // namespace pdfrender
