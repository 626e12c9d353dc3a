/*
 * Keeps the per-job buffers and state from which label pages are streamed: a bitmap, its
 * compressed form and a small memory stream holding the printer commands around it. A job is
 * started once; each page then goes through startPage, row writes through pageRow, compressPage
 * and sendPage. sendPage has composePage write the commands and note their offsets, hands the sink
 * three pieces, and after a cancel asks endStoppedPage which bytes must still follow. bCompressed
 * ties the steps together: only a successful compressPage sets it, and starting or writing out a
 * page clears it.
 */
#include "label_stream.h"

#include <GRFDataCompress.h>

#include <cstdlib>
#include <cstring>

#include "commands.h"

pageBuffer::~pageBuffer() {
    std::free(pbData);
}

bool pageBuffer::reserve(std::size_t nBytes) {
    if (pbData != nullptr && nBytes <= nCapacity) {
        return true;
    }
    // Freeing before allocating means the old contents are not kept, and a failed malloc leaves a
    // null pointer with capacity 0, so a later call tries afresh.
    std::free(pbData);
    nCapacity = 0;
    pbData = static_cast<uint8_t*>(std::malloc(nBytes));
    if (pbData == nullptr) {
        return false;
    }
    nCapacity = nBytes;
    return true;
}

formatBuffer::~formatBuffer() {
    if (file != nullptr) {
        std::fclose(file);
    }
}

bool formatBuffer::open() {
    if (file == nullptr) {
        file = fmemopen(btData.data(), btData.size(), "w");
    }
    return file != nullptr;
}

std::size_t formatBuffer::position() {
    // The sink is given btData directly, so bytes still held by stdio must reach it before an
    // offset into it is used.
    std::fflush(file);
    const long at = std::ftell(file);
    return at < 0 ? 0 : static_cast<std::size_t>(at);
}

bool startLabelJob(labelJob* job, const settings_& settings, int32_t copies) {
    job->settings = settings;
    job->copies = copies < 1 ? 1 : copies;
    job->btFill = settings.inverse != 0 ? 0xFF : 0x00;
    job->bSetupSent = false;
    job->bEndDownloadFirst = false;
    job->pagesSent = 0;
    job->bCompressed = false;
    return job->formats.open();
}

bool labelJobHoldsPages(const labelJob& job) {
    return job.settings.pause == 1;
}

pageStart startPage(labelJob* job, uint32_t cupsWidth, uint32_t cupsHeight,
                    const pageGeometry& geometry) {
    // Cleared before the allocations, so a start that fails cannot leave the previous page
    // sendable.
    job->bCompressed = false;
    job->nDataLen = 0;
    if (!job->bitmap.reserve(geometry.nBytesOfBmpBuffer)) {
        return pageStart::noBitmap;
    }
    if (!job->compressed.reserve(geometry.nCompressBound)) {
        return pageStart::noCompressed;
    }
    job->geometry = geometry;
    job->cupsWidth = cupsWidth;
    job->cupsHeight = cupsHeight;
    // The buffer is reused between pages, so all of it is refilled; otherwise rows or padding the
    // caller leaves unwritten would show the previous page.
    std::memset(job->bitmap.pbData, job->btFill, geometry.nBytesOfBmpBuffer);
    return pageStart::ok;
}

uint8_t* pageRow(labelJob* job, uint32_t y) {
    return job->bitmap.pbData + static_cast<std::size_t>(y) * job->geometry.lWidth;
}

bool compressPage(labelJob* job) {
    uint32_t DestDataLen = 0;
    const int32_t result = GRFDataCompress(job->bitmap.pbData, job->geometry.nBytesOfBmpBuffer,
                                           job->geometry.lWidth, job->compressed.pbData,
                                           &DestDataLen);
    job->bCompressed = result == 0 && DestDataLen <= job->geometry.nCompressBound;
    job->nDataLen = job->bCompressed ? DestDataLen : 0;
    return job->bCompressed;
}

bool composePage(labelJob* job, bool bLastLabel, pageLayout* layout) {
    std::FILE* out = job->formats.file;
    // Rewinding also clears the stream's error flag, so a page that overflowed the buffer does not
    // make the next one fail at the ferror check below.
    std::rewind(out);
    if (!job->bSetupSent) {
        if (job->bEndDownloadFirst) {
            outputCommand(btAbortDownload, out);
        }
        jobSetup(job->settings, out);
    }
    const pageGeometry& geometry = job->geometry;
    layout->nHeaderStart = job->formats.position();
    // The geometry check keeps every one of these within 32 signed bits.
    outputFormatted(out, btDownloadGraphic, static_cast<int32_t>(geometry.nBytesOfBmpBuffer),
                    static_cast<int32_t>(geometry.lWidth));
    layout->nHeaderEnd = job->formats.position();
    endPage(job->settings, static_cast<int32_t>(job->cupsWidth),
            static_cast<int32_t>(job->cupsHeight), static_cast<int32_t>(geometry.lWidth),
            static_cast<int32_t>(geometry.lHeight), out, labelPrint{job->copies, bLastLabel});
    layout->nEnd = job->formats.position();
    layout->nDataLen = job->nDataLen;
    return std::ferror(out) == 0;
}

