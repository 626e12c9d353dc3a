// The filter's page loop: a CUPS raster stream in, the printer's ZPL II
// stream out, for one job.
//
// For every page of the raster stream the loop reads the whole page into its
// bitmap (padded to 32 dots and 32 rows with the fill byte), compresses it,
// and only then writes it: before the first page the job setup, then the
// page's graphic download, its print format and its delete format, in one
// piece. So a page that is rejected, cannot be allocated or is cut short by
// a cancel leaves nothing of itself in the stream.
//
// Pages are rejected, with an "ERROR: " status line and before anything of
// them is written, when they are wider or longer than the printer addresses
// (32000 dots), have more than 1 bit per dot, or have raster lines longer
// than a bitmap row or shorter than the width. A header without lines or
// without bytes per line ends the stream. A stream that ends inside a page
// still prints that page, its missing rows filled.
//
// A cancel (the flag set, normally by the SIGTERM handler) stops the loop:
// a page still being read is dropped; a download already partly written is
// ended with the abort-download command and followed by the delete format;
// a print or setup format already begun is completed. Nothing else is
// written. The output descriptor is written with write(); interrupted
// writes are retried unless the job was cancelled.
//
// The loop allocates its buffers once per job and grows them when a page
// needs more: the page bitmap and the compressed buffer (about three times
// the largest page's bitmap between them), 64 KiB of raster input buffer
// and a small buffer for the formats. It keeps no state outside its call.
#ifndef FILTER_PAGE_LOOP_H
#define FILTER_PAGE_LOOP_H

#include <csignal>
#include <cstdio>

#include "settings.h"

enum class pageLoopEnd {
    endOfStream,   // the raster stream ended; every page was sent
    pageRejected,  // a page the printer cannot take ("ERROR: " line written)
    outOfMemory,   // a page's buffers could not be allocated ("ERROR: " line written)
    outputFailed,  // the printer stream could not be written ("ERROR: " line written)
    cancelled,     // the job was cancelled
};

struct pageLoopResult {
    pageLoopEnd end;
    int pages;  // pages whose download and print format were sent whole
};

// Runs the page loop over the raster stream read from `rasterFd` (never
// closed here), writing the printer stream to `outFd` and status lines for
// rejected pages and failures to `status`. `pbCancel`, when not null, is
// looked at between reads and writes; once it is non-zero the job ends as
// cancelled.
pageLoopResult runPageLoop(int rasterFd, int outFd, const settings_& settings,
                           const volatile std::sig_atomic_t* pbCancel, std::FILE* status);

// Writes the job's final status line for `result` to `status` ("INFO: Ready
// to print.", "ERROR: No pages found!", or the cancel) and returns the exit
// status: 0 when the job ended with its stream and at least one page sent,
// 1 otherwise.
int finishJob(const pageLoopResult& result, std::FILE* status);

#endif  // FILTER_PAGE_LOOP_H
