// rastertozpl: the last CUPS filter of a ZPL II label printer's queue.
//
//   rastertozpl job user title copies options [file]
//
// Reads the job's pages as a CUPS raster stream (one bit per dot) from `file`
// or standard input and writes the printer's command stream to standard
// output: the job setup before the first page, then for every page its
// bitmap as a compressed graphic download, the format that prints it and the
// format that deletes it. CUPS status lines go to standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "job_settings.h"
#include "page_loop.h"
#include "settings.h"

namespace {

// Set when CUPS cancels the job (SIGTERM) or the filter is interrupted or
// hung up on (SIGINT, SIGHUP); read by the page loop.
volatile std::sig_atomic_t gCancelled = 0;

extern "C" void onTerminate(int) {
    gCancelled = 1;
}

// SIGTERM, SIGINT and SIGHUP only set the flag, so that a download already
// begun is still ended cleanly. They are installed without SA_RESTART, so
// that a read or write blocked on a pipe returns and the page loop sees the
// cancel.
//
// SIGPIPE is ignored: when the backend is gone, the write fails with EPIPE
// and the filter says so on a status line and exits 1. Ended by the signal
// it would leave CUPS only "stopped with signal 13" and no reason.
void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

// The output's file status flags as the filter found them, put back when it
// ends, whatever way it ends from main: a program that writes to the same
// pipe after it must not find it non-blocking.
class outputFlags {
public:
    explicit outputFlags(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {}
    outputFlags(const outputFlags&) = delete;
    outputFlags& operator=(const outputFlags&) = delete;
    ~outputFlags() {
        if (flags_ != -1) {
            fcntl(fd_, F_SETFL, flags_);
        }
    }

private:
    int fd_;
    int flags_;
};

// A cancel must not wait on a backend that has stopped reading: a write
// blocked on a full pipe would not see a SIGTERM that arrived just before
// it. So a pipe or socket is written without blocking; the page loop then
// waits for room in short slices and looks at the cancel flag between them.
void writeOutputWithoutBlocking(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// The largest print quantity the print format takes.
constexpr long kMaxCopies = 99999999;

// How many times each label is printed. CUPS leaves the copies to the last
// filter only when the job's own document is CUPS raster (then ours is the
// only filter); otherwise the filters before ours made them.
int32_t copiesToPrint(const char* copiesArgument) {
    const char* contentType = std::getenv("CONTENT_TYPE");
    if (contentType == nullptr || std::strcmp(contentType, "application/vnd.cups-raster") != 0) {
        return 1;
    }
    char* end = nullptr;
    errno = 0;
    const long copies = std::strtol(copiesArgument, &end, 10);
    if (end == copiesArgument || *end != '\0' || errno != 0 || copies < 1) {
        std::fprintf(stderr, "WARNING: Copies \"%s\" is not a number of copies; printing 1\n",
                     copiesArgument);
        return 1;
    }
    return static_cast<int32_t>(copies > kMaxCopies ? kMaxCopies : copies);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n",
                     argc > 0 ? argv[0] : "rastertozpl");
        return 1;
    }
    installSignalHandlers();
    int fd = 0;
    if (argc == 7) {
        fd = open(argv[6], O_RDONLY);
        if (fd == -1) {
            std::perror("ERROR: Unable to open raster file - ");
            sleep(1);
            return 1;
        }
    }
    settings_ settings{};
    if (!initializeSettings(argv[5], &settings)) {
        if (fd != 0) {
            close(fd);
        }
        return 1;
    }
    const outputFlags restoreOutput(STDOUT_FILENO);
    writeOutputWithoutBlocking(STDOUT_FILENO);
    const pageLoopResult result =
        runPageLoop(fd, STDOUT_FILENO, settings, copiesToPrint(argv[4]), &gCancelled, stderr);
    if (fd != 0) {
        close(fd);
    }
    return finishJob(result, stderr);
}
