// PNG and JPEG documents: read whole by the application's own decoders
// (which refuse a corrupt or oversized file with its reason) and then
// printed through libpappl's image placement and the raster callbacks.
//
// Placed as PDF pages are: a picture of the other orientation than the
// label is turned (unless the job asks an orientation-requested of its
// own), and print-scaling auto, the printer's default, fits it to the
// label. libpappl's own auto is for sheets: it fills the label, cutting off
// the picture's ends, when the picture gives no resolution. The other
// values are libpappl's as IPP defines them: auto-fit fits a picture larger
// than the label and centres a smaller one at its size, fit fits, fill
// fills the label and cuts off what is beyond it, none centres the picture
// at its size.
// libpappl 1.3.1's own PNG reader never ends on a file that is corrupt
// after its signature; these filters take the two formats before it.
#include <cstdint>
#include <cstring>

#include "jobs/job_callbacks.h"
#include "jobs/image_decode.h"
#include "jobs/job_failure.h"
#include "jobs/job_thread.h"

namespace {

// The orientation the picture is placed in: the job's own, or turned a
// quarter when the picture and the label lie the other way to each other.
ipp_orient_t orientationOf(pappl_job_t* job, const pappl_pr_options_t& options,
                           const greyImage& image) {
    if (papplJobGetAttribute(job, "orientation-requested") != nullptr) {
        return options.orientation_requested;
    }
    const bool bWidePicture = image.width > image.height;
    const bool bWideLabel = options.header.cupsWidth > options.header.cupsHeight;
    return bWidePicture != bWideLabel && image.width != image.height ? IPP_ORIENT_LANDSCAPE
                                                                     : IPP_ORIENT_PORTRAIT;
}

pappl_scaling_t scalingOf(pappl_scaling_t scaling) {
    if (scaling == PAPPL_SCALING_AUTO) {
        return static_cast<pappl_scaling_t>(PAPPL_SCALING_FIT);
    }
    return scaling;
}

}  // namespace

bool printImageDocument(pappl_job_t* job, pappl_device_t* device, void* /*context*/) {
    const jobEnding ending(job);  // libpappl ends the job after this
    if (!jobCameThroughGate(job)) {
        return false;
    }
    if (endJobWithoutDocument(job)) {
        return true;  // cancelled: libpappl ends it so
    }
    const char* format = papplJobGetFormat(job);
    const char* path = papplJobGetFilename(job);
    if (format == nullptr || path == nullptr) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The job has no document");
        return false;
    }
    const imageLimits limits;
    greyImage image;
    const imageResult read = std::strcmp(format, "image/png") == 0 ? decodePng(path, limits, &image)
                                                                    : decodeJpeg(path, limits, &image);
    if (read.status != imageStatus::ok) {
        const pappl_jreason_t reason = read.status == imageStatus::tooLarge
                                           ? PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR
                                       : read.status == imageStatus::corrupt
                                           ? PAPPL_JREASON_DOCUMENT_FORMAT_ERROR
                                           : PAPPL_JREASON_ABORTED_BY_SYSTEM;
        failJob(job, reason, "This job cannot be printed: %s", read.message.c_str());
        return false;
    }
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, false);
    if (options == nullptr) {
        failJob(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "No memory for the job's print options");
        return false;
    }
    // Photographs are scaled smoothly; everything else pixel by pixel, so
    // that barcodes and text keep their edges.
    const bool bSmooth = options->print_content_optimize == PAPPL_CONTENT_PHOTO;
    options->orientation_requested = orientationOf(job, *options, image);
    options->print_scaling = scalingOf(options->print_scaling);
    const bool bPrinted = papplJobFilterImage(job, device, options, image.pixels.data(),
                                              static_cast<int>(image.width),
                                              static_cast<int>(image.height), 1, image.ppi, bSmooth);
    papplJobDeletePrintOptions(options);
    return bPrinted;
}
