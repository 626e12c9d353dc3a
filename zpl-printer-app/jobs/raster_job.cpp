// Raster pages (PWG raster and URF, and the images libpappl renders) into
// the shared stream module: each page a label of the page's size, read
// whole into the label bitmap, then compressed and sent.
//
// A raster document's copies are the printer's: each label printed that
// many times (libpappl itself repeats only the documents it renders). A
// page whose lines stop before its end prints what arrived, and the job
// ends with the reason, as the filter does.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "jobs/device_writer.h"
#include "jobs/job_callbacks.h"
#include "jobs/printer_ready.h"
#include "halftone.h"
#include "jobs/job_failure.h"
#include "jobs/job_options.h"
#include "label_stream.h"
#include "page_geometry.h"
#include "jobs/job_thread.h"

namespace {

// The largest print quantity the label format takes.
constexpr int32_t kMaxCopies = 99999999;

enum class lineKind {
    oneBit,          // 1 bit per dot, a set bit printed
    oneBitInverted,  // 1 bit per dot, a set bit white
    grey,            // 8 bits, 0 black
    greyInk,         // 8 bits, 255 black (device black)
};

struct rasterJob {
    labelJob stream;
    deviceWriter device;
    streamSink sink{};
    toneMethod method = toneMethod::threshold;
    toneConverter tone;
    // The job's own page header at the job's start, byte for byte.
    std::array<unsigned char, sizeof(cups_page_header2_t)> jobHeader{};
    bool bPwgRaster = false;
    int32_t dpi = 0;
    // The current page.
    bool bPageOpen = false;
    uint32_t nLines = 0;     // lines that arrived
    bool bJobHeader = false;  // a 1-bit page under the job's header (see choosePageLines)
    lineKind kind = lineKind::oneBit;
    uint32_t width = 0;
    uint32_t height = 0;
    std::size_t nLineBytes = 0;  // bytes of a 1-bit raster line taken
    bool bInsideDownload = false;  // a page's write stopped inside its download
};

std::array<unsigned char, sizeof(cups_page_header2_t)> headerBytes(const cups_page_header2_t& header) {
    std::array<unsigned char, sizeof(cups_page_header2_t)> bytes{};
    std::memcpy(bytes.data(), &header, sizeof(header));
    return bytes;
}

rasterJob* jobState(pappl_job_t* job) {
    return static_cast<rasterJob*>(papplJobGetData(job));
}

// Raster documents, whose copies the driver makes.
bool isRasterDocument(const char* format) {
    return format != nullptr &&
           (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

bool oneMeansWhite(cups_cspace_t space) {
    return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
}

bool greyColourSpace(cups_cspace_t space) {
    return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW || space == CUPS_CSPACE_K;
}

// How the page's lines come, or false (after failing the job) for a page
// the printer cannot take.
bool choosePageLines(pappl_job_t* job, rasterJob* state, const cups_page_header2_t& header,
                     unsigned page) {
    state->width = header.cupsWidth;
    state->height = header.cupsHeight;
    state->bJobHeader = false;
    if (state->bPwgRaster && headerBytes(header) == state->jobHeader) {
        // libpappl 1.3.1 hands the lines of a 1-bit PWG raster page on as
        // they are, under the job's own page header (8 bits per dot, the
        // job's media size) instead of the page's; 8-bit pages come with
        // their own header. So a page under the job's header is a 1-bit
        // page of the job's label size, a set bit printed.
        state->kind = lineKind::oneBit;
        state->bJobHeader = true;
        state->nLineBytes = std::min<std::size_t>(rasterLineBytes(header.cupsWidth),
                                                  header.cupsBytesPerLine);
        return true;
    }
    const bool bOneColour = header.cupsColorOrder == CUPS_ORDER_CHUNKED &&
                            header.cupsBitsPerColor == header.cupsBitsPerPixel &&
                            greyColourSpace(header.cupsColorSpace);
    if (bOneColour && header.cupsBitsPerPixel == 1 &&
        header.cupsBytesPerLine >= rasterLineBytes(header.cupsWidth)) {
        state->kind = oneMeansWhite(header.cupsColorSpace) ? lineKind::oneBitInverted : lineKind::oneBit;
        state->nLineBytes = rasterLineBytes(header.cupsWidth);
        return true;
    }
    if (bOneColour && header.cupsBitsPerPixel == 8 && header.cupsBytesPerLine >= header.cupsWidth) {
        state->kind = oneMeansWhite(header.cupsColorSpace) ? lineKind::grey : lineKind::greyInk;
        return true;
    }
    failJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
            "Page %u cannot be printed: %u bits per pixel in colour space %u (%u bytes per line "
            "for %u dots); the printer takes grey or black and white pages",
            page, header.cupsBitsPerPixel, static_cast<unsigned>(header.cupsColorSpace),
            header.cupsBytesPerLine, header.cupsWidth);
    return false;
}

bool checkResolution(pappl_job_t* job, const rasterJob& state, const cups_page_header2_t& header,
                     unsigned page) {
    if (static_cast<int64_t>(header.HWResolution[0]) == state.dpi &&
        static_cast<int64_t>(header.HWResolution[1]) == state.dpi) {
        return true;
    }
    failJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
            "Page %u cannot be printed: it is %u x %u dpi, the printer prints at %d dpi", page,
            header.HWResolution[0], header.HWResolution[1], state.dpi);
    return false;
}

bool startLabelPage(pappl_job_t* job, rasterJob* state, unsigned page) {
    pageGeometry geometry{};
    const pageCheck check = computePageGeometry(
        state->width, state->height, static_cast<uint32_t>(rasterLineBytes(state->width)), 1, &geometry);
    if (check != pageCheck::ok) {
        failJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                "Page %u cannot be printed: %u x %u dots; a label is 1 to %u dots wide and long",
                page, state->width, state->height, zplmedia::kMaxLabelDots);
        return false;
    }
    if (startPage(&state->stream, state->width, state->height, geometry) != pageStart::ok) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                "Page %u cannot be printed: no memory for its %u x %u dots", page, state->width,
                state->height);
        return false;
    }
    if ((state->kind == lineKind::grey || state->kind == lineKind::greyInk) &&
        !startTone(&state->tone, state->method, state->width)) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                "Page %u cannot be printed: no memory for its grey conversion", page);
        return false;
    }
    return true;
}

