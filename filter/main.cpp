// rastertozpl: the last CUPS filter of a ZPL II label printer's queue.
//
//   rastertozpl job user title copies options [file]
//
// Reads the job's pages as a CUPS raster stream (one bit per dot) from `file`
// or standard input and writes the printer's command stream to standard
// output: the job setup before the first page, then for every page its
// bitmap as a compressed graphic download, the format that prints it and the
// format that deletes it. CUPS status lines go to standard error.
#include <GRFDataCompress.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "job_settings.h"
#include "page_geometry.h"
#include "raster_input.h"
#include "settings.h"

namespace {

enum class loopEnd { endOfStream, pageRejected, outOfMemory };

struct loopResult {
    loopEnd end;
    int page;  // pages whose graphic was sent
};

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

void reportRejectedPage(pageCheck check, int pageNumber, const cups_page_header2_t& header) {
    if (check == pageCheck::lineTooWide) {
        // A row of the bitmap holds the width padded to 32 dots at 1 bit per dot.
        const unsigned long long nRowBytes =
            ((static_cast<unsigned long long>(header.cupsWidth) + 31) >> 5) * 4;
        std::fprintf(stderr,
                     "ERROR: Page %d cannot be printed: %u bits per pixel, %u bytes per line, "
                     "width %u; the printer takes 1 bit per dot, at most %llu bytes per line\n",
                     pageNumber, header.cupsBitsPerPixel, header.cupsBytesPerLine, header.cupsWidth,
                     nRowBytes);
    } else {
        std::fprintf(stderr,
                     "ERROR: Page %d cannot be printed: %u x %u dots is too large for one "
                     "graphic (%u bits per pixel, %u bytes per line)\n",
                     pageNumber, header.cupsWidth, header.cupsHeight, header.cupsBitsPerPixel,
                     header.cupsBytesPerLine);
    }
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

// Compresses the page bitmap and writes it in one piece; false when the
// compressed buffer cannot be allocated.
bool sendPageData(const uint8_t* pbGBuffer, const pageGeometry& geometry, pageBuffer* compressed) {
    if (!compressed->reserve(geometry.nCompressBound)) {
        return false;
    }
    uint32_t DestDataLen = 0;
    GRFDataCompress(pbGBuffer, geometry.nBytesOfBmpBuffer, geometry.lWidth, compressed->pbData,
                    &DestDataLen);
    std::fwrite(compressed->pbData, 1, DestDataLen, stdout);
    return true;
}

loopResult pageLoop(cups_raster_t* ras, const settings_& settings) {
    const uint8_t btFill = settings.inverse != 0 ? 0xFF : 0x00;
    pageBuffer bitmap;
    pageBuffer compressed;
    bool paperflag = false;
    int page = 0;
    cups_page_header2_t header;

    while (ras != nullptr && cupsRasterReadHeader2(ras, &header) != 0 && header.cupsHeight != 0 &&
           header.cupsBytesPerLine != 0) {
        pageGeometry geometry{};
        const pageCheck check = computePageGeometry(header.cupsWidth, header.cupsHeight,
                                                    header.cupsBytesPerLine, &geometry);
        if (check != pageCheck::ok) {
            reportRejectedPage(check, page + 1, header);
            return {loopEnd::pageRejected, page};
        }
        if (!paperflag) {
            jobSetup(settings);
            paperflag = true;
        }
        outputFormatted(stdout, "~DG000.GRF,%d,%d,",
                        static_cast<int32_t>(geometry.nBytesOfBmpBuffer),
                        static_cast<int32_t>(geometry.lWidth));
        if (!bitmap.reserve(geometry.nBytesOfBmpBuffer)) {
            return {loopEnd::outOfMemory, page};
        }
        readPage(ras, header, geometry, btFill, bitmap.pbData);
        if (!sendPageData(bitmap.pbData, geometry, &compressed)) {
            return {loopEnd::outOfMemory, page};
        }
        page++;
        // The geometry check keeps every one of these within 32 signed bits.
        endPage(settings, static_cast<int32_t>(header.cupsWidth),
                static_cast<int32_t>(header.cupsHeight), static_cast<int32_t>(geometry.lWidth),
                static_cast<int32_t>(geometry.lHeight));
    }
    return {loopEnd::endOfStream, page};
}

// Pushes the buffered printer stream out; false, after an "ERROR: " status
// line, when any of it could not be written.
bool flushPrinterStream() {
    errno = 0;
    const int flushResult = std::fflush(stdout);
    const int flushErrno = errno;
    if (flushResult == 0 && std::ferror(stdout) == 0) {
        return true;
    }
    std::fprintf(stderr, "ERROR: Unable to write the printer stream - %s\n",
                 flushResult != 0 && flushErrno != 0 ? std::strerror(flushErrno) : "output error");
    return false;
}

void writeStatusLine(const char* line) {
    std::fwrite(line, 1, std::strlen(line), stderr);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 6 && argc != 7) {
        return 1;
    }
    int fd = 0;
    if (argc == 7) {
        fd = open(argv[6], O_RDONLY);
        if (fd == -1) {
            std::perror("ERROR: Unable to open raster file - ");
            sleep(1);
            return 1;
        }
    }
    // The printer stream goes out in large writes.
    static char btStdoutBuffer[256 * 1024];
    std::setvbuf(stdout, btStdoutBuffer, _IOFBF, sizeof btStdoutBuffer);
    settings_ settings{};
    if (!initializeSettings(argv[5], &settings)) {
        if (fd != 0) {
            close(fd);
        }
        return 1;
    }

    rasterInput input;
    cups_raster_t* ras = nullptr;
    if (openRasterInput(&input, fd, nullptr)) {
        ras = cupsRasterOpenIO(readRasterInput, &input, CUPS_RASTER_READ);
    }
    const loopResult result = pageLoop(ras, settings);
    if (ras != nullptr) {
        cupsRasterClose(ras);
    }
    if (fd != 0) {
        close(fd);
    }

    switch (result.end) {
        case loopEnd::outOfMemory:
            return 1;
        case loopEnd::pageRejected:
            flushPrinterStream();
            return 1;
        case loopEnd::endOfStream:
            break;
    }
    if (result.page == 0) {
        writeStatusLine("ERROR: No pages found!\n");
        return 1;
    }
    if (!flushPrinterStream()) {
        return 1;
    }
    writeStatusLine("INFO: Ready to print.\n");
    return 0;
}
