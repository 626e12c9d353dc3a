// zplpreview: pictures of the labels a ZPL II printer stream prints.
//
//   zplpreview [-o DIR] [--dpi N] [--check] [FILE]
//   zplpreview --listen HOST:PORT [-o DIR] [--dpi N] [--state STATE] ...
//
// Reads the stream from FILE or standard input and writes one PNG per
// printing format, label-1.png, label-2.png, ... in print order, into DIR;
// a format printed several times (^PQ) gives one picture named after the
// first and last label it prints, label-2-4.png. --check writes no pictures
// and lists the labels and the job's printer settings instead. With
// --listen it is a virtual printer on a raw printer port instead
// (printer_server.h).
//
// Exit status: 0 when the stream is sound, 1 when it has faults (every label
// that could be drawn still is), 2 for a usage, input or output failure.
// The virtual printer exits 0 once stopped, 2 when it cannot start.
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "status_answer.h"
#include "job_output.h"
#include "printer_server.h"

namespace {

// 1 GiB, 1073741824 bytes. readInput() tests the total before it appends a chunk, so input of
// exactly this size still passes and the buffer is not grown beyond it.
constexpr std::size_t kMaxInput = std::size_t{1} << 30;
// Returned by main() when nothing failed but the stream has faults; a failure is tested first and
// outranks it.
constexpr int kExitFaults = 1;
constexpr int kExitFailure = 2;

// Goes to standard output for --help and to standard error after an unexpected argument. The
// defaults named here are plain text, so a default changed elsewhere has to be changed here too.
const char kUsage[] =
    "Usage: zplpreview [-o DIR] [--dpi N] [--check] [FILE]\n"
    "       zplpreview --listen HOST:PORT [-o DIR] [--dpi N] [--state STATE]\n"
    "                  [--state-file PATH] [--label-length DOTS] [--idle-timeout S]\n"
    "                  [--max-connections N] [--exit-after-seconds S]\n"
    "Writes a PNG picture of every label that the ZPL II printer stream FILE\n"
    "(standard input when FILE is missing or \"-\") prints, as the printer would\n"
    "print it: label-1.png, label-2.png, ... in print order. A format printed\n"
    "several times gives one picture, named after its first and last label\n"
    "(label-2-4.png). Each picture's path is written to standard output.\n"
    "\n"
    "  -o DIR      write the pictures into DIR (default: the current directory)\n"
    "  --dpi N     the printer's resolution, stored in the pictures (default 203)\n"
    "  --check     write no pictures; list the labels, their sizes and the job's\n"
    "              printer settings\n"
    "  --help      show this help\n"
    "\n"
    "A virtual printer: --listen HOST:PORT takes jobs on a raw printer port of a\n"
    "numeric address (or localhost; port 0 picks a free one, and the line\n"
    "\"listening on HOST:PORT\" on standard output names it). Each connection is\n"
    "a job: DIR/job-N.zpl, the pictures DIR/job-N-label-1.png, ... and the\n"
    "--check report DIR/job-N-check.txt, written last. Host status queries (~HS)\n"
    "are answered as they arrive. It runs until SIGTERM or SIGINT, and exits 0.\n"
    "\n"
    "  --state STATE         what the printer reports: one or more of\n"
    "                        ready, paper-out, head-open, ribbon-out, paused,\n"
    "                        cutter-fault, too-hot, silent (no answer at all),\n"
    "                        separated by commas (default ready)\n"
    "  --state-file PATH     read the state from PATH again at every query\n"
    "  --label-length DOTS   the label length reported until a job sends ^LL\n"
    "                        (default 1218)\n"
    "  --idle-timeout S      close a connection on which nothing moves for S\n"
    "                        seconds (default 60)\n"
    "  --max-connections N   connections served at once (default 16); more wait\n"
    "  --exit-after-seconds S  stop by itself after S seconds\n"
    "\n"
    "Faults in the stream are reported on standard error with the command and\n"
    "its byte offset. Exit status: 0 sound stream, 1 faults found (the labels\n"
    "that could be drawn are still written), 2 usage, input or output failure.\n";

// Set by the signal handler and read by the server through a pointer. volatile sig_atomic_t is a
// type that a handler may portably write while other code is running.
volatile std::sig_atomic_t gStop = 0;

// Stores a flag and does nothing else, because printing, allocating or locking is not allowed in a
// handler that may interrupt those very functions.
extern "C" void onStopSignal(int) {
    gStop = 1;
}

// Filled by parseArgs(). A set `listen` selects the virtual printer, and a `file` of "-" stands
// for standard input. server.output stays at its default until listen() copies `output` into it.
struct options {
    zplpreview::outputOptions output;
    bool check = false;
    std::string file = "-";
    std::optional<std::string> listen;
    zplpreview::serverOptions server;
};

// Its result is false in every case, so that a parser can report the error, set the exit status
// and give up in one return statement.
bool usageError(const std::string& message, int* status) {
    std::fprintf(stderr, "zplpreview: %s\n", message.c_str());
    *status = kExitFailure;
    return false;
}

// A whole number from `low` to `high`.
bool wholeNumber(const std::string& option, const std::string& value, unsigned long low,
                 unsigned long high, unsigned long* out, int* status) {
    char* end = nullptr;
    // strtoul() reports an overflow through errno, and a successful call does not reset it, so an
    // old error would make a good number look bad.
    errno = 0;
    const unsigned long v = std::strtoul(value.c_str(), &end, 10);
    // strtoul() accepts a minus sign and wraps the value around, hence the test of the first
    // character. The test of *end refuses trailing text such as "203dpi". With the limits 1 and
    // 10000, "0" and "10001" are refused and "10000" passes.
    if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || v < low || v > high) {
        return usageError(option + " takes " + std::to_string(low) + " to " +
                              std::to_string(high) + ", not \"" + value + "\"",
                          status);
    }
    *out = v;
    return true;
}

