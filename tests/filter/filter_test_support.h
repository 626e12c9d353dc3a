// Helpers for the filter tests: temporary folders, PPDs of the tests' own,
// raster jobs written through libcups's raster writer or crafted byte by
// byte, running the built filter as CUPS runs it, and the printer stream a
// page should give.
#ifndef TESTS_FILTER_FILTER_TEST_SUPPORT_H
#define TESTS_FILTER_FILTER_TEST_SUPPORT_H

#include <cups/raster.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"

namespace filtertest {

// A folder under the system's temporary folder, removed with its files.
class tempDir {
   public:
    tempDir();
    ~tempDir();
    tempDir(const tempDir&) = delete;
    tempDir& operator=(const tempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

   private:
    std::string dir_;
};

void writeFile(const std::string& path, const std::string& content);
// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);

// Polls `done` every few milliseconds until it holds or `timeout` passes;
// false on the timeout.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Bytes waiting to be read in the pipe `fd`, or -1.
int bytesInPipe(int fd);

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

// One raster page: `lines` holds the raster lines actually written, each of
// cupsBytesPerLine bytes (fewer lines than cupsHeight make a short page).
struct rasterPage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerLine = 0;
    uint32_t bitsPerPixel = 1;
    std::vector<std::string> lines;
};

// A 1-bit page of width x height dots with a pattern that differs per row and
// per `seed`, all lines present.
rasterPage patternPage(uint32_t width, uint32_t height, uint32_t seed);

// Writes `pages` through libcups's raster writer to `path`.
void writeRasterJob(const std::string& path, const std::vector<rasterPage>& pages,
                    cups_mode_t mode = CUPS_RASTER_WRITE);

// The bytes of an uncompressed raster stream whose headers are taken as given
// (for headers libcups's writer would not produce); each page's data is its
// lines back to back.
std::string craftedRaster(const std::vector<std::pair<cups_page_header2_t, std::string>>& pages);
cups_page_header2_t header1Bit(uint32_t width, uint32_t height, uint32_t bytesPerLine,
                               uint32_t bitsPerPixel = 1);

enum class stdoutMode { capture, devFull, closed };

struct runResult {
    std::string out;
    std::string err;        // status lines but the "PAGE: " lines
    std::string pageLines;  // the "PAGE: " lines
    int status = -1;  // exit status, or -1 when the filter did not exit normally
};

// Runs the built filter with `args` (argv[1] onward), PPD set to `ppd`
// (unset when empty optional), standard input from `stdinPath` (/dev/null
// when empty), its address space limited to `memoryLimitKiB` when not 0,
// with `extraEnv` ("NAME=value") added to its environment.
runResult runFilter(const std::vector<std::string>& args, const std::optional<std::string>& ppd,
                    const std::string& stdinPath = "", stdoutMode mode = stdoutMode::capture,
                    unsigned memoryLimitKiB = 0, const std::vector<std::string>& extraEnv = {});

// The CUPS filter arguments for a job with `options` and, when not empty, the
// raster file.
std::vector<std::string> filterArgs(const std::string& options, const std::string& file = "");

// What the printer receives for one page after the job setup: the download
// command (from the page geometry), the padded bitmap compressed by the
// tests' reference encoder, and the page trailer. The trailer comes from the
// production endPage, so it only checks that the filter calls it with the
// page's geometry (plumbing); its commands are held against literals in the
// command tests.
std::string expectedPage(const rasterPage& page, const settings_& settings);

// The settings of standardOptions() with no job options.
settings_ standardSettings();

}  // namespace filtertest

#endif  // TESTS_FILTER_FILTER_TEST_SUPPORT_H
