// Prints attributes of one job as the scheduler reports them (IPP
// Get-Job-Attributes), one "name=value" line each, for the end-to-end test:
//
//   zpl_job_attributes JOB-ID NAME...
//
// The scheduler is the one libcups talks to (CUPS_SERVER). An attribute the
// job does not have prints as "name=" (nothing after the sign). Exit status
// 1 when the request fails.
#include <cups/cups.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: zpl_job_attributes JOB-ID NAME...\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const long id = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || id <= 0 || id > 0x7fffffff) {
        std::fprintf(stderr, "zpl_job_attributes: not a job id: %s\n", argv[1]);
        return 2;
    }
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
    std::vector<const char*> names;
    for (int i = 2; i < argc; ++i) names.push_back(argv[i]);

    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(names.size()), nullptr, names.data());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/");
    if (response == nullptr || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        std::fprintf(stderr, "zpl_job_attributes: job %ld: %s\n", id, cupsLastErrorString());
        ippDelete(response);
        return 1;
    }
    for (const char* name : names) {
        std::array<char, 1024> value{};
        ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
        if (attribute != nullptr) {
            ippAttributeString(attribute, value.data(), value.size());
        }
        std::printf("%s=%s\n", name, value.data());
    }
    ippDelete(response);
    return 0;
}
