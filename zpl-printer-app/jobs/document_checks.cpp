// Documents checked where libpappl 1.3.1 does not. Both functions below
// are libpappl's own, exported and called through its global offset table,
// so the program's definitions run in their place and hand on to
// libpappl's:
//   - the check of a request's document attributes: libpappl accepts any
//     document-format at Print-Job and Validate-Job and aborts the job
//     afterwards ("Unable to process job with format ..."); here a format
//     the application does not print is refused with
//     client-error-document-format-not-supported;
//   - the processing of a raster document, which libpappl runs on the
//     client's connection as the document arrives, outside the job threads:
//     when it has ended the job itself, the job's message is set here;
//     and while it runs, its raster reader on the connection reads through
//     the application's decoder (raster_decoder.h): libcups's
//     cupsRasterOpenIO, also taken over, gives libpappl's call on the
//     client's connection the decoded stream, every other call libcups's
//     own.
#include "jobs/document_checks.h"

#include <dlfcn.h>
#include <strings.h>

#include "jobs/interposition_check.h"
#include "jobs/job_failure.h"
#include "jobs/raster_decoder.h"
#include "server/pappl_include.h"
#include "settings/label_requests.h"

namespace {

using validateFunction = bool (*)(pappl_client_t*);
using rasterFunction = void (*)(pappl_job_t*, pappl_client_t*);
using openFunction = cups_raster_t* (*)(cups_raster_iocb_t, void*, cups_mode_t);

// The decoder for the raster document libpappl reads on this thread, set
// only while _papplJobProcessRaster runs (the document's reader is opened
// inside it, on the same thread) and taken by the first reader opened.
thread_local rasterDecoder* tRasterDecoder = nullptr;

validateFunction libpapplValidate() {
    static const auto function = reinterpret_cast<validateFunction>(
        dlsym(RTLD_NEXT, "_papplJobValidateDocumentAttributes"));
    return function;
}

rasterFunction libpapplRaster() {
    static const auto function =
        reinterpret_cast<rasterFunction>(dlsym(RTLD_NEXT, "_papplJobProcessRaster"));
    return function;
}

openFunction libcupsOpen() {
    static const auto function =
        reinterpret_cast<openFunction>(dlsym(RTLD_NEXT, "cupsRasterOpenIO"));
    return function;
}

// libpappl's reader of a raster document on a client's connection.
bool readsConnection(cups_raster_iocb_t iocb, cups_mode_t mode) {
    return mode == CUPS_RASTER_READ && iocb == reinterpret_cast<cups_raster_iocb_t>(&httpRead2);
}

}  // namespace

extern "C" cups_raster_t* cupsRasterOpenIO(cups_raster_iocb_t iocb, void* ctx, cups_mode_t mode) {
    const openFunction open = libcupsOpen();
    if (open == nullptr) {
        return nullptr;
    }
    rasterDecoder* decoder = tRasterDecoder;
    if (decoder != nullptr && readsConnection(iocb, mode)) {
        tRasterDecoder = nullptr;
        startRasterDecoder(decoder, iocb, ctx);
        return open(readDecodedRaster, decoder, mode);
    }
    return open(iocb, ctx, mode);
}

bool isPrintedFormat(const char* format) {
    for (const char* printed : kPrintedFormats) {
        if (strcasecmp(format, printed) == 0) {
            return true;
        }
    }
    return false;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libpappl's name
extern "C" bool _papplJobValidateDocumentAttributes(pappl_client_t* client) {
    if (refuseBadLabelRequest(client, papplClientGetPrinter(client))) {
        return false;
    }
    ipp_t* request = papplClientGetRequest(client);
    ipp_attribute_t* attr =
        request != nullptr ? ippFindAttribute(request, "document-format", IPP_TAG_ZERO) : nullptr;
    const char* format = attr != nullptr && ippGetCount(attr) == 1 &&
                                 ippGetValueTag(attr) == IPP_TAG_MIMETYPE
                             ? ippGetString(attr, 0, nullptr)
                             : nullptr;
    if (format != nullptr && !isPrintedFormat(format)) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                              "Document format \"%s\" is not supported: the printer prints "
                              "PWG and Apple raster, PDF, JPEG, PNG and ZPL II",
                              format);
        ipp_t* response = papplClientGetResponse(client);
        if (response != nullptr) {
            ippAddString(response, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_MIMETYPE, "document-format",
                         nullptr, format);
        }
        return false;
    }
    const validateFunction validate = libpapplValidate();
    return validate != nullptr && validate(client);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libpappl's name
extern "C" void _papplJobProcessRaster(pappl_job_t* job, pappl_client_t* client) {
    const rasterFunction process = libpapplRaster();
    if (process == nullptr) {
        return;
    }
    // libpappl closes the document's reader before it returns.
    rasterDecoder decoder;
    tRasterDecoder = &decoder;
    process(job, client);
    tRasterDecoder = nullptr;
    explainRasterEnd(job);
}

bool documentChecksRun() {
    // Read from libpappl's relocations (interposition_check.h): the loader
    // finds this program's definitions by name even where libpappl's own
    // calls bypass them. libcups's cupsRasterOpenIO is looked for among
    // libpappl's relocations too (libpappl's reader is the one that counts;
    // its raster function tells which library that is).
    const void* inLibpappl = reinterpret_cast<const void*>(libpapplRaster());
    return libpapplValidate() != nullptr && inLibpappl != nullptr && libcupsOpen() != nullptr &&
           libraryUsesProgramsDefinition(
               reinterpret_cast<const void*>(libpapplValidate()),
               "_papplJobValidateDocumentAttributes",
               reinterpret_cast<const void*>(&_papplJobValidateDocumentAttributes)) &&
           libraryUsesProgramsDefinition(inLibpappl, "_papplJobProcessRaster",
                                         reinterpret_cast<const void*>(&_papplJobProcessRaster)) &&
           libraryUsesProgramsDefinition(inLibpappl, "cupsRasterOpenIO",
                                         reinterpret_cast<const void*>(&cupsRasterOpenIO));
}
