// The built printer application run as a server for a test: as an ordinary
// user (the test's own, or "nobody" when the test runs as root), with its
// home, temporary folder and log in the test's scratch folder, listening on
// localhost only at a free port, DNS-SD out of reach, stopped at the end
// and by a timeout of its own. Beside it, a printer of the test's own on a
// 127.0.0.1 port that keeps every job's stream, and IPP requests through
// libcups.
#ifndef TESTS_PRINTER_APP_APP_SERVER_H
#define TESTS_PRINTER_APP_APP_SERVER_H

#include <cups/cups.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

// A folder of the test's own under the build tree, removed with what is in
// it, owned by the server's user.
class scratchDir {
   public:
    scratchDir();
    ~scratchDir();
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;
    const std::string& path() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Makes a folder inside, owned by the server's user.
    std::string folder(const std::string& name) const;

   private:
    std::string dir_;
};

struct commandResult {
    int status = -1;  // exit status, -1 when killed by a signal or not run
    std::string out;  // standard output and error
};

class appServer {
   public:
    explicit appServer(const scratchDir& dir);
    ~appServer();
    appServer(const appServer&) = delete;
    appServer& operator=(const appServer&) = delete;

    // Starts the server with `options` (-o NAME=VALUE each) beyond the
    // port, host name and log; true once it takes connections.
    bool start(const std::vector<std::string>& options = {});
    // Stops it (SIGTERM, then SIGKILL after a while); its exit status, and
    // whether its output holds no sanitizer report.
    int stop();
    // Kills the application at once (SIGKILL), as a crash or a power cut
    // of the process would.
    void killNow();
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    std::string printerUri(const std::string& name) const;
    pid_t applicationPid() const;  // the application under the timeout, 0 when gone
    // The peak memory of the application (VmHWM), in kB; 0 when unknown.
    long peakMemoryKb() const;
    std::string log() const;
    // libpappl's state file of the server (under its HOME).
    std::string statePath() const { return home_ + "/.config/zpl-printer-app.state"; }
    std::string output() const;
    const std::string& home() const { return home_; }
    const std::string& tmpDir() const { return tmp_; }  // its TMPDIR

    // Runs the application with `args` as the server's user and with its
    // environment (so its sub-commands reach the server's local socket).
    commandResult run(const std::vector<std::string>& args, int timeoutSeconds = 120) const;
    // Adds a printer with the application's own "add" sub-command.
    bool addPrinter(const std::string& name, const std::string& driver, const std::string& deviceUri) const;

   private:
    std::vector<std::string> environment() const;
    std::vector<std::string> asServerUser(const std::vector<std::string>& command) const;

    const scratchDir& dir_;
    std::string home_;
    std::string tmp_;
    int port_ = 0;
    pid_t pid_ = 0;  // the timeout wrapper
    int starts_ = 0;
    mutable int runs_ = 0;
};

// Runs `argv` with `env` (a full environment), output to `outPath`, killed
// after `timeoutSeconds`.
commandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& outPath, int timeoutSeconds);

// Whether a program's output holds a report of AddressSanitizer,
// LeakSanitizer or UndefinedBehaviorSanitizer.
bool holdsSanitizerReport(const std::string& output);

// A TCP port free on 127.0.0.1 and ::1, outside the ports the kernel hands
// out by itself; 0 when there is none.
int freePort();

// What the application's status poll sends on a connection of its own
// (zpl-printer-app/status/status_query.h).
inline constexpr const char* kStatusPollStream = "~HQES~HS";

// A ready printer's answer to the host status query.
inline constexpr const char* kReadyHostStatus =
    "\x02" "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n"
    "\x02" "000,0,0,0,0,2,0,0,00000000,0,000\x03\r\n"
    "\x02" "0000,0\x03\r\n";

