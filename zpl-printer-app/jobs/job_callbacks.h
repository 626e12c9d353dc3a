// The driver's job callbacks (raster pages, documents in the printer's own
// language, PNG and JPEG documents) and the MIME typing callback that
// recognises ZPL II among documents sent as application/octet-stream.
#ifndef ZPL_PRINTER_APP_APP_JOBS_H
#define ZPL_PRINTER_APP_APP_JOBS_H

#include "server/pappl_include.h"

// Raster pages, through the shared stream module.
bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
// Every label of the job printed `copies` times by the printer (^PQ):
// for a job of one page printed several times, sent once.
void rasterSetLabelCopies(pappl_job_t* job, int copies);
bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                     unsigned page);
bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                     unsigned y, const unsigned char* line);
bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                   unsigned page);
bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// A document in the printer's own language, sent byte for byte.
bool printRawDocument(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// PNG and JPEG documents (the MIME filters for image/png and image/jpeg):
// read whole and checked first, then printed through the raster callbacks.
bool printImageDocument(pappl_job_t* job, pappl_device_t* device, void* context);

// PDF documents (the MIME filter for application/pdf): each page rendered
// onto the label by the PDF renderer program and printed through the raster
// callbacks.
bool printPdfDocument(pappl_job_t* job, pappl_device_t* device, void* context);

// The MIME typing callback: application/x-zpl for a document that begins
// as ZPL II, otherwise none.
const char* sniffDocumentType(const unsigned char* header, size_t headerSize, void* context);

#endif  // ZPL_PRINTER_APP_APP_JOBS_H
