#include "page_loop.h"

#include <cups/raster.h>
#include <poll.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "label_stream.h"
#include "page_geometry.h"
#include "raster_input.h"

namespace {

bool isCancelled(const volatile std::sig_atomic_t* pbCancel) {
    return pbCancel != nullptr && *pbCancel != 0;
}

// Milliseconds on the monotonic clock.
int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How long one wait for room in the output lasts before the cancel flag is
// looked at again.
constexpr int kWaitSliceMs = 500;

}  // namespace

writeResult writePieces(int fd, iovec* pieces, int nPieces, const volatile std::sig_atomic_t* pbCancel,
                        int deadlineMs) {
    writeResult result{writeEnd::done, 0, 0};
    const int64_t giveUpAt = deadlineMs < 0 ? -1 : nowMs() + deadlineMs;
    int first = 0;
    while (first < nPieces) {
        if (pieces[first].iov_len == 0) {
            first++;
            continue;
        }
        if (isCancelled(pbCancel)) {
            result.end = writeEnd::cancelled;
            return result;
        }
        const ssize_t n = writev(fd, pieces + first, nPieces - first);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int waitMs = kWaitSliceMs;
            if (giveUpAt >= 0) {
                const int64_t left = giveUpAt - nowMs();
                if (left <= 0) {
                    result.end = writeEnd::timedOut;
                    return result;
                }
                waitMs = static_cast<int>(std::min<int64_t>(left, kWaitSliceMs));
            }
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, waitMs);
            continue;
        }
        if (n <= 0) {
            result.end = writeEnd::failed;
            result.error = n < 0 ? errno : EIO;
            return result;
        }
        result.nWritten += static_cast<std::size_t>(n);
        auto nLeft = static_cast<std::size_t>(n);
        while (nLeft > 0) {
            const std::size_t nTake = std::min(nLeft, pieces[first].iov_len);
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + nTake;
            pieces[first].iov_len -= nTake;
            nLeft -= nTake;
            if (pieces[first].iov_len == 0) {
                first++;
            }
        }
    }
    return result;
}

