// The filter's page loop: a CUPS raster stream in, the printer's ZPL II
// stream out, for one job.
//
// For every page of the raster stream the loop reads the whole page into its
// bitmap (padded to 32 dots and 32 rows with the fill byte), compresses it,
// and only then writes it through the shared label stream (stream/): before
// the first page the job setup, then the page's graphic download, its print
// format and its delete format, in one piece. So a page that is rejected,
// cannot be allocated or is cut short by a cancel leaves nothing of itself in
// the stream. With the pause after the job, each page is held back until the
// next header shows whether another follows, so that only the last label
// pauses.
//
// Pages are rejected, with an "ERROR: " status line and before anything of
// them is written, when they are wider or longer than the printer addresses
// (32000 dots), have more than 1 bit per dot, more than one colour or
// colours in planes, or raster lines longer than a bitmap row or shorter
// than the width. Pages in a colour space where 1 is white are inverted. A
// header without lines or without bytes per line ends the stream, unless
// more of the stream follows it.
//
// Faults of the input end the job with an "ERROR: " line naming the page
// and what happened, after everything that arrived was printed: a stream
// that ends or fails to read inside a page prints that page with its
// missing rows filled; one that ends inside a page header, fails to read at
// one, or has a header libcups refuses while more of it follows, ends there.
// A stream that ends cleanly between pages ends the job with success.
//
// Each label sent whole gets a "PAGE: <n> <copies>" line, for CUPS's count.
//
// A cancel (the flag set, normally by the signal handler) stops the loop:
// a page still being read is dropped; a download already partly written is
// ended with the abort-download command and followed by the delete format;
// a print or setup format already begun is completed. That ending is
// written for a bounded time only (kCancelEndingTimeoutMs): a backend that
// has stopped reading is not waited for, and a "WARNING: " line then says
// that the printer may hold a partial download. The output descriptor is
// written with write(); interrupted writes are retried unless the job was
// cancelled.
//
// The loop allocates its buffers once per job and grows them when a page
// needs more: the page bitmap and the compressed buffer (about three times
// the largest page's bitmap between them), 64 KiB of raster input buffer
// and a small buffer for the formats. It keeps no state outside its call.
#ifndef FILTER_PAGE_LOOP_H
#define FILTER_PAGE_LOOP_H

#include <sys/uio.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "settings.h"

enum class pageLoopEnd {
    endOfStream,   // the raster stream ended; every page was sent
    pageRejected,  // a page the printer cannot take ("ERROR: " line written)
    outOfMemory,   // a page's buffers could not be allocated ("ERROR: " line written)
    outputFailed,  // the printer stream could not be written ("ERROR: " line written)
    cancelled,     // the job was cancelled
    inputFailed,   // the raster stream failed or was cut ("ERROR: " line written)
};

struct pageLoopResult {
    pageLoopEnd end;
    int pages;  // pages whose download and print format were sent whole
};

// How long the ending of a cancelled page may wait for room in the output.
inline constexpr int kCancelEndingTimeoutMs = 5000;

// Runs the page loop over the raster stream read from `rasterFd` (never
// closed here), writing the printer stream to `outFd` and status lines for
// rejected pages and failures to `status`; every label is printed `copies`
// times. `pbCancel`, when not null, is looked at between reads and writes;
// once it is non-zero the job ends as cancelled.
pageLoopResult runPageLoop(int rasterFd, int outFd, const settings_& settings, int32_t copies,
                           const volatile std::sig_atomic_t* pbCancel, std::FILE* status);

enum class writeEnd { done, failed, cancelled, timedOut };

struct writeResult {
    writeEnd end;
    std::size_t nWritten;  // bytes the descriptor took
    int error;             // errno when failed
};

// Writes the pieces to `fd` in order, as much per call as the descriptor
// takes, waiting for room when it is non-blocking. With `pbCancel`, stops at
// a cancel (before the first write or after an interrupted one); without,
// retries interrupted writes until all is out. With `deadlineMs` of 0 or
// more, gives up (timedOut) once that long has passed without all being out.
writeResult writePieces(int fd, iovec* pieces, int nPieces,
                        const volatile std::sig_atomic_t* pbCancel, int deadlineMs);

// Writes the job's final status line for `result` to `status` ("INFO: Ready
// to print.", "ERROR: No pages found!", or the cancel) and returns the exit
// status: 0 when the job ended with its stream and at least one page sent,
// 1 otherwise.
int finishJob(const pageLoopResult& result, std::FILE* status);

#endif  // FILTER_PAGE_LOOP_H