// HOST:PORT, with an IPv6 address in brackets: [::1]:9100.
bool hostAndPort(const std::string& value, zplpreview::serverOptions* server, int* status) {
    // The last colon is the separator, so that those inside an IPv6 address stay with the host:
    // "[::1]:9100" splits into "[::1]" and "9100".
    const std::size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return usageError("--listen takes HOST:PORT, not \"" + value + "\"", status);
    }
    std::string host = value.substr(0, colon);
    // The brackets belong to the HOST:PORT notation and not to the address, so "[::1]" is kept as
    // "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned long port = 0;
    // Port 0 is let through, as it asks the system for a free port. An empty port, as in
    // "localhost:", is refused as not a number.
    if (!wholeNumber("--listen's port", value.substr(colon + 1), 0, 65535, &port, status)) {
        return false;
    }
    server->host = host;
    server->port = static_cast<uint16_t>(port);
    return true;
}

// Called for the names in parseArgs()'s kServerOptions. A name listed there without a branch here
// would be accepted and have no effect, so a new option needs both.
bool serverOption(const std::string& a, const std::string& value, options* opt, int* status) {
    zplpreview::serverOptions& s = opt->server;
    // The upper limits below all fit in 32 bits, so the casts to the narrower fields lose nothing.
    unsigned long n = 0;
    if (a == "--listen") {
        // After this the text itself is not used again: parseArgs() and main() ask only whether it
        // is set, and the server takes the parsed host and port.
        opt->listen = value;
        return hostAndPort(value, &s, status);
    }
    if (a == "--state") {
        std::string error;
        const auto c = zplpreview::parseCondition(value, &error);
        if (!c) {
            return usageError("--state: " + error, status);
        }
        s.condition = *c;
    } else if (a == "--state-file") {
        s.stateFile = value;
    } else if (a == "--label-length") {
        if (!wholeNumber(a, value, 1, 32000, &n, status)) {
            return false;
        }
        s.labelLength = static_cast<uint32_t>(n);
    } else if (a == "--idle-timeout") {
        if (!wholeNumber(a, value, 1, 86400, &n, status)) {
            return false;
        }
        s.idleTimeoutSeconds = static_cast<unsigned>(n);
    } else if (a == "--max-connections") {
        if (!wholeNumber(a, value, 1, 1000, &n, status)) {
            return false;
        }
        s.maxConnections = static_cast<unsigned>(n);
    } else if (a == "--exit-after-seconds") {
        if (!wholeNumber(a, value, 1, 31536000, &n, status)) {
            return false;
        }
        s.exitAfterSeconds = static_cast<unsigned>(n);
    }
    return true;
}