namespace {

// The filter's sink: the output descriptor, stopped by the cancel flag; the
// ending of a cancelled page is written whatever the flag says, but only for
// a bounded time, since a backend that has stopped reading may never take it.
struct descriptorSink {
    int fd;
    const volatile std::sig_atomic_t* pbCancel;
};

sinkResult writeToDescriptor(void* context, iovec* pieces, int nPieces, bool bEnding) {
    const auto* sink = static_cast<const descriptorSink*>(context);
    const writeResult written =
        bEnding ? writePieces(sink->fd, pieces, nPieces, nullptr, kCancelEndingTimeoutMs)
                : writePieces(sink->fd, pieces, nPieces, sink->pbCancel, -1);
    switch (written.end) {
        case writeEnd::done:
            return {sinkEnd::done, written.nWritten, 0};
        case writeEnd::cancelled:
            return {sinkEnd::cancelled, written.nWritten, 0};
        case writeEnd::timedOut:
            return {sinkEnd::failed, written.nWritten, ETIMEDOUT};
        case writeEnd::failed:
            break;
    }
    return {sinkEnd::failed, written.nWritten, written.error};
}

struct filterJob {
    labelJob stream;
    descriptorSink sinkState{};
    streamSink sink{};
    std::FILE* status = nullptr;
    bool bHeld = false;           // a compressed page waits to know whether it is the last
    uint64_t nDeliveredMark = 0;  // input bytes handed to libcups when the last page ended
    int pagesRead = 0;            // page headers accepted
};

void reportRejectedPage(std::FILE* status, pageCheck check, int pageNumber,
                        const cups_page_header2_t& header) {
    switch (check) {
        case pageCheck::tooLarge:
            std::fprintf(status,
                         "ERROR: Page %d cannot be printed: %u x %u dots is too large for one "
                         "graphic (%u bits per pixel, %u bytes per line)\n",
                         pageNumber, header.cupsWidth, header.cupsHeight, header.cupsBitsPerPixel,
                         header.cupsBytesPerLine);
            break;
        case pageCheck::noLines:
            std::fprintf(status, "ERROR: Page %d cannot be printed: it has no lines\n", pageNumber);
            break;
        case pageCheck::lineTooWide:
        case pageCheck::lineTooShort: {
            // Lines longer than a bitmap row, or shorter than the width needs.
            const bool bTooWide = check == pageCheck::lineTooWide;
            std::fprintf(
                status,
                "ERROR: Page %d cannot be printed: %u bits per pixel, %u bytes per line, "
                "width %u; the printer takes 1 bit per dot, %s %llu bytes per line\n",
                pageNumber, header.cupsBitsPerPixel, header.cupsBytesPerLine, header.cupsWidth,
                bTooWide ? "at most" : "at least",
                static_cast<unsigned long long>(bTooWide ? bitmapRowBytes(header.cupsWidth)
                                                         : rasterLineBytes(header.cupsWidth)));
            break;
        }
        case pageCheck::ok:
            break;
    }
}

// The header's enumerated fields as the numbers the stream carries: a
// hostile stream may hold any value there, which is no value of the enum.
template <typename field>
uint32_t rawValue(const field& value) {
    static_assert(sizeof(field) == sizeof(uint32_t));
    uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

// Colour spaces of one colour in which a set bit is white, not ink.
bool oneMeansWhite(uint32_t space) {
    return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
}

// Colour spaces of exactly one colour that a set bit prints (ink, foil or
// white): the only ones a page of one bit per dot can carry.
bool oneColourSpace(uint32_t space) {
    switch (space) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
        case CUPS_CSPACE_K:
        case CUPS_CSPACE_GOLD:
        case CUPS_CSPACE_SILVER:
        case CUPS_CSPACE_WHITE:
        case CUPS_CSPACE_DEVICE1:
            return true;
        default:
            return false;
    }
}

// A page the printer cannot take as one bit per dot in one colour: several
// colours, or colours in planes or bands. False after its "ERROR: " line.
bool checkColours(std::FILE* status, int pageNumber, const cups_page_header2_t& header) {
    const uint32_t space = rawValue(header.cupsColorSpace);
    const uint32_t order = rawValue(header.cupsColorOrder);
    if (order == CUPS_ORDER_CHUNKED && header.cupsNumColors <= 1 && oneColourSpace(space)) {
        return true;
    }
    std::fprintf(status,
                 "ERROR: Page %d cannot be printed: colour space %u with %u colours in colour "
                 "order %u; the printer takes 1 bit per dot in one colour\n",
                 pageNumber, space, header.cupsNumColors, order);
    return false;
}

// Both page buffers at the page's size, before anything of the page is
// written; false after an "ERROR: " line naming what could not be had.
bool startFilterPage(filterJob* j, const cups_page_header2_t& header, const pageGeometry& geometry) {
    const pageStart started = startPage(&j->stream, header.cupsWidth, header.cupsHeight, geometry);
    if (started == pageStart::ok) {
        return true;
    }
    const bool bBitmap = started == pageStart::noBitmap;
    std::fprintf(j->status,
                 "ERROR: Page %d cannot be printed: unable to allocate %u bytes for its %s\n",
                 j->pagesRead, bBitmap ? geometry.nBytesOfBmpBuffer : geometry.nCompressBound,
                 bBitmap ? "bitmap" : "compressed graphic");
    return false;
}

// Reads the page's raster lines into the rows of the bitmap, padded with the
// fill byte; lines of a colour space in which 1 is white are inverted. The
// number of lines read: a line that cannot be read ends the page, whose
// remaining rows keep the fill byte.
uint32_t readPage(cups_raster_t* ras, const cups_page_header2_t& header, labelJob* stream) {
    const bool bInvert = oneMeansWhite(rawValue(header.cupsColorSpace));
    for (uint32_t y = 0; y < header.cupsHeight; y++) {
        uint8_t* pbRow = pageRow(stream, y);
        if (cupsRasterReadPixels(ras, pbRow, header.cupsBytesPerLine) == 0) {
            return y;
        }
        if (bInvert) {
            for (uint32_t i = 0; i < header.cupsBytesPerLine; i++) {
                pbRow[i] = static_cast<uint8_t>(~pbRow[i]);
            }
        }
    }
    return header.cupsHeight;
}

pageLoopEnd reportOutputFailure(filterJob* j, int error) {
    std::fprintf(j->status, "ERROR: Unable to write the printer stream - %s\n",
                 std::strerror(error));
    return pageLoopEnd::outputFailed;
}

// A "PAGE:" line for each label once it has gone out, so CUPS counts it.
void reportPageSent(const filterJob& j) {
    std::fprintf(j.status, "PAGE: %d %d\n", j.stream.pagesSent, j.stream.copies);
    std::fflush(j.status);
}

// Sends the compressed current page; how the job ends, or nothing when it
// goes on.
std::optional<pageLoopEnd> sendFilterPage(filterJob* j, bool bLastLabel) {
    j->bHeld = false;
    const pageSendResult sent = sendPage(&j->stream, j->sink, bLastLabel);
    switch (sent.end) {
        case pageSent::sent:
            reportPageSent(*j);
            return std::nullopt;
        case pageSent::failed:
            return reportOutputFailure(j, sent.error);
        case pageSent::noRoom:
            return reportOutputFailure(j, ENOBUFS);
        case pageSent::cancelled:
            break;
    }
    if (sent.bPrinted) {
        reportPageSent(*j);
    }
    if (sent.bEndingFailed) {
        std::fputs(
            "WARNING: The backend did not take the end of the cancelled label in time; the "
            "printer may hold a partial graphic download or format\n",
            j->status);
    }
    return pageLoopEnd::cancelled;
}

// Sends a page held back, as the last label of the job when `bLastLabel`.
std::optional<pageLoopEnd> sendHeldPage(filterJob* j, bool bLastLabel) {
    if (!j->bHeld) {
        return std::nullopt;
    }
    return sendFilterPage(j, bLastLabel);
}

// The stream ended where a page header was expected: cleanly, between
// pages, or by a fault, which gets its "ERROR: " line.
pageLoopEnd endAtHeader(filterJob* j, rasterInput* input) {
    const int next = j->pagesRead + 1;
    if (input->bCancelled) {
        return pageLoopEnd::cancelled;
    }
    if (input->nError != 0) {
        std::fprintf(j->status, "ERROR: Unable to read the raster stream at page %d - %s\n", next,
                     std::strerror(input->nError));
        return pageLoopEnd::inputFailed;
    }
    if (rasterInputHasMore(input)) {
        std::fprintf(j->status,
                     "ERROR: Page header %d refused while the raster stream goes on\n", next);
        return pageLoopEnd::inputFailed;
    }
    // Less than a whole header came after the last page. (A whole header
    // that libcups refuses at the very end, such as one without lines, ends
    // the stream like the end itself.)
    const uint64_t nAfterPage = input->nDelivered - j->nDeliveredMark;
    if (nAfterPage > 0 && nAfterPage < sizeof(cups_page_header2_t)) {
        std::fprintf(j->status, "ERROR: The raster stream ends inside the header of page %d\n",
                     next);
        return pageLoopEnd::inputFailed;
    }
    return pageLoopEnd::endOfStream;
}

// A page read short: `nLines` of its lines came. Says why on an "ERROR: "
// line (the page itself was printed with the rest of it blank).
pageLoopEnd reportShortPage(filterJob* j, const rasterInput& input,
                            const cups_page_header2_t& header, uint32_t nLines) {
    if (input.nError != 0) {
        std::fprintf(j->status,
                     "ERROR: Unable to read page %d of the raster stream - %s; %u of its %u "
                     "lines were printed\n",
                     j->pagesRead, std::strerror(input.nError), nLines, header.cupsHeight);
    } else if (input.bEnded) {
        std::fprintf(j->status,
                     "ERROR: The raster stream ends inside page %d; %u of its %u lines were "
                     "printed\n",
                     j->pagesRead, nLines, header.cupsHeight);
    } else {
        std::fprintf(j->status,
                     "ERROR: Line %u of page %d cannot be read from the raster stream; %u of its "
                     "%u lines were printed\n",
                     nLines + 1, j->pagesRead, nLines, header.cupsHeight);
    }
    return pageLoopEnd::inputFailed;
}

// Reads, checks and sends one page whose header was read; how the job ends,
// or nothing when it goes on.
std::optional<pageLoopEnd> onePage(filterJob* j, cups_raster_t* ras, rasterInput* input,
                                   const cups_page_header2_t& header) {
    j->pagesRead++;
    pageGeometry geometry{};
    const pageCheck check =
        computePageGeometry(header.cupsWidth, header.cupsHeight, header.cupsBytesPerLine,
                            header.cupsBitsPerPixel, &geometry);
    if (check != pageCheck::ok) {
        reportRejectedPage(j->status, check, j->pagesRead, header);
        return pageLoopEnd::pageRejected;
    }
    if (!checkColours(j->status, j->pagesRead, header)) {
        return pageLoopEnd::pageRejected;
    }
    // The page held back is not the last: another follows.
    if (const std::optional<pageLoopEnd> end = sendHeldPage(j, false)) {
        return end;
    }
    if (!startFilterPage(j, header, geometry)) {
        return pageLoopEnd::outOfMemory;
    }
    const uint32_t nLines = readPage(ras, header, &j->stream);
    j->nDeliveredMark = input->nDelivered;
    // A page the cancel cut short, or read whole after it, is dropped.
    if (input->bCancelled || isCancelled(j->sinkState.pbCancel)) {
        return pageLoopEnd::cancelled;
    }
    if (!compressPage(&j->stream)) {
        std::fprintf(j->status, "ERROR: Page %d cannot be printed: its graphic cannot be encoded\n",
                     j->pagesRead);
        return pageLoopEnd::pageRejected;
    }
    if (nLines < header.cupsHeight) {
        // Everything that came is printed; the stream cannot go on.
        if (const std::optional<pageLoopEnd> end = sendFilterPage(j, true)) {
            return end;
        }
        return reportShortPage(j, *input, header, nLines);
    }
    if (labelJobHoldsPages(j->stream)) {
        j->bHeld = true;
        return std::nullopt;
    }
    return sendFilterPage(j, true);
}

// The loop over the pages; returns how it ended.
pageLoopEnd pageLoop(filterJob* j, cups_raster_t* ras, rasterInput* input) {
    cups_page_header2_t header;
    for (;;) {
        if (cupsRasterReadHeader2(ras, &header) == 0) {
            const pageLoopEnd end = endAtHeader(j, input);
            if (end == pageLoopEnd::cancelled) {
                return end;
            }
            return sendHeldPage(j, true).value_or(end);
        }
        if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) {
            // Ends the stream; but not while more of it follows.
            pageLoopEnd end = pageLoopEnd::endOfStream;
            if (rasterInputHasMore(input)) {
                std::fprintf(j->status,
                             "ERROR: Page header %d refused (no lines or no bytes per line) while "
                             "the raster stream goes on\n",
                             j->pagesRead + 1);
                end = pageLoopEnd::inputFailed;
            } else if (input->bCancelled) {
                return pageLoopEnd::cancelled;
            }
            return sendHeldPage(j, true).value_or(end);
        }
        if (const std::optional<pageLoopEnd> end = onePage(j, ras, input, header)) {
            return *end;
        }
    }
}

}  // namespace