// Sends the page read; false (after failing the job) when it cannot go.
bool sendLabelPage(pappl_job_t* job, rasterJob* state, unsigned page) {
    if (!compressPage(&state->stream)) {
        failJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                "Page %u cannot be printed: its graphic cannot be encoded", page);
        return false;
    }
    const pageSendResult sent = sendPage(&state->stream, state->sink, true);
    state->bInsideDownload = state->bInsideDownload || sent.bInsideDownload;
    if (sent.end == pageSent::sent || sent.bPrinted) {
        noteLabelSent(&state->device);
    }
    switch (sent.end) {
        case pageSent::sent:
            return true;
        case pageSent::cancelled:
            if (sent.bEndingFailed) {
                papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                            "The printer did not take the end of the cancelled label; it may hold "
                            "part of a graphic download or format");
            }
            return true;
        case pageSent::failed:
            failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "Cannot send page %u to the printer: %s",
                    page, writeFailure(state->device, sent.error).c_str());
            return false;
        case pageSent::noRoom:
            break;
    }
    failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
            "Page %u cannot be printed: its formats do not fit their buffer", page);
    return false;
}

// Clears the bits past `width` dots in a row's last raster byte.
void clearTail(uint8_t* row, uint32_t width) {
    if ((width & 7U) != 0) {
        row[width >> 3] = static_cast<uint8_t>(row[width >> 3] & (0xFFU << (8 - (width & 7U))));
    }
}

}  // namespace

