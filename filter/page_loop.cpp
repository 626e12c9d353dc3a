#include "page_loop.h"

#include <GRFDataCompress.h>
#include <cups/raster.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "commands.h"
#include "page_geometry.h"
#include "raster_input.h"

namespace {

bool isCancelled(const volatile std::sig_atomic_t* pbCancel) {
    return pbCancel != nullptr && *pbCancel != 0;
}

// A page buffer: allocated at the first page, grown when a later page needs
// more, reused otherwise, freed when the job ends.
struct pageBuffer {
    uint8_t* pbData = nullptr;
    std::size_t nCapacity = 0;

    pageBuffer() = default;
    pageBuffer(const pageBuffer&) = delete;
    pageBuffer& operator=(const pageBuffer&) = delete;
    ~pageBuffer() { std::free(pbData); }

    bool reserve(std::size_t nBytes) {
        if (pbData != nullptr && nBytes <= nCapacity) {
            return true;
        }
        std::free(pbData);
        nCapacity = 0;
        pbData = static_cast<uint8_t*>(std::malloc(nBytes));
        if (pbData == nullptr) {
            return false;
        }
        nCapacity = nBytes;
        return true;
    }
};

// The formats of one page (and the job setup before the first), written by
// the command sequences into a fixed buffer of the job's.
struct formatBuffer {
    std::array<char, 4096> btData{};
    std::FILE* file = nullptr;