pageEnding endStoppedPage(labelJob* job, const pageLayout& layout, std::size_t nWritten) {
    const char* pbFormats = job->formats.btData.data();
    if (nWritten == 0) {
        return {pbFormats, 0, false};
    }
    if (nWritten <= layout.nHeaderStart) {
        // Inside the job setup, or right after it: the setup is completed,
        // nothing of the page went out.
        return {pbFormats + nWritten, layout.nHeaderStart - nWritten, false};
    }
    if (nWritten < layout.nHeaderEnd + layout.nDataLen) {
        // Inside the download: abort it and delete what the printer stored.
        std::FILE* out = job->formats.file;
        // The abort is written behind the page's own formats, leaving their bytes intact. It has
        // to come before the delete format, which an open download would take as graphic data.
        std::fseek(out, static_cast<long>(layout.nEnd), SEEK_SET);
        outputCommand(btAbortDownload, out);
        outputCommand(btStartFormat, out);
        outputCommand(btDelete, out);
        outputCommand(btFieldSeparate, out);
        outputCommand(btEndFormat, out);
        const std::size_t nAbortEnd = job->formats.position();
        if (std::ferror(out) != 0 || nAbortEnd <= layout.nEnd) {
            return {pbFormats + layout.nEnd, 0, false};
        }
        return {pbFormats + layout.nEnd, nAbortEnd - layout.nEnd, false};
    }
    // The whole download went out: the print and delete formats are
    // completed, and the label prints.
    const std::size_t nFrom = nWritten - layout.nDataLen;  // into the formats after the data
    // With nHeaderStart 100, nHeaderEnd 140, nDataLen 1000 and nEnd 300, a stop after 1150 bytes
    // gives nFrom 150, so the last 150 bytes are returned. After all 1300 bytes nFrom equals nEnd:
    // nothing is left to send, yet the label prints.
    const std::size_t nTo = layout.nEnd;
    return {pbFormats + nFrom, nFrom < nTo ? nTo - nFrom : 0, true};
}

pageSendResult sendPage(labelJob* job, const streamSink& sink, bool bLastLabel) {
    pageSendResult result{pageSent::sent, false, false, 0, false};
    pageLayout layout{};
    if (!job->bCompressed || !composePage(job, bLastLabel, &layout)) {
        result.end = pageSent::noRoom;
        return result;
    }
    std::array<iovec, 3> pieces{{
        {job->formats.btData.data(), layout.nHeaderEnd},
        {job->compressed.pbData, layout.nDataLen},
        {job->formats.btData.data() + layout.nHeaderEnd, layout.nEnd - layout.nHeaderEnd},
    }};
    const sinkResult written =
        sink.write(sink.context, pieces.data(), static_cast<int>(pieces.size()), false);
    // The page is used up whatever the sink reports; sending it again ends in noRoom until a page
    // is compressed anew.
    job->bCompressed = false;
    switch (written.end) {
        case sinkEnd::done:
            job->bSetupSent = true;
            job->pagesSent++;
            return result;
        case sinkEnd::failed:
            result.end = pageSent::failed;
            result.error = written.error;
            // Both bounds are strict: with a header from 100 to 140 and 1000 data characters, 101
            // to 1139 bytes count as inside. At 100 the download command has not begun, and at
            // 1140 all its data is out.
            result.bInsideDownload = written.nWritten > layout.nHeaderStart &&
                                     written.nWritten < layout.nHeaderEnd + layout.nDataLen;
            return result;
        case sinkEnd::cancelled:
            break;
    }
    result.end = pageSent::cancelled;
    const pageEnding ending = endStoppedPage(job, layout, written.nWritten);
    if (ending.nBytes > 0) {
        iovec piece{const_cast<char*>(ending.pbData), ending.nBytes};
        const sinkResult ended = sink.write(sink.context, &piece, 1, true);
        result.bEndingFailed = ended.end != sinkEnd::done;
        result.bInsideDownload = result.bEndingFailed && written.nWritten > layout.nHeaderStart &&
                                 written.nWritten < layout.nHeaderEnd + layout.nDataLen;
    }
    // When no ending bytes were needed bEndingFailed is still false, so a page taken whole before
    // the cancel counts as printed.
    result.bPrinted = ending.bPrinted && !result.bEndingFailed;
    if (result.bPrinted) {
        job->pagesSent++;
    }
    return result;
}