// False means that the program ends now with *status, which is 0 after --help and 2 after an
// error. Arguments are taken from left to right and a repeated option overwrites the earlier
// value. Rules that involve several options wait until the loop is over, so that their order on
// the command line does not matter.
bool parseArgs(int argc, char** argv, options* opt, int* status) {
    static const char* const kServerOptions[] = {
        "--listen",       "--state",           "--state-file",        "--label-length",
        "--idle-timeout", "--max-connections", "--exit-after-seconds"};
    bool haveFile = false;
    bool serverOnly = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            *status = 0;
            return false;
        }
        bool isServerOption = false;
        for (const char* name : kServerOptions) {
            isServerOption = isServerOption || a == name;
        }
        if (a == "--check") {
            opt->check = true;
        } else if ((a == "-o" || a == "--dpi" || isServerOption) && i + 1 < argc) {
            // The next argument is the value whatever it looks like, so "-o --check" names a
            // folder "--check". An option that needs a value but stands last fails the i + 1 <
            // argc test and ends as an unexpected argument.
            const std::string value = argv[++i];
            if (a == "-o") {
                opt->output.dir = value.empty() ? "." : value;
            } else if (a == "--dpi") {
                unsigned long dpi = 0;
                if (!wholeNumber(a, value, 1, 10000, &dpi, status)) {
                    return false;
                }
                opt->output.dpi = static_cast<unsigned>(dpi);
                // Tells a resolution the user asked for from the default, which the number alone
                // could not do when both are the same.
                opt->output.dpiGiven = true;
            } else {
                // Notes an option that makes sense only together with --listen; --listen itself
                // does not count.
                serverOnly = serverOnly || a != "--listen";
                if (!serverOption(a, value, opt, status)) {
                    return false;
                }
            }
        } else if ((a.empty() || a[0] != '-' || a == "-") && !haveFile) {
            // A lone "-" is a FILE although it starts with a dash. A second FILE falls through to
            // the error below.
            opt->file = a;
            haveFile = true;
        } else {
            std::fprintf(stderr, "zplpreview: unexpected argument \"%s\"\n%s", a.c_str(), kUsage);
            *status = kExitFailure;
            return false;
        }
    }
    if (opt->listen && (haveFile || opt->check)) {
        return usageError("--listen takes no FILE and no --check: it writes a report per job",
                          status);
    }
    if (!opt->listen && serverOnly) {
        return usageError("--state, --state-file, --label-length, --idle-timeout, "
                          "--max-connections and --exit-after-seconds go with --listen",
                          status);
    }
    return true;
}

// On failure `data` may hold part of the input; main() then exits without using it.
bool readInput(const std::string& path, std::vector<uint8_t>* data) {
    std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "zplpreview: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        // Zero means either the end of the input or an error; ferror() below tells them apart. A
        // short but non-zero count is simply appended, so input from a pipe works as well.
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, in);
        if (n == 0) {
            break;
        }
        if (data->size() + n > kMaxInput) {
            std::fprintf(stderr, "zplpreview: %s is larger than %zu bytes\n", path.c_str(),
                         kMaxInput);
            ok = false;
            break;
        }
        data->insert(data->end(), chunk, chunk + n);
    }
    // `ok` is tested first, so that input refused for its size gets no second message.
    if (ok && std::ferror(in) != 0) {
        std::fprintf(stderr, "zplpreview: cannot read %s: %s\n", path.c_str(),
                     std::strerror(errno));
        ok = false;
    }
    if (in != stdin) {
        std::fclose(in);
    }
    return ok;
}

// The handlers are in place before the server starts, so a signal during start-up is noted as
// well. The structure is zeroed and SA_RESTART is therefore off: a signal makes a waiting call
// return with EINTR instead of ending the process.
int listen(options& opt) {
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    // Copied here and not while parsing, so that an -o or --dpi given after --listen still counts.
    opt.server.output = opt.output;
    return zplpreview::runPrinterServer(opt.server, &gStop);
}

}  // namespace

// Ends in the virtual printer when --listen was given. Otherwise it reads the whole input into
// memory before any of it is processed, and reports messages and exit status afterwards.
int main(int argc, char** argv) {
    options opt;
    int status = 0;
    if (!parseArgs(argc, argv, &opt, &status)) {
        return status;
    }
    if (opt.listen) {
        return listen(opt);
    }
    std::vector<uint8_t> data;
    if (!readInput(opt.file, &data)) {
        return kExitFailure;
    }
    // With --check the stream is processed all the same, for its listing and its faults, but
    // without pictures.
    opt.output.pictures = !opt.check;
    const zplpreview::jobResult r =
        zplpreview::processStream(data.data(), data.size(), opt.output,
                                  [](const std::string& path) { std::printf("%s\n", path.c_str()); });
    if (opt.check) {
        std::fputs(r.listing.c_str(), stdout);
    }
    for (const std::string& m : r.messages) {
        std::fprintf(stderr, "zplpreview: %s\n", m.c_str());
    }
    // Standard output may be buffered, so a full disk or similar may show only at this flush.
    // Without the check, lost output would pass for success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "zplpreview: cannot write to standard output\n");
        return kExitFailure;
    }
    // Comes before the faults, so a run that has both exits with 2.
    if (r.failed) {
        return kExitFailure;
    }
    return r.faults ? kExitFaults : 0;
}
