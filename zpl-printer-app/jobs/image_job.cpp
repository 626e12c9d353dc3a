// PNG and JPEG documents: read whole by the application's own decoders
// (which refuse a corrupt or oversized file with its reason) and then
// printed through libpappl's image placement and the raster callbacks.
// libpappl 1.3.1's own PNG reader never ends on a file that is corrupt
// after its signature; these filters take the two formats before it.
#include <cstring>

#include "jobs/job_callbacks.h"
#include "jobs/image_decode.h"
#include "jobs/job_failure.h"
#include "jobs/job_thread.h"

bool printImageDocument(pappl_job_t* job, pappl_device_t* device, void* /*context*/) {
    if (!jobCameThroughGate(job)) {
        return false;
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
    const bool bPrinted = papplJobFilterImage(job, device, options, image.pixels.data(),
                                              static_cast<int>(image.width),
                                              static_cast<int>(image.height), 1, image.ppi, bSmooth);
    papplJobDeletePrintOptions(options);
    return bPrinted;
}