namespace {

bool startRasterJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    if (!jobCameThroughGate(job)) {
        return false;
    }
    // A state left by an earlier start.
    std::unique_ptr<rasterJob> earlier(jobState(job));
    papplJobSetData(job, nullptr);
    earlier.reset();
    std::unique_ptr<rasterJob> state(new (std::nothrow) rasterJob);
    if (state == nullptr) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "No memory to start the job");
        return false;
    }
    if (const std::string refused = refusedJobAttribute(job); !refused.empty()) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                "The job's %s is outside what the printer takes or of the wrong type", refused.c_str());
        return false;
    }
    const labelOptions label = jobLabelOptions(job, options);
    state->dpi = label.dpi;
    const char* format = papplJobGetFormat(job);
    const int32_t copies = isRasterDocument(format) ? std::clamp(options->copies, 1, kMaxCopies) : 1;
    if (!startLabelJob(&state->stream, labelSettings(label), copies)) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "No memory to start the job");
        return false;
    }
    startDeviceWriter(&state->device, job, device);
    waitForReadyPrinter(&state->device);
    state->stream.bEndDownloadFirst = state->device.bEndDownloadFirst;
    state->sink = chunkedSink(&state->device.writer);
    const bool bPhoto = options->print_content_optimize == PAPPL_CONTENT_PHOTO &&
                        options->print_color_mode != PAPPL_COLOR_MODE_BI_LEVEL;
    state->method = bPhoto ? toneMethod::diffusion : toneMethod::threshold;
    state->jobHeader = headerBytes(options->header);
    state->bPwgRaster = format != nullptr && std::strcmp(format, "image/pwg-raster") == 0;
    papplJobSetData(job, state.release());
    return true;
}

// libpappl ends a job whose callback refused (and calls no more of them).
bool endsJobWhenRefused(pappl_job_t* job, bool bDone) {
    if (!bDone) {
        noteJobEnding(job);
    }
    return bDone;
}

}  // namespace

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    return endsJobWhenRefused(job, startRasterJob(job, options, device));
}

void rasterSetLabelCopies(pappl_job_t* job, int copies) {
    rasterJob* state = jobState(job);
    if (state != nullptr) {
        state->stream.copies = std::max(copies, 1);
    }
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/,
                     unsigned page) {
    rasterJob* state = jobState(job);
    if (state == nullptr) {
        return endsJobWhenRefused(job, false);
    }
    state->bPageOpen = false;
    const cups_page_header2_t& header = options->header;
    if (!choosePageLines(job, state, header, page) || !checkResolution(job, *state, header, page) ||
        !startLabelPage(job, state, page)) {
        return endsJobWhenRefused(job, false);
    }
    state->bPageOpen = true;
    state->nLines = 0;
    return true;
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
                     unsigned y, const unsigned char* line) {
    rasterJob* state = jobState(job);
    if (state == nullptr || !state->bPageOpen) {
        return endsJobWhenRefused(job, false);
    }
    if (y >= state->height) {
        return true;
    }
    state->nLines = std::max(state->nLines, y + 1);
    uint8_t* row = pageRow(&state->stream, y);
    switch (state->kind) {
        case lineKind::oneBit:
            std::memcpy(row, line, state->nLineBytes);
            clearTail(row, state->width);
            break;
        case lineKind::oneBitInverted:
            for (std::size_t i = 0; i < state->nLineBytes; i++) {
                row[i] = static_cast<uint8_t>(~line[i]);
            }
            clearTail(row, state->width);
            break;
        case lineKind::grey:
            toneRow(&state->tone, line, row);
            break;
        case lineKind::greyInk:
            toneInkRow(&state->tone, line, row);
            break;
    }
    return true;
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
                   unsigned page) {
    rasterJob* state = jobState(job);
    if (state == nullptr || !state->bPageOpen) {
        return endsJobWhenRefused(job, false);
    }
    state->bPageOpen = false;
    if (papplJobIsCanceled(job)) {
        // Read while the job was cancelled: nothing of it has gone out.
        return true;
    }
    if (!sendLabelPage(job, state, page)) {
        return endsJobWhenRefused(job, false);
    }
    if (state->nLines < state->height) {
        // libpappl ends a page whose data stops and goes on as if it were
        // whole; the lines missing are white.
        if (state->bJobHeader) {
            failJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                    "Page %u is cut short: its data ends after %u of the label's %u lines, or it is "
                    "a 1-bit page shorter than the job's label (1-bit pages print only at the "
                    "job's label size); the lines that arrived were printed",
                    page, state->nLines, state->height);
            return endsJobWhenRefused(job, false);
        }
        failJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                "Page %u is cut short: its data ends after %u of its %u lines; the lines that "
                "arrived were printed",
                page, state->nLines, state->height);
        return endsJobWhenRefused(job, false);
    }
    return true;
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
    const jobEnding ending(job);  // libpappl ends the job after this
    std::unique_ptr<rasterJob> state(jobState(job));
    papplJobSetData(job, nullptr);
    papplDeviceFlush(device);
    if (state != nullptr) {
        return finishDeviceWriter(&state->device, state->bInsideDownload);
    }
    return true;
}
