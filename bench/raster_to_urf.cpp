// The bench's Apple raster job (scripts/bench-app.sh): a PWG raster
// document's 8-bit grey pages written again as Apple raster (image/urf),
// line for line.
//
//   raster_to_urf < IN.pwg > OUT.urf
#include <cups/raster.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

// Copies pages from standard input to standard output, a header and then its rows, through one
// buffer resized to each page's row length. The first failure within a page sets status, which
// ends the page loop and becomes the exit code. Pages copied before it stay in the output.
int main() {
    cups_raster_t* in = cupsRasterOpen(0, CUPS_RASTER_READ);
    cups_raster_t* out = cupsRasterOpen(1, CUPS_RASTER_WRITE_APPLE);
    if (in == nullptr || out == nullptr) {
        std::fputs("raster_to_urf: cannot open the streams\n", stderr);
        return 1;
    }
    cups_page_header2_t header{};
    std::vector<unsigned char> line;
    int status = 0;
    while (status == 0 && cupsRasterReadHeader2(in, &header) != 0) {
        // The depth is tested before the header is written, so a page of another depth leaves
        // nothing of itself in the output.
        if (header.cupsBitsPerPixel != 8 || cupsRasterWriteHeader2(out, &header) == 0) {
            std::fputs("raster_to_urf: only 8-bit grey pages\n", stderr);
            status = 1;
            break;
        }
        line.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; y++) {
            if (cupsRasterReadPixels(in, line.data(), header.cupsBytesPerLine) == 0 ||
                cupsRasterWritePixels(out, line.data(), header.cupsBytesPerLine) == 0) {
                std::fputs("raster_to_urf: a page stops short\n", stderr);
                status = 1;
                break;
            }
        }
    }
    cupsRasterClose(in);
    cupsRasterClose(out);
    return status;
}
