// The built filter as CUPS runs it, for the tests: PPDs of the tests' own,
// the filter's arguments and environment, one run to its end with its
// output and status lines, and the printer stream a page should give.
#ifndef TESTS_SUPPORT_FILTER_RUN_H
#define TESTS_SUPPORT_FILTER_RUN_H

#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "raster_pages.h"
#include "settings.h"
#include "test_settings.h"

namespace testsupport {

// The built filter.
extern const char* const kFilterPath;

// One PickOne option of a PPD.
struct ppdOption {
    std::string keyword;
    std::string defaultChoice;
    std::vector<std::string> choices;
};

// A PPD text with the given options (and *cupsModelNumber when not 0).
std::string ppdText(const std::vector<ppdOption>& options, int modelNumber = 0);

// Every option the filter reads, with decimal choices and the defaults of a
// plain job: PrintPosition and TearoffPosition 20, PageType 0, MediaType 1,
// ImageControl 0, Mirror 0, PrintSpeed 2, Darkness 15, OutMode 0, Inverse 0,
// Pause 0, BackFeed 2 (and PageSize "w288h432", which reads as 0).
std::vector<ppdOption> standardOptions();
// The same without the option `keyword`.
std::vector<ppdOption> optionsWithout(const std::string& keyword);

// The CUPS filter arguments for a job with `options` and, when not empty, the
// raster file.
std::vector<std::string> filterArgs(const std::string& options, const std::string& file = "");

// The environment of a filter: the test's own, with PPD set to `ppd` (unset
// when there is none). The filter passes libcups's PPD messages on as
// libcups words them, in the language of the locale: with `cLocale`, LC_ALL
// is C, so that tests can compare the untranslated texts; without, the
// test's own locale stays.
programOptions filterOptions(const std::optional<std::string>& ppd, bool cLocale = true);

enum class stdoutMode { capture, devFull, closed };

struct filterResult : programResult {
    std::string pageLines;  // the "PAGE: " lines, taken out of err
};

// Runs the built filter with `args` (argv[1] onward) in filterOptions(ppd),
// standard input from `stdinPath` (/dev/null when empty), its address space
// limited to `memoryLimitKiB` when not 0, with `extraEnv` ("NAME=value")
// set in its environment.
filterResult runFilter(const std::vector<std::string>& args, const std::optional<std::string>& ppd,
                       const std::string& stdinPath = "", stdoutMode mode = stdoutMode::capture,
                       unsigned memoryLimitKiB = 0, const std::vector<std::string>& extraEnv = {});

// What the printer receives for one page after the job setup: the download
// command (from the page geometry), the padded bitmap compressed by the
// tests' reference encoder, and the page trailer. The trailer comes from the
// production endPage, so it only checks that the filter calls it with the
// page's geometry (plumbing); its commands are held against literals in the
// command tests.
std::string expectedPage(const rasterPage& page, const settings_& settings);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_FILTER_RUN_H