// The test's printer: a listener on 127.0.0.1 (on the application's raw:
// device) that keeps the bytes of each connection as one job's stream (a
// connection of the status poll alone is none). It answers the status
// poll as a ready printer, and nothing else. Reads can be slowed, as a
// printer's are.
class printerListener {
   public:
    printerListener();
    // A named pipe at `fifoPath` in place of the port (a file:// device):
    // the application's writes wait for the reads, with little in between,
    // so a slowed printer holds a job up.
    explicit printerListener(const std::string& fifoPath);
    ~printerListener();
    printerListener(const printerListener&) = delete;
    printerListener& operator=(const printerListener&) = delete;
    int port() const { return port_; }
    std::string deviceUri() const { return "raw://127.0.0.1:" + std::to_string(port_); }
    // Reads at most `bytes` every `pause` (0 bytes: as fast as it comes).
    void slowDown(std::size_t bytes, std::chrono::milliseconds pause);
    // Waits until `count` streams were closed by the application; false on
    // the timeout, or as soon as `bEnded` (asked every quarter second) holds
    // while no connection is open or waiting to be taken: then the job that
    // was to send them has ended and no stream is coming.
    bool waitForStreams(std::size_t count, std::chrono::milliseconds timeout,
                        const std::function<bool()>& bEnded = {});
    // Whether no connection is open or waiting to be taken.
    bool idle() const;
    // Bytes of the stream being received now.
    std::size_t receivingBytes() const;
    std::vector<std::string> streams() const;

   private:
    void serve();
    void serveFifo();
    void finishStream(std::string* stream);

    std::string fifo_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> bStop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> streams_;
    std::size_t receiving_ = 0;
    bool bConnected_ = false;
    std::size_t slowBytes_ = 0;
    std::chrono::milliseconds slowPause_{0};
    std::thread thread_;
};

// --- IPP ---------------------------------------------------------------------

struct ippReply {
    ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
    std::string message;
    int jobId = 0;
};

// Sends a request built by `fill` (after the operation attributes) to
// `uri`, with `file` as its document when not empty.
ippReply ippRequest(const std::string& uri, ipp_op_t op, const std::function<void(ipp_t*)>& fill,
                    const std::string& file = {});

// Print-Job of `file` as `format`; job attributes from `fill`.
ippReply printJob(const std::string& printerUri, const std::string& file, const std::string& format,
                  const std::function<void(ipp_t*)>& fill = {});

struct jobEnd {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string message;  // job-state-message
    std::string reasons;  // job-state-reasons, comma-separated
};
// Waits until the job has ended (completed, aborted or cancelled); gives up
// at once when the server no longer takes connections.
jobEnd waitForJob(const std::string& printerUri, int jobId, std::chrono::seconds timeout);

// Whether the job has ended, or its server no longer takes connections:
// for waits for what the job sends, which need not last once it cannot.
bool jobHasEnded(const std::string& printerUri, int jobId);
// Whether the printer has no job that has not ended (or its server no
// longer takes connections).
bool printerHasNoJob(const std::string& printerUri);

bool cancelJob(const std::string& printerUri, int jobId);

// A connection to the server of `uri` (null when it cannot be had), and the
// URI's resource.
http_t* connectTo(const std::string& uri, std::array<char, 1024>* resource);
// Get-Job-Attributes of the job (the caller deletes it); null when the
// server cannot be reached.
ipp_t* jobAttributes(const std::string& printerUri, int jobId);

// The id of the printer's job that is being processed, or 0 when none is.
int processingJob(const std::string& printerUri);

// The printer's jobs as Get-Jobs lists them (`whichJobs`: "completed",
// "not-completed", "all"), each with its state, in the order listed.
struct listedJob {
    int id = 0;
    int state = 0;
};
std::vector<listedJob> listedJobs(const std::string& printerUri, const char* whichJobs);

// Set-Printer-Attributes with the attributes `fill` adds.
ippReply setPrinterAttributes(const std::string& printerUri, const std::function<void(ipp_t*)>& fill);

// The printer's attributes (all of them) as "name=value" lines.
std::string printerAttributes(const std::string& printerUri);

}  // namespace apptest

#endif  // TESTS_PRINTER_APP_APP_SERVER_H