    formatBuffer() = default;
    formatBuffer(const formatBuffer&) = delete;
    formatBuffer& operator=(const formatBuffer&) = delete;
    ~formatBuffer() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    bool open() {
        file = fmemopen(btData.data(), btData.size(), "w");
        return file != nullptr;
    }
    // Bytes written so far.
    std::size_t position() {
        std::fflush(file);
        const long at = std::ftell(file);
        return at < 0 ? 0 : static_cast<std::size_t>(at);
    }
};

// Where a page's pieces lie in the format buffer. The page goes out as
// formats [0, nHeaderEnd), then the compressed data, then formats
// [nHeaderEnd, nEnd).
struct pageLayout {
    std::size_t nHeaderStart;  // end of the job setup (0 without it): the download command
    std::size_t nHeaderEnd;    // end of the download command: the compressed data follows
    std::size_t nEnd;          // end of the print and delete formats
    std::size_t nDataLen;      // characters of compressed data
};

enum class writeEnd { done, failed, cancelled };

struct writeResult {
    writeEnd end;
    std::size_t nWritten;  // bytes the descriptor took
    int error;             // errno when failed
};

// Writes the pieces in order, as much per call as the descriptor takes.
// With `pbCancel`, stops at a cancel (before the first write or after an
// interrupted one); without, retries interrupted writes until all is out.
writeResult writePieces(int fd, iovec* pieces, int nPieces,
                        const volatile std::sig_atomic_t* pbCancel) {
    writeResult result{writeEnd::done, 0, 0};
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
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 500);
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

// Writes `nBytes` at `pbData` whatever a cancel says: the ending of a
// cancelled job. Failures are not reported; the job ends as cancelled.
void writeToTheEnd(int fd, const char* pbData, std::size_t nBytes) {
    iovec piece{const_cast<char*>(pbData), nBytes};
    writePieces(fd, &piece, 1, nullptr);
}

struct job {
    int outFd = -1;
    const volatile std::sig_atomic_t* pbCancel = nullptr;
    std::FILE* status = nullptr;
    settings_ settings{};
    uint8_t btFill = 0;  // the bitmap's padding: 0xFF when printing inverse
    pageBuffer bitmap;
    pageBuffer compressed;
    formatBuffer formats;
    bool paperflag = false;  // the job setup was sent
    int page = 0;            // pages sent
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

// Both page buffers at the page's size, before anything of the page is
// written; false after an "ERROR: " line naming what could not be had.
bool reservePageBuffers(job* j, const pageGeometry& geometry) {
    const char* what = nullptr;
    uint32_t nBytes = 0;
    if (!j->bitmap.reserve(geometry.nBytesOfBmpBuffer)) {
        what = "bitmap";
        nBytes = geometry.nBytesOfBmpBuffer;
    } else if (!j->compressed.reserve(geometry.nCompressBound)) {
        what = "compressed graphic";
        nBytes = geometry.nCompressBound;
    } else {
        return true;
    }
    std::fprintf(j->status,
                 "ERROR: Page %d cannot be printed: unable to allocate %u bytes for its %s\n",
                 j->page + 1, nBytes, what);
    return false;
}

// Reads the page's raster lines into the rows of the bitmap, padded with the
// fill byte. A line that cannot be read ends the page: its remaining rows
// keep the fill byte.
void readPage(cups_raster_t* ras, const cups_page_header2_t& header, const pageGeometry& geometry,
              uint8_t btFill, uint8_t* pbGBuffer) {
    std::memset(pbGBuffer, btFill, geometry.nBytesOfBmpBuffer);
    for (uint32_t y = 0; y < header.cupsHeight; y++) {
        uint8_t* pbRow = pbGBuffer + static_cast<std::size_t>(y) * geometry.lWidth;
        if (cupsRasterReadPixels(ras, pbRow, header.cupsBytesPerLine) == 0) {
            break;
        }
    }
}

// Puts the page's formats into the format buffer: the job setup before the
// first page, the download command, the print and delete formats.
bool composePage(job* j, const cups_page_header2_t& header, const pageGeometry& geometry,
                 pageLayout* layout) {
    std::FILE* out = j->formats.file;
    std::rewind(out);
    if (!j->paperflag) {
        jobSetup(j->settings, out);
    }
    layout->nHeaderStart = j->formats.position();
    // The geometry check keeps every one of these within 32 signed bits.
    outputFormatted(out, btDownloadGraphic, static_cast<int32_t>(geometry.nBytesOfBmpBuffer),
                    static_cast<int32_t>(geometry.lWidth));
    layout->nHeaderEnd = j->formats.position();
    endPage(j->settings, static_cast<int32_t>(header.cupsWidth),
            static_cast<int32_t>(header.cupsHeight), static_cast<int32_t>(geometry.lWidth),
            static_cast<int32_t>(geometry.lHeight), out);
    layout->nEnd = j->formats.position();
    return std::ferror(out) == 0;
}

// Leaves the printer clean after a cancel stopped the page's write when
// `nWritten` bytes of it were out: a setup format begun is completed; a
// download begun is aborted and its graphic deleted; a print format begun
// after a whole download is completed (the page prints). True when the page
// was then sent whole.
bool endCancelledPage(job* j, const pageLayout& layout, std::size_t nWritten) {
    const char* pbFormats = j->formats.btData.data();
    if (nWritten < layout.nHeaderStart) {
        if (nWritten > 0) {
            writeToTheEnd(j->outFd, pbFormats + nWritten, layout.nHeaderStart - nWritten);
        }
        return false;
    }
    if (nWritten == layout.nHeaderStart) {
        return false;
    }
    if (nWritten < layout.nHeaderEnd + layout.nDataLen) {
        std::FILE* out = j->formats.file;
        std::fseek(out, static_cast<long>(layout.nEnd), SEEK_SET);
        outputCommand(btAbortDownload, out);
        outputCommand(btStartFormat, out);
        outputCommand(btDelete, out);
        outputCommand(btFieldSeparate, out);
        outputCommand(btEndFormat, out);
        const std::size_t nAbortEnd = j->formats.position();
        if (std::ferror(out) == 0 && nAbortEnd > layout.nEnd) {
            writeToTheEnd(j->outFd, pbFormats + layout.nEnd, nAbortEnd - layout.nEnd);
        }
        return false;
    }
    const std::size_t nFrom = nWritten - layout.nDataLen;  // into the formats after the data
    writeToTheEnd(j->outFd, pbFormats + nFrom, layout.nEnd - nFrom);
    return true;
}

pageLoopEnd reportOutputFailure(job* j, int error) {
    std::fprintf(j->status, "ERROR: Unable to write the printer stream - %s\n",
                 std::strerror(error));
    return pageLoopEnd::outputFailed;
}

// Compresses the read page and writes it with its formats; how the job ends,
// or nothing when it goes on.
std::optional<pageLoopEnd> sendPage(job* j, const cups_page_header2_t& header,
                                    const pageGeometry& geometry) {
    pageLayout layout{};
    uint32_t DestDataLen = 0;
    if (GRFDataCompress(j->bitmap.pbData, geometry.nBytesOfBmpBuffer, geometry.lWidth,
                        j->compressed.pbData, &DestDataLen) != kGRFOk) {
        return reportOutputFailure(j, EINVAL);
    }
    layout.nDataLen = DestDataLen;
    if (!composePage(j, header, geometry, &layout)) {
        return reportOutputFailure(j, ENOBUFS);
    }
    std::array<iovec, 3> pieces{{
        {j->formats.btData.data(), layout.nHeaderEnd},
        {j->compressed.pbData, layout.nDataLen},
        {j->formats.btData.data() + layout.nHeaderEnd, layout.nEnd - layout.nHeaderEnd},
    }};
    const writeResult written =
        writePieces(j->outFd, pieces.data(), static_cast<int>(pieces.size()), j->pbCancel);
    switch (written.end) {
        case writeEnd::done:
            j->paperflag = true;
            j->page++;
            return std::nullopt;
        case writeEnd::failed:
            return reportOutputFailure(j, written.error);
        case writeEnd::cancelled:
            if (endCancelledPage(j, layout, written.nWritten)) {
                j->page++;
            }
            return pageLoopEnd::cancelled;
    }
    return pageLoopEnd::outputFailed;
}

// The loop over the pages; returns how it ended.
pageLoopEnd pageLoop(job* j, cups_raster_t* ras, const rasterInput& input) {
    cups_page_header2_t header;
    for (;;) {
        if (ras == nullptr || cupsRasterReadHeader2(ras, &header) == 0) {
            return input.bCancelled ? pageLoopEnd::cancelled : pageLoopEnd::endOfStream;
        }
        if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) {
            return pageLoopEnd::endOfStream;
        }
        pageGeometry geometry{};
        const pageCheck check =
            computePageGeometry(header.cupsWidth, header.cupsHeight, header.cupsBytesPerLine,
                                header.cupsBitsPerPixel, &geometry);
        if (check != pageCheck::ok) {
            reportRejectedPage(j->status, check, j->page + 1, header);
            return pageLoopEnd::pageRejected;
        }
        if (!reservePageBuffers(j, geometry)) {
            return pageLoopEnd::outOfMemory;
        }
        readPage(ras, header, geometry, j->btFill, j->bitmap.pbData);
        // A page the cancel cut short, or read whole after it, is dropped.
        if (input.bCancelled || isCancelled(j->pbCancel)) {
            return pageLoopEnd::cancelled;
        }
        if (const std::optional<pageLoopEnd> end = sendPage(j, header, geometry)) {
            return *end;
        }
    }
}

}  // namespace

pageLoopResult runPageLoop(int rasterFd, int outFd, const settings_& settings,
                           const volatile std::sig_atomic_t* pbCancel, std::FILE* status) {
    job j;
    j.outFd = outFd;
    j.pbCancel = pbCancel;
    j.status = status;
    j.settings = settings;
    j.btFill = settings.inverse != 0 ? 0xFF : 0x00;
    rasterInput input;
    if (!openRasterInput(&input, rasterFd, pbCancel) || !j.formats.open()) {
        std::fputs("ERROR: Unable to allocate the buffers to read the job\n", status);
        return {pageLoopEnd::outOfMemory, 0};
    }
    cups_raster_t* ras = cupsRasterOpenIO(readRasterInput, &input, CUPS_RASTER_READ);
    const pageLoopEnd end = pageLoop(&j, ras, input);
    if (ras != nullptr) {
        cupsRasterClose(ras);
    }
    return {end, j.page};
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
            break;
    }
    return 1;
}
