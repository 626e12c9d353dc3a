#include "raster_input.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// How long one wait for input lasts before the cancel flag is looked at
// again; a cancel normally interrupts the wait at once, this bounds the case
// where it arrives just before the wait begins.
constexpr int kWaitSliceMs = 500;

bool cancelled(const rasterInput& input) {
    return input.pbCancel != nullptr && *input.pbCancel != 0;
}

void endStream(rasterInput* input, int error) {
    input->bEnded = true;
    input->nError = error;
}

// Waits until the descriptor has data (or its end) to read; false when the
// job was cancelled meanwhile.
bool waitForData(rasterInput* input) {
    pollfd pfd{input->fd, POLLIN, 0};
    while (!cancelled(*input)) {
        const int n = poll(&pfd, 1, kWaitSliceMs);
        if (n > 0 || (n < 0 && errno != EINTR)) {
            // Ready, or an error that read() itself reports.
            return true;
        }
    }
    return false;
}

// One read() of at most `length` bytes into `buffer`: the count, 0 at the end
// of the stream, or -1 once the stream has ended by an error or a cancel.
ssize_t readOnce(rasterInput* input, unsigned char* buffer, std::size_t length) {
    for (;;) {
        if (cancelled(*input) || (input->bMayBlock && !waitForData(input))) {
            input->bCancelled = true;
            endStream(input, EINTR);
            return -1;
        }
        const ssize_t n = read(input->fd, buffer, length);
        if (n > 0) {
            return n;
        }
        if (n == 0) {
            endStream(input, 0);
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor: wait for it like a blocking one.
            input->bMayBlock = true;
            continue;
        }
        endStream(input, errno);
        return -1;
    }
}

// Refills the empty buffer with one read: its count, 0 at the end of the
// stream, -1 after an error or a cancel.
ssize_t fillBuffer(rasterInput* input) {
    const ssize_t n = readOnce(input, input->pbBuffer.get(), kRasterInputBufferSize);
    if (n > 0) {
        input->nStart = 0;
        input->nEnd = static_cast<std::size_t>(n);
    }
    return n;
}

}  // namespace

bool openRasterInput(rasterInput* input, int fd, const volatile std::sig_atomic_t* pbCancel) {
    input->fd = fd;
    input->pbCancel = pbCancel;
    struct stat st {};
    input->bMayBlock = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    input->pbBuffer.reset(new (std::nothrow) unsigned char[kRasterInputBufferSize]);
    input->nStart = 0;
    input->nEnd = 0;
    input->bEnded = false;
    input->bCancelled = false;
    input->nError = 0;
    input->nDelivered = 0;
    return input->pbBuffer != nullptr;
}

ssize_t readRasterInput(void* context, unsigned char* buffer, std::size_t length) {
    auto* input = static_cast<rasterInput*>(context);
    if (length == 0) {
        return 0;
    }
    if (input->nStart == input->nEnd) {
        if (input->bEnded) {
            return input->nError != 0 ? -1 : 0;
        }
        if (length >= kRasterInputBufferSize) {
            // A large request goes straight into the caller's buffer.
            const ssize_t n = readOnce(input, buffer, length);
            if (n > 0) {
                input->nDelivered += static_cast<uint64_t>(n);
            }
            return n;
        }
        const ssize_t n = fillBuffer(input);
        if (n <= 0) {
            return n;
        }
    }
    const std::size_t nCopy = std::min(length, input->nEnd - input->nStart);
    std::memcpy(buffer, input->pbBuffer.get() + input->nStart, nCopy);
    input->nStart += nCopy;
    input->nDelivered += nCopy;
    return static_cast<ssize_t>(nCopy);
}

bool rasterInputHasMore(rasterInput* input) {
    if (input->nStart < input->nEnd) {
        return true;
    }
    return !input->bEnded && fillBuffer(input) > 0;
}
