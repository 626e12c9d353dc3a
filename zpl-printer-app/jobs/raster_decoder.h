// Raster documents decoded ahead of libcups. libcups 2.4's reader hands
// compressed raster on a pixel at a time (a one-byte copy for every dot of
// a run of 8-bit grey), which made reading the lines most of a raster job's
// time. The decoder here reads PWG raster ("RaS2") and Apple raster
// (image/urf) from the connection in large reads, expands each line's runs
// whole (memset for a run) and gives libcups the same pages uncompressed
// ("RaS3", the page headers as libcups reads them), which libcups then
// hands on a line at a time by a single copy. Any other stream goes
// through as it came.
//
// The decoded stream ends where a line's data ends, so a page cut short
// gives the lines that arrived, as before. A page whose line is over
// kMaxDecodedLineBytes, or whose header libcups would refuse, ends the
// stream after its header.
#ifndef ZPL_PRINTER_APP_RASTER_DECODER_H
#define ZPL_PRINTER_APP_RASTER_DECODER_H

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The longest line decoded: 16 MiB, far over any label's (a 64 bit per dot
// line of the widest label is under 0.3 MiB).
inline constexpr uint32_t kMaxDecodedLineBytes = 16U << 20U;

// Bytes asked of the source at a time.
inline constexpr std::size_t kRasterReadBytes = std::size_t{64} * 1024;

enum class rasterStage { sync, pageHeader, lines, passThrough, ended };

struct rasterDecoder {
    cups_raster_iocb_t read = nullptr;
    void* source = nullptr;
    // Bytes read from the source and not yet taken.
    std::vector<unsigned char> input;
    std::size_t inputPos = 0;
    std::size_t inputEnd = 0;
    bool bSourceEnded = false;
    // Bytes decoded and not yet handed on: a header, or one line given
    // `repeats` more times.
    std::vector<unsigned char> output;
    std::size_t outputPos = 0;
    uint32_t repeats = 0;
    rasterStage stage = rasterStage::sync;
    bool bApple = false;
    bool bBigEndian = true;       // PWG raster's header byte order
    unsigned char appleFile[8]{};  // "AST\0" and the page count, after "UNIR"
    // The page being decoded.
    uint32_t linesLeft = 0;
    uint32_t lineBytes = 0;
    uint32_t unit = 1;  // bytes of a run's pixel
    unsigned char white = 0;
};

// Starts `decoder` on the raster read by `read` from `source`.
void startRasterDecoder(rasterDecoder* decoder, cups_raster_iocb_t read, void* source);

// A cups_raster_iocb_t over a started rasterDecoder: up to `bytes` bytes of
// the uncompressed stream; 0 at its end.
ssize_t readDecodedRaster(void* decoder, unsigned char* buffer, std::size_t bytes);

#endif  // ZPL_PRINTER_APP_RASTER_DECODER_H
