// PDF documents (the MIME filter for application/pdf): poppler never runs
// in the server. The PDF renderer program (pdf/render_program.h), started
// for the job under limits, renders each page onto the job's label at the
// printer's resolution and makes it one bit per dot (a threshold, or error
// diffusion for photographs); its rows are handed to the raster callbacks
// as a 1-bit page and sent through the shared stream module. A crash, a
// hang or a memory bomb in it ends this job with the reason, and nothing
// else; a cancel kills it at once.
//
// The page is fitted to the label unless the job asks print-scaling fill or
// none; a page of the other orientation than the label is turned, unless
// the job asks an orientation-requested of its own. A job of one page is
// rendered once however many copies it asks for: the printer prints the
// label that many times. Copies of more pages are collated: all pages,
// then all pages again.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "jobs/job_callbacks.h"
#include "jobs/job_failure.h"
#include "jobs/job_thread.h"
#include "render_client.h"
#include "server/printers.h"
#include "server/system.h"

namespace {

// Renderers of one job at most: pages rendered side by side.
constexpr unsigned kMaxRenderers = 4;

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
        case pdfrender::status::renderFailed:
            return PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
        case pdfrender::status::unreadableFile:
        case pdfrender::status::stopped:
        case pdfrender::status::ok:
            break;
    }
    return PAPPL_JREASON_ABORTED_BY_SYSTEM;
}