pageLoopResult runPageLoop(int rasterFd, int outFd, const settings_& settings, int32_t copies,
                           const volatile std::sig_atomic_t* pbCancel, std::FILE* status) {
    filterJob j;
    j.sinkState = descriptorSink{outFd, pbCancel};
    j.sink = streamSink{&j.sinkState, writeToDescriptor};
    j.status = status;
    rasterInput input;
    if (!openRasterInput(&input, rasterFd, pbCancel) ||
        !startLabelJob(&j.stream, settings, copies)) {
        std::fputs("ERROR: Unable to allocate the buffers to read the job\n", status);
        return {pageLoopEnd::outOfMemory, 0};
    }
    cups_raster_t* ras = cupsRasterOpenIO(readRasterInput, &input, CUPS_RASTER_READ);
    pageLoopEnd end = pageLoopEnd::endOfStream;
    if (ras == nullptr) {
        if (input.bCancelled) {
            end = pageLoopEnd::cancelled;
        } else if (input.nError != 0) {
            std::fprintf(status, "ERROR: Unable to read the raster stream - %s\n",
                         std::strerror(input.nError));
            end = pageLoopEnd::inputFailed;
        } else if (input.nDelivered > 0) {
            std::fputs("ERROR: The job's input is not a CUPS raster stream\n", status);
            end = pageLoopEnd::inputFailed;
        }
    } else {
        j.nDeliveredMark = input.nDelivered;
        end = pageLoop(&j, ras, &input);
        cupsRasterClose(ras);
    }
    return {end, j.stream.pagesSent};
}

int finishJob(const pageLoopResult& result, std::FILE* status) {
    switch (result.end) {
        case pageLoopEnd::endOfStream:
            if (result.pages == 0) {
                std::fputs("ERROR: No pages found!\n", status);
                return 1;
            }
            std::fputs("INFO: Ready to print.\n", status);
            return 0;
        case pageLoopEnd::cancelled:
            std::fprintf(status, "INFO: Job cancelled, pages sent to the printer: %d\n",
                         result.pages);
            return 1;
        case pageLoopEnd::pageRejected:
        case pageLoopEnd::outOfMemory:
        case pageLoopEnd::outputFailed:
        case pageLoopEnd::inputFailed:
            break;
    }
    return 1;
}
