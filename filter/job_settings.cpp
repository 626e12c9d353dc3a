#include "job_settings.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The PPD interface is what CUPS gives a filter for the printer's options;
// libcups marks it deprecated in favour of the destination API, which does
// not read a filter's PPD.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

int32_t choiceKeywordNumber(const char* keyword) {
    const long value = std::strtol(keyword, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

int getOptionChoiceIndex(const char* choiceName, ppd_file_t* ppd) {
    ppd_choice_t* choice = ppdFindMarkedChoice(ppd, choiceName);
    if (choice == nullptr) {
        ppd_option_t* option = ppdFindOption(ppd, choiceName);
        if (option == nullptr) {
            return -1;
        }
        choice = ppdFindChoice(option, option->defchoice);
        if (choice == nullptr) {
            return -1;
        }
    }
    return choiceKeywordNumber(choice->choice);
}

namespace {

ppd_file_t* openPpd() {
    const char* path = std::getenv("PPD");
    if (path == nullptr || path[0] == '\0') {
        std::fputs("ERROR: No PPD file: the PPD environment variable is not set\n", stderr);
        return nullptr;
    }
    // A FIFO or a device would block the open or the read; only a file is a PPD.
    struct stat st {};
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "ERROR: Unable to open PPD file \"%s\" - not a regular file\n",
                     path);
        return nullptr;
    }
    errno = 0;
    ppd_file_t* ppd = ppdOpenFile(path);
    if (ppd != nullptr) {
        return ppd;
    }
    const int openErrno = errno;
    int line = 0;
    const ppd_status_t status = ppdLastError(&line);
    if (status == PPD_FILE_OPEN_ERROR) {
        std::fprintf(stderr, "ERROR: Unable to open PPD file \"%s\" - %s\n", path,
                     openErrno != 0 ? std::strerror(openErrno) : ppdErrorString(status));
    } else {
        std::fprintf(stderr, "ERROR: Unable to read PPD file \"%s\" - %s on line %d\n", path,
                     ppdErrorString(status), line);
    }
    return nullptr;
}

void markJobOptions(const char* commandLineOptionSettings, ppd_file_t* ppd) {
    cups_option_t* options = nullptr;
    const int numOptions = cupsParseOptions(commandLineOptionSettings, 0, &options);
    if (numOptions != 0 && options != nullptr) {
        cupsMarkOptions(ppd, numOptions, options);
        // cupsMarkOptions takes an option named "mirror" (in any case) for
        // the standard mirror job attribute and marks the PPD's
        // "MirrorPrint" with it, so the printer's own "Mirror" option would
        // never see the job's choice: mark that directly. A value that is not
        // one of its choices marks nothing.
        const char* mirror = cupsGetOption("Mirror", numOptions, options);
        if (mirror != nullptr) {
            ppdMarkOption(ppd, "Mirror", mirror);
        }
        cupsFreeOptions(numOptions, options);
    }
}

}  // namespace

bool initializeSettings(const char* commandLineOptionSettings, settings_* settings) {
    ppd_file_t* ppd = openPpd();
    if (ppd == nullptr) {
        return false;
    }
    ppdMarkDefaults(ppd);
    markJobOptions(commandLineOptionSettings, ppd);

    *settings = settings_{};
    settings->modelNumber = ppd->model_number;
    settings->papersize = getOptionChoiceIndex("PageSize", ppd);
    settings->printposition = getOptionChoiceIndex("PrintPosition", ppd);
    settings->tearoffposition = getOptionChoiceIndex("TearoffPosition", ppd);
    settings->bytesPerScanLine = 100;
    settings->bytesPerScanLineStd = 100;
    settings->backfeed = getOptionChoiceIndex("BackFeed", ppd);
    settings->pagetype = getOptionChoiceIndex("PageType", ppd);
    settings->printtype = getOptionChoiceIndex("MediaType", ppd);
    settings->imagecontrol = getOptionChoiceIndex("ImageControl", ppd);
    settings->mirror = getOptionChoiceIndex("Mirror", ppd);
    settings->inverse = getOptionChoiceIndex("Inverse", ppd);
    settings->printspeed = getOptionChoiceIndex("PrintSpeed", ppd);
    settings->pause = getOptionChoiceIndex("Pause", ppd);
    settings->density = getOptionChoiceIndex("Darkness", ppd);
    settings->outpagemode = getOptionChoiceIndex("OutMode", ppd);
    settings->savesettings = getOptionChoiceIndex("SaveSettings", ppd);

    ppdClose(ppd);
    return true;
}
