// A virtual label printer on a raw printer port: every connection's stream
// is one job, stored as DIR/job-N.zpl (N counts connections in the order
// they were accepted) with the pictures of its labels beside it
// (DIR/job-N-label-1.png, ...) and its --check report (DIR/job-N-check.txt,
// written last), made once the connection ends. Host status queries (~HS)
// are answered as they arrive, with the printer's condition read again for
// every query. The commands of a printer's care (printer_care.h) are
// recorded in DIR/actions.txt, and the configuration query is answered.
//
// All connections are served at once from one poll() loop, without blocking
// on any of them: sockets are non-blocking, each connection's buffers are
// bounded (reading from a client stops while the answers it has not read
// fill its output buffer), their number is capped, and a connection on
// which nothing moves for the idle timeout is closed. Jobs are drawn on a
// thread of their own, so a large job does not hold up status answers.
#ifndef PREVIEW_PRINTER_SERVER_H
#define PREVIEW_PRINTER_SERVER_H

#include <csignal>
#include <cstdint>
#include <string>

#include "status_answer.h"
#include "job_output.h"

namespace zplpreview {

struct serverOptions {
    std::string host = "127.0.0.1";  // a numeric address, or "localhost"
    uint16_t port = 0;               // 0: any free port
    printerCondition condition;      // when there is no state file
    std::string stateFile;           // read again at every status query
    uint32_t labelLength = 1218;     // until a job sends ^LL
    unsigned idleTimeoutSeconds = 60;
    unsigned exitAfterSeconds = 0;  // 0: run until stopped by a signal
    unsigned maxConnections = 16;
    outputOptions output;  // its dir holds the jobs
};

// Runs the printer until `*stop` is set (by a signal handler) or the time
// given runs out; the jobs received so far are all written out before it
// returns. Returns 0, or 2 when it cannot start (its message on stderr).
int runPrinterServer(const serverOptions& opt, const volatile std::sig_atomic_t* stop);

}  // namespace zplpreview

#endif  // PREVIEW_PRINTER_SERVER_H
