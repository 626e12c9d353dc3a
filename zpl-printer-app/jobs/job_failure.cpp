#include "jobs/job_failure.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void failJob(pappl_job_t* job, pappl_jreason_t reason, const char* format, ...) {
    std::array<char, 1024> message{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.data());
    papplJobSetMessage(job, "%s", message.data());
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

void explainRasterEnd(pappl_job_t* job) {
    const char* message = papplJobGetMessage(job);
    // libpappl's own words for a job it ended: none, or these.
    const bool bNoWords =
        message == nullptr || message[0] == '\0' || std::strcmp(message, "Job aborted.") == 0;
    if (!bNoWords || papplJobGetState(job) != IPP_JSTATE_ABORTED) {
        return;
    }
    const pappl_jreason_t reasons = papplJobGetReasons(job);
    if ((reasons & PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR) != 0) {
        papplJobSetMessage(job,
                           "A page cannot be printed: it is in colour or in a colour space the "
                           "printer does not take (it takes grey or black and white pages)");
    } else if ((reasons & PAPPL_JREASON_DOCUMENT_FORMAT_ERROR) != 0) {
        papplJobSetMessage(job,
                           "A page cannot be printed: its header gives no width or length, lines "
                           "too short for its width, or a pixel depth the printer does not take "
                           "(it takes 1 or 8 bits per dot)");
    } else {
        papplJobSetMessage(job,
                           "The raster document cannot be read: a page header is cut short or is "
                           "not PWG or Apple raster, or its lines do not fit its width");
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    }
}

bool endJobWithoutDocument(pappl_job_t* job) {
    if (papplJobGetFilename(job) != nullptr) {
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO,
                "The job's document is gone (the job was cancelled as it started): nothing is sent");
    papplJobCancel(job);
    return true;
}
