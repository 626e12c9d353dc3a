// PDF documents (the MIME filter for application/pdf): each page rendered
// by pdf/ onto the job's label at the printer's resolution as 8-bit grey,
// then handed to the raster callbacks like any grey page, which make it
// one bit per dot (a threshold, or error diffusion for photographs) and
// send it through the shared stream module.
//
// The page is fitted to the label unless the job asks print-scaling fill or
// none; a page of the other orientation than the label is turned, unless
// the job asks an orientation-requested of its own. Copies are collated:
// all pages, then all pages again.
#include <algorithm>
#include <cstring>
#include <memory>

#include "jobs/job_callbacks.h"
#include "jobs/job_failure.h"
#include "pdf_render.h"
#include "jobs/job_thread.h"

namespace {

pappl_jreason_t reasonOf(pdfrender::status status) {
    switch (status) {
        case pdfrender::status::needsPassword:
            return PAPPL_JREASON_DOCUMENT_PASSWORD_ERROR;
        case pdfrender::status::printingNotAllowed:
            return PAPPL_JREASON_DOCUMENT_PERMISSION_ERROR;
        case pdfrender::status::notPdf:
        case pdfrender::status::noPages:
        case pdfrender::status::emptyPage:
            return PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
        case pdfrender::status::documentTooLarge:
        case pdfrender::status::tooManyPages:
        case pdfrender::status::pageTooLarge:
        case pdfrender::status::badLabel:
        case pdfrender::status::noSuchPage:
            return PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
        case pdfrender::status::unreadableFile:
        case pdfrender::status::renderFailed:
        case pdfrender::status::ok:
            break;
    }
    return PAPPL_JREASON_ABORTED_BY_SYSTEM;
}

pdfrender::scaling scalingOf(pappl_scaling_t scaling) {
    switch (scaling) {
        case PAPPL_SCALING_FILL:
            return pdfrender::scaling::fill;
        case PAPPL_SCALING_NONE:
            return pdfrender::scaling::none;
        default:
            return pdfrender::scaling::fit;
    }
}

// The turn the job asks for; automatic when it asks none (the printer's
// default orientation is for the images libpappl places, not for pages).
pdfrender::rotation turnOf(pappl_job_t* job, ipp_orient_t orientation) {
    if (papplJobGetAttribute(job, "orientation-requested") == nullptr) {
        return pdfrender::rotation::automatic;
    }
    switch (orientation) {
        case IPP_ORIENT_PORTRAIT:
            return pdfrender::rotation::none;
        case IPP_ORIENT_LANDSCAPE:
            return pdfrender::rotation::ccw90;
        case IPP_ORIENT_REVERSE_LANDSCAPE:
            return pdfrender::rotation::cw90;
        case IPP_ORIENT_REVERSE_PORTRAIT:
            return pdfrender::rotation::halfTurn;
        default:
            return pdfrender::rotation::automatic;
    }
}

// The raster page header of a grey picture of the label.
cups_page_header2_t greyHeader(const cups_page_header2_t& job, uint32_t width, uint32_t height) {
    cups_page_header2_t header = job;
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8;
    header.cupsBytesPerLine = width;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = CUPS_CSPACE_SW;
    header.cupsNumColors = 1;
    return header;
}

// Sends one rendered page through the raster callbacks.
bool sendGreyPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                  const pdfrender::grayImage& image, unsigned page) {
    options->header = greyHeader(options->header, image.width, image.height);
    if (!rasterStartPage(job, options, device, page)) {
        return false;
    }
    for (uint32_t y = 0; y < image.height; y++) {
        if (!rasterWriteLine(job, options, device, y,
                             image.pixels.data() + static_cast<std::size_t>(y) * image.width)) {
            return false;
        }
    }
    return rasterEndPage(job, options, device, page);
}

struct optionsDeleter {
    void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};

}  // namespace

bool printPdfDocument(pappl_job_t* job, pappl_device_t* device, void* /*context*/) {
    if (!jobCameThroughGate(job)) {
        return false;
    }
    const char* path = papplJobGetFilename(job);
    const pdfrender::openResult opened =
        pdfrender::openDocumentFile(path != nullptr ? path : "");
    if (opened.result != pdfrender::status::ok) {
        failJob(job, reasonOf(opened.result), "The PDF document cannot be printed: %s",
                opened.message.c_str());
        return false;
    }
    const int nPages = opened.doc->pageCount();
    const std::unique_ptr<pappl_pr_options_t, optionsDeleter> options(
        papplJobCreatePrintOptions(job, static_cast<unsigned>(nPages), false));
    if (options == nullptr) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "No memory for the job's print options");
        return false;
    }
    const unsigned first = std::max(options->first_page, 1U);
    const unsigned last = std::min(options->last_page == 0 ? static_cast<unsigned>(nPages)
                                                           : options->last_page,
                                   static_cast<unsigned>(nPages));
    const int copies = std::max(options->copies, 1);
    pdfrender::renderRequest request;
    request.dpi = options->header.HWResolution[1];
    request.widthDots = options->header.cupsWidth;
    request.lengthDots = options->header.cupsHeight;
    request.mode = scalingOf(options->print_scaling);
    request.turn = turnOf(job, options->orientation_requested);
    papplJobSetImpressions(job, static_cast<int>(last >= first ? last - first + 1 : 0) * copies);

    if (!rasterStartJob(job, options.get(), device)) {
        return false;
    }
    bool bPrinted = true;
    unsigned sent = 0;
    for (int copy = 0; copy < copies && bPrinted; copy++) {
        for (unsigned page = first; page <= last && bPrinted; page++) {
            if (papplJobIsCanceled(job)) {
                break;
            }
            request.page = static_cast<int>(page);
            const pdfrender::renderResult rendered = pdfrender::renderPage(*opened.doc, request);
            if (rendered.result != pdfrender::status::ok) {
                failJob(job, reasonOf(rendered.result), "Page %u of the PDF document cannot be printed: %s",
                        page, rendered.message.c_str());
                bPrinted = false;
                break;
            }
            bPrinted = sendGreyPage(job, options.get(), device, rendered.image, ++sent);
            if (bPrinted) {
                papplJobSetImpressionsCompleted(job, 1);
            }
        }
    }
    rasterEndJob(job, options.get(), device);
    return bPrinted;
}
