// The raster stream's source, read for libcups through a large buffer.
//
// libcups reads a plain raster stream one line at a time; on its own
// descriptor reader that is one read() per raster line. This reader hands
// libcups its bytes from a 64 KiB buffer filled by one read() at a time, with
// the same results as read() itself would give: short reads where the source
// gives them (a pipe), end of stream as end of stream, errors as errors.
// Reads interrupted by a signal are retried, unless the job was cancelled,
// which ends the stream. The descriptor is never closed.
#ifndef FILTER_RASTER_INPUT_H
#define FILTER_RASTER_INPUT_H

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr std::size_t kRasterInputBufferSize = std::size_t{64} * 1024;

struct rasterInput {
    int fd = -1;
    // Set (by a signal handler) when the job is cancelled; may be null.
    const volatile std::sig_atomic_t* pbCancel = nullptr;
    // Whether the descriptor can block (a pipe, a terminal): then the reader
    // waits for data in short slices, so that a cancel is never missed.
    bool bMayBlock = false;
    std::unique_ptr<unsigned char[]> pbBuffer;
    std::size_t nStart = 0;   // first unread byte of the buffer
    std::size_t nEnd = 0;     // end of the bytes read into the buffer
    bool bEnded = false;      // end of stream, an error or a cancel: nothing more comes
    bool bCancelled = false;  // the stream ended because the job was cancelled
    int nError = 0;           // errno of a failed read, 0 if none
    uint64_t nDelivered = 0;  // bytes handed to the reader's caller so far
};

// Prepares `input` to read `fd`; false when the buffer cannot be allocated.
bool openRasterInput(rasterInput* input, int fd, const volatile std::sig_atomic_t* pbCancel);

// The libcups read callback (cups_raster_iocb_t) over a rasterInput:
// copies up to `length` bytes into `buffer` and returns how many, 0 at the
// end of the stream, -1 after an error or a cancel.
ssize_t readRasterInput(void* context, unsigned char* buffer, std::size_t length);

// Whether more of the stream follows what was handed out: bytes in the
// buffer, or a read that gives some (kept for the next call). Waits for the
// source like a read does (a cancel ends the wait).
bool rasterInputHasMore(rasterInput* input);

#endif  // FILTER_RASTER_INPUT_H
