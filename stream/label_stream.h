// The printer stream of a label job, as the CUPS filter and the printer
// application both send it: the job setup before the first label, then for
// every label its bitmap as a compressed graphic download, the format that
// prints it and the format that deletes it again.
//
// A job's caller fills one page bitmap at a time (rows padded to 32 dots and
// the page to 32 rows with the fill byte, 1 = a printed dot), compresses it,
// and sends it through a sink of its own: a descriptor for the filter, the
// printer's device for the application. A page goes out in one piece only
// after it was read and compressed whole, so a page that is rejected, cannot
// be allocated or is cancelled while it is read leaves nothing of itself in
// the stream.
//
// A cancel that stops the sink inside a page leaves the printer clean: a
// setup format begun is completed; a download begun is aborted ("~DN") and
// its graphic deleted; a print format begun after a whole download is
// completed, and the label counts as sent.
//
// "Pause after the job" pauses only after the job's last label, so the
// caller tells each page whether it is the last one. A caller that cannot
// know that before the next page begins holds the compressed page back
// until then (labelJobHoldsPages says when it must).
#ifndef STREAM_LABEL_STREAM_H
#define STREAM_LABEL_STREAM_H

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "page_geometry.h"
#include "settings.h"

// A page buffer: allocated at the first page, grown when a later page needs
// more, reused otherwise, freed with the job.
struct pageBuffer {
    uint8_t* pbData = nullptr;
    std::size_t nCapacity = 0;

    pageBuffer() = default;
    pageBuffer(const pageBuffer&) = delete;
    pageBuffer& operator=(const pageBuffer&) = delete;
    ~pageBuffer();
    [[nodiscard]] bool reserve(std::size_t nBytes);
};

// The formats of one page (and the job setup before the first), written by
// the command sequences into a fixed buffer of the job's.
struct formatBuffer {
    std::array<char, 4096> btData{};
    std::FILE* file = nullptr;

    formatBuffer() = default;
    formatBuffer(const formatBuffer&) = delete;
    formatBuffer& operator=(const formatBuffer&) = delete;
    ~formatBuffer();
    [[nodiscard]] bool open();
    std::size_t position();  // bytes written so far
};

// Where a composed page's pieces lie. It goes out as the formats
// [0, nHeaderEnd), then the nDataLen characters of compressed data, then the
// formats [nHeaderEnd, nEnd).
struct pageLayout {
    std::size_t nHeaderStart;  // end of the job setup (0 without it): the download command
    std::size_t nHeaderEnd;    // end of the download command: the compressed data follows
    std::size_t nEnd;          // end of the print and delete formats
    std::size_t nDataLen;      // characters of compressed data
};

// One job's stream state; the caller owns it for the job's length.
struct labelJob {
    settings_ settings{};
    int32_t copies = 1;     // prints of every label
    uint8_t btFill = 0;     // the bitmap's padding: 0xFF when printing inverse
    bool bSetupSent = false;
    // The stream to the printer before this job may have ended inside a
    // graphic download: the job setup begins by ending it ("~DN", which
    // does nothing when no download is open). Set after startLabelJob.
    bool bEndDownloadFirst = false;
    int pagesSent = 0;      // labels whose download and print format went out whole
    pageBuffer bitmap;
    pageBuffer compressed;
    formatBuffer formats;
    // The current page.
    pageGeometry geometry{};
    uint32_t cupsWidth = 0;   // label width in dots
    uint32_t cupsHeight = 0;  // label length in dots
    uint32_t nDataLen = 0;    // compressed characters, once compressed
    bool bCompressed = false;
};

// Prepares `job` for a job with `settings`, each label printed `copies`
// times (1 when less). False when its buffers cannot be had.
[[nodiscard]] bool startLabelJob(labelJob* job, const settings_& settings, int32_t copies);

// Whether pages must be held back until it is known whether another follows
// (the pause after the job goes into the last label's format only).
bool labelJobHoldsPages(const labelJob& job);

enum class pageStart {
    ok,
    noBitmap,      // the bitmap could not be allocated
    noCompressed,  // the compressed buffer could not be allocated
};

// Begins a page of `cupsWidth` x `cupsHeight` dots whose geometry was
// checked (computePageGeometry): both buffers at its size, the bitmap filled
// with the fill byte. Any page held before must have been sent.
[[nodiscard]] pageStart startPage(labelJob* job, uint32_t cupsWidth, uint32_t cupsHeight,
                                  const pageGeometry& geometry);

// Row `y` (below geometry.lHeight) of the current page's bitmap,
// geometry.lWidth bytes.
uint8_t* pageRow(labelJob* job, uint32_t y);

// Compresses the current page's bitmap. False when the encoder failed; the
// page must then not be sent.
[[nodiscard]] bool compressPage(labelJob* job);

// Where the stream goes. `write` writes the pieces in order, as much as it
// can, and says how far it got: all of them, or stopped by a cancel or a
// failure. With `bEnding` it is the ending of a cancelled job (the rest of a
// format, or the abort of a download), which must be written although the
// job is cancelled, within a bounded time.
enum class sinkEnd { done, cancelled, failed };
struct sinkResult {
    sinkEnd end;
    std::size_t nWritten;  // bytes the printer's side took
    int error;             // errno when failed
};
struct streamSink {
    void* context;
    sinkResult (*write)(void* context, iovec* pieces, int nPieces, bool bEnding);
};

enum class pageSent {
    sent,       // the page went out whole
    cancelled,  // a cancel stopped it; the printer was left clean
    failed,     // the sink failed (errno in error)
    noRoom,     // the formats did not fit their buffer (cannot happen for checked pages)
};
struct pageSendResult {
    pageSent end;
    bool bPrinted;        // a cancelled page whose print format was completed
    bool bEndingFailed;   // a cancelled page whose ending could not be written whole: the
                          // printer may hold a partial download or format
    int error;
    bool bInsideDownload;  // failed, or cancelled without its whole ending, inside the
                           // download: the printer may still take bytes as graphic data
};

// Sends the compressed current page: the job setup before the first page,
// the download, the print format (`bLastLabel`: the job's last label) and
// the delete format. A page whose write a cancel stopped is ended cleanly
// (see above). pagesSent counts every label sent whole or printed.
pageSendResult sendPage(labelJob* job, const streamSink& sink, bool bLastLabel);

// The bytes that end a page whose write stopped after `nWritten` of its
// bytes had gone out: the rest of a setup format begun, the abort and delete
// of a download begun, or the rest of a print format after a whole download.
// `bPrinted` says whether the page's label then prints. The bytes lie in the
// job's format buffer and stay valid until the next page is composed.
struct pageEnding {
    const char* pbData;
    std::size_t nBytes;
    bool bPrinted;
};
pageEnding endStoppedPage(labelJob* job, const pageLayout& layout, std::size_t nWritten);

// Composes the current page's formats into the job's format buffer; false
// when they do not fit. Exposed for the tests of endStoppedPage.
[[nodiscard]] bool composePage(labelJob* job, bool bLastLabel, pageLayout* layout);

#endif  // STREAM_LABEL_STREAM_H