pappl_jreason_t reasonOf(const pdfrender::clientFailure& failure) {
    switch (failure.kind) {
        case pdfrender::failureKind::document:
            return reasonOf(failure.result);
        case pdfrender::failureKind::renderer:
            // What made it crash, hang or grow is most likely the document.
            return PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
        case pdfrender::failureKind::system:
        case pdfrender::failureKind::none:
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

// The raster page header of a 1-bit page of the label, a set bit printed.
cups_page_header2_t oneBitHeader(const cups_page_header2_t& job, uint32_t width, uint32_t height) {
    cups_page_header2_t header = job;
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsBitsPerColor = 1;
    header.cupsBitsPerPixel = 1;
    header.cupsBytesPerLine = static_cast<unsigned>(toneRowBytes(width));
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = CUPS_CSPACE_K;
    header.cupsNumColors = 1;
    return header;
}

// The folder of the running program.
std::string programFolder() {
    std::array<char, 4096> path{};
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return {};
    }
    const std::string program(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

// How long a renderer may write nothing while a page is awaited: 60 s, or
// ZPL_PDF_RENDERER_STALL_SECONDS (1 to 3600; the tests' hangs).
std::chrono::seconds stallLimit() {
    uint32_t seconds = 60;
    const char* text = std::getenv("ZPL_PDF_RENDERER_STALL_SECONDS");
    if (text != nullptr && !pdfrender::parseNumber(text, 1, 3600, seconds)) {
        seconds = 60;
    }
    return std::chrono::seconds(seconds);
}

bool jobCancelled(void* context) {
    return papplJobIsCanceled(static_cast<pappl_job_t*>(context));
}

void logRendererLine(void* context, const char* line) {
    papplLogJob(static_cast<pappl_job_t*>(context), PAPPL_LOGLEVEL_WARN, "PDF renderer: %s", line);
}

struct pageRows {
    pappl_job_t* job;
    pappl_pr_options_t* options;
    pappl_device_t* device;
};

bool writeRow(void* context, uint32_t y, const uint8_t* bits) {
    const auto* rows = static_cast<const pageRows*>(context);
    return rasterWriteLine(rows->job, rows->options, rows->device, y, bits);
}

struct optionsDeleter {
    void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};

// How many renderers a job may start: the cores shared among the PDF jobs
// printing now (many printers' jobs at once get one renderer each, so the
// server's own threads still find a core), at most kMaxRenderers.
unsigned rendererShares(pappl_job_t* job) {
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1U);
    const appContext* app = appOfPrinter(papplJobGetPrinter(job));
    const unsigned jobs = app != nullptr ? std::max(app->pdfJobs.load(), 1U) : 1U;
    return std::clamp(cores / jobs, 1U, kMaxRenderers);
}

// Counts a PDF job as printing for as long as it lives.
class pdfJobCount {
   public:
    explicit pdfJobCount(pappl_job_t* job) : app_(appOfPrinter(papplJobGetPrinter(job))) {
        if (app_ != nullptr) {
            ++app_->pdfJobs;
        }
    }
    ~pdfJobCount() {
        if (app_ != nullptr) {
            --app_->pdfJobs;
        }
    }
    pdfJobCount(const pdfJobCount&) = delete;
    pdfJobCount& operator=(const pdfJobCount&) = delete;

   private:
    appContext* app_;
};

pdfrender::clientSettings rendererSettings(pappl_job_t* job, const pappl_pr_options_t& options) {
    pdfrender::clientSettings settings;
    settings.program = pdfrender::findRenderer(programFolder(), ZPL_PDF_RENDERER_RELATIVE);
    settings.stall = stallLimit();
    settings.maxShares = rendererShares(job);
    pdfrender::programArgs& args = settings.args;
    args.label.dpi = static_cast<uint32_t>(options.header.HWResolution[1]);
    args.label.widthDots = options.header.cupsWidth;
    args.label.lengthDots = options.header.cupsHeight;
    args.label.mode = scalingOf(options.print_scaling);
    args.label.turn = turnOf(job, options.orientation_requested);
    const bool bPhoto = options.print_content_optimize == PAPPL_CONTENT_PHOTO &&
                        options.print_color_mode != PAPPL_COLOR_MODE_BI_LEVEL;
    args.tone = bPhoto ? toneMethod::diffusion : toneMethod::threshold;
    args.firstPage = std::max(options.first_page, 1U);
    args.lastPage = options.last_page == 0 ? UINT32_MAX : static_cast<uint32_t>(options.last_page);
    args.copies = static_cast<uint32_t>(std::max(options.copies, 1));
    return settings;
}

void failRendering(pappl_job_t* job, const pdfrender::clientFailure& failure) {
    if (failure.page == 0) {
        failJob(job, reasonOf(failure), "The PDF document cannot be printed: %s",
                failure.message.c_str());
    } else {
        failJob(job, reasonOf(failure), "Page %u of the PDF document cannot be printed: %s",
                failure.page, failure.message.c_str());
    }
}

}  // namespace

bool printPdfDocument(pappl_job_t* job, pappl_device_t* device, void* /*context*/) {
    const jobEnding ending(job);  // libpappl ends the job after this
    if (!jobCameThroughGate(job)) {
        return false;
    }
    const pdfJobCount counted(job);
    if (endJobWithoutDocument(job)) {
        return true;  // cancelled: libpappl ends it so
    }
    const char* path = papplJobGetFilename(job);
    const std::unique_ptr<pappl_pr_options_t, optionsDeleter> options(
        papplJobCreatePrintOptions(job, 0, false));
    if (options == nullptr) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "No memory for the job's print options");
        return false;
    }
    pdfrender::clientSettings settings = rendererSettings(job, *options);
    const pdfrender::programArgs args = settings.args;
    pdfrender::renderClient renderer(std::move(settings), {job, jobCancelled, logRendererLine});
    switch (renderer.start(path != nullptr ? path : "")) {
        case pdfrender::readEnd::ok:
            break;
        case pdfrender::readEnd::cancelled:
        case pdfrender::readEnd::done:
            return true;
        case pdfrender::readEnd::failed:
            failRendering(job, renderer.failure());
            return false;
    }
    const pdfrender::renderPlan& plan = renderer.plan();
    if (plan.sheets == 0) {
        // Nothing to print: the job ends so, and says why.
        renderer.stop();
        const std::string why =
            renderer.pageCount() == 0
                ? std::string("No page printed: the document has no pages")
                : "No page printed: the job's page-ranges select none of the document's " +
                      std::to_string(renderer.pageCount()) + " page(s)";
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", why.c_str());
        papplJobSetMessage(job, "%s", why.c_str());
        return true;
    }
    papplJobSetImpressions(job, static_cast<int>(std::min<uint64_t>(
                                    plan.sheets * plan.labelCopies, INT32_MAX)));
    if (!rasterStartJob(job, options.get(), device)) {
        return false;
    }
    rasterSetLabelCopies(job, static_cast<int>(plan.labelCopies));
    bool bPrinted = true;
    pageRows rows{job, options.get(), device};
    for (unsigned sent = 1; bPrinted && renderer.pagesLeft(); sent++) {
        options->header = oneBitHeader(options->header, args.label.widthDots, args.label.lengthDots);
        uint32_t page = 0;
        if (!rasterStartPage(job, options.get(), device, sent)) {
            bPrinted = false;
            break;
        }
        const pdfrender::readEnd read = renderer.nextPage(page, writeRow, &rows);
        if (read == pdfrender::readEnd::cancelled || read == pdfrender::readEnd::done) {
            // Nothing of the page has gone out (the stream sends a page only
            // once it is whole); the renderers are gone.
            break;
        }
        if (read == pdfrender::readEnd::failed) {
            failRendering(job, renderer.failure());
            bPrinted = false;
            break;
        }
        bPrinted = rasterEndPage(job, options.get(), device, sent);
        if (bPrinted) {
            papplJobSetImpressionsCompleted(job, static_cast<int>(plan.labelCopies));
        }
    }
    if (bPrinted && !papplJobIsCanceled(job) && renderer.finish() == pdfrender::readEnd::failed) {
        // Every page went out; the renderer failed at its end.
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The PDF renderer: %s",
                    renderer.failure().message.c_str());
    }
    renderer.stop();
    // The end fails when the printer did not take the job's end.
    const bool bEnded = rasterEndJob(job, options.get(), device);
    return bPrinted && bEnded;
}
