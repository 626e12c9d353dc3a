// Raster pages (PWG raster and URF, and the images libpappl renders) into
// the shared stream module: each page a label of the page's size, read
// whole into the label bitmap, then compressed and sent.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "jobs/job_callbacks.h"
#include "jobs/device_writer.h"
#include "halftone.h"
#include "jobs/job_failure.h"
#include "jobs/job_options.h"
#include "label_stream.h"
#include "page_geometry.h"
#include "jobs/job_thread.h"

namespace {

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
    std::vector<uint8_t> greyRow;  // a device-black line turned to grey
    // The job's own page header at the job's start, byte for byte.
    std::array<unsigned char, sizeof(cups_page_header2_t)> jobHeader{};
    bool bPwgRaster = false;
    int32_t dpi = 0;
    // The current page.
    bool bPageOpen = false;
    lineKind kind = lineKind::oneBit;
    uint32_t width = 0;
    uint32_t height = 0;
    std::size_t nLineBytes = 0;  // bytes of a 1-bit raster line taken
};

std::array<unsigned char, sizeof(cups_page_header2_t)> headerBytes(const cups_page_header2_t& header) {
    std::array<unsigned char, sizeof(cups_page_header2_t)> bytes{};
    std::memcpy(bytes.data(), &header, sizeof(header));
    return bytes;
}

rasterJob* jobState(pappl_job_t* job) {
    return static_cast<rasterJob*>(papplJobGetData(job));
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
    if (state->bPwgRaster && headerBytes(header) == state->jobHeader) {
        // libpappl 1.3.1 hands the lines of a 1-bit PWG raster page on as
        // they are, under the job's own page header (8 bits per dot, the
        // job's media size) instead of the page's; 8-bit pages come with
        // their own header. So a page under the job's header is a 1-bit
        // page of the job's label size, a set bit printed.
        state->kind = lineKind::oneBit;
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
    const pageCheck check =
        state->width == 0 || state->height == 0
            ? pageCheck::tooLarge
            : computePageGeometry(state->width, state->height,
                                  static_cast<uint32_t>(rasterLineBytes(state->width)), 1, &geometry);
    if (check != pageCheck::ok) {
        failJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                "Page %u cannot be printed: %u x %u dots; a label is 1 to %u dots wide and long",
                page, state->width, state->height, kMaxPageDots);
        return false;
    }
    if (startPage(&state->stream, state->width, state->height, geometry) != pageStart::ok) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                "Page %u cannot be printed: no memory for its %u x %u dots", page, state->width,
                state->height);
        return false;
    }
    if (state->kind == lineKind::grey || state->kind == lineKind::greyInk) {
        bool bReady = startTone(&state->tone, state->method, state->width);
        if (bReady && state->kind == lineKind::greyInk) {
            try {
                state->greyRow.resize(state->width);
            } catch (const std::bad_alloc&) {
                bReady = false;
            }
        }
        if (!bReady) {
            failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                    "Page %u cannot be printed: no memory for its grey conversion", page);
            return false;
        }
    }
    return true;
}

// Clears the bits past `width` dots in a row's last raster byte.
void clearTail(uint8_t* row, uint32_t width) {
    if ((width & 7U) != 0) {
        row[width >> 3] = static_cast<uint8_t>(row[width >> 3] & (0xFFU << (8 - (width & 7U))));
    }
}

}  // namespace

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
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
    const labelOptions label = jobLabelOptions(job, options);
    state->dpi = label.dpi;
    if (!startLabelJob(&state->stream, labelSettings(label), 1)) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "No memory to start the job");
        return false;
    }
    startDeviceWriter(&state->device, job, device);
    state->sink = chunkedSink(&state->device.writer);
    const bool bPhoto = options->print_content_optimize == PAPPL_CONTENT_PHOTO &&
                        options->print_color_mode != PAPPL_COLOR_MODE_BI_LEVEL;
    state->method = bPhoto ? toneMethod::diffusion : toneMethod::threshold;
    state->jobHeader = headerBytes(options->header);
    const char* format = papplJobGetFormat(job);
    state->bPwgRaster = format != nullptr && std::strcmp(format, "image/pwg-raster") == 0;
    papplJobSetData(job, state.release());
    return true;
}

bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/,
                     unsigned page) {
    rasterJob* state = jobState(job);
    if (state == nullptr) {
        return false;
    }
    state->bPageOpen = false;
    const cups_page_header2_t& header = options->header;
    if (!choosePageLines(job, state, header, page) || !checkResolution(job, *state, header, page) ||
        !startLabelPage(job, state, page)) {
        return false;
    }
    state->bPageOpen = true;
    return true;
}

bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
                     unsigned y, const unsigned char* line) {
    rasterJob* state = jobState(job);
    if (state == nullptr || !state->bPageOpen) {
        return false;
    }
    if (y >= state->height) {
        return true;
    }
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
            for (uint32_t x = 0; x < state->width; x++) {
                state->greyRow[x] = static_cast<uint8_t>(255 - line[x]);
            }
            toneRow(&state->tone, state->greyRow.data(), row);
            break;
    }
    return true;
}

bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
                   unsigned page) {
    rasterJob* state = jobState(job);
    if (state == nullptr || !state->bPageOpen) {
        return false;
    }
    state->bPageOpen = false;
    if (papplJobIsCanceled(job)) {
        // Read while the job was cancelled: nothing of it has gone out.
        return true;
    }
    if (!compressPage(&state->stream)) {
        failJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                "Page %u cannot be printed: its graphic cannot be encoded", page);
        return false;
    }
    const pageSendResult sent = sendPage(&state->stream, state->sink, true);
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
                    page, std::strerror(sent.error));
            return false;
        case pageSent::noRoom:
            break;
    }
    failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
            "Page %u cannot be printed: its formats do not fit their buffer", page);
    return false;
}

bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
    std::unique_ptr<rasterJob> state(jobState(job));
    papplJobSetData(job, nullptr);
    papplDeviceFlush(device);
    if (state != nullptr) {
        keepSentCopy(&state->device);
    }
    return true;
}
