#include "jobs/job_failure.h"

#include <array>
#include <cstdarg>
#include <cstdio>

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
