// Every label size of the shipped PPDs: its name, its readable text, and the
// dots CUPS's real filter chain renders it to at each model's resolution
// (cupsfilter with the shipped PPD, stopping at the raster our filter
// reads); and the same sizes and limits in the table that the build makes
// for the printer application from the same list (label_sizes.h). The expected dots come from each size's nominal width and length,
// rounded to the nearest dot; CUPS drops an exact half dot (0.5 in at
// 203 dpi is 101 dots).
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cups_chain.h"
#include "files.h"
#include "label_sizes.h"
#include "process.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

enum unit { kInch, kMm };

struct labelSize {
    const char* name;
    double width;
    double length;
    unit sizeUnit;
};

// Width x length, as the label stock is sold.
constexpr labelSize kSizes[] = {
    {"w72h36", 1, 0.5, kInch},      {"w72h72", 1, 1, kInch},       {"w90h36", 1.25, 0.5, kInch},
    {"w90h72", 1.25, 1, kInch},     {"w108h36", 1.5, 0.5, kInch},  {"w108h72", 1.5, 1, kInch},
    {"w108h144", 1.5, 2, kInch},    {"w144h36", 2, 0.5, kInch},    {"w144h72", 2, 1, kInch},
    {"w144h90", 2, 1.25, kInch},    {"w144h144", 2, 2, kInch},     {"w144h216", 2, 3, kInch},
    {"w144h288", 2, 4, kInch},      {"w162h36", 2.25, 0.5, kInch}, {"w162h54", 2.25, 0.75, kInch},
    {"w162h90", 2.25, 1.25, kInch}, {"w162h144", 2.25, 2, kInch},  {"w162h288", 2.25, 4, kInch},
    {"w180h72", 2.5, 1, kInch},     {"w216h72", 3, 1, kInch},      {"w216h144", 3, 2, kInch},
    {"w216h216", 3, 3, kInch},      {"w216h360", 3, 5, kInch},     {"w288h72", 4, 1, kInch},
    {"w288h144", 4, 2, kInch},      {"w288h180", 4, 2.5, kInch},   {"w288h216", 4, 3, kInch},
    {"w288h288", 4, 4, kInch},      {"w288h360", 4, 5, kInch},     {"w288h432", 4, 6, kInch},
    {"w288h468", 4, 6.5, kInch},    {"w288h576", 4, 8, kInch},     {"w288h936", 4, 13, kInch},
    {"w432h144", 6, 2, kInch},      {"w432h288", 6, 4, kInch},     {"w432h432", 6, 6, kInch},
    {"w432h576", 6, 8, kInch},      {"w576h288", 8, 4, kInch},     {"w576h432", 8, 6, kInch},
    {"w576h576", 8, 8, kInch},      {"w576h720", 8, 10, kInch},    {"w576h864", 8, 12, kInch},
    {"w108h71", 38, 25, kMm},       {"w142h71", 50, 25, kMm},      {"w142h85", 50, 30, kMm},
    {"w162h91", 57, 32, kMm},       {"w170h113", 60, 40, kMm},     {"w198h142", 70, 50, kMm},
    {"w283h142", 100, 50, kMm},     {"w283h283", 100, 100, kMm},   {"w283h425", 100, 150, kMm},
    {"w289h431", 102, 152, kMm},    {"w425h283", 150, 100, kMm},   {"w425h425", 150, 150, kMm},
    {"w567h283", 200, 100, kMm},    {"w567h425", 200, 150, kMm},
};

struct model {
    const char* file;
    int dpi;
    double longestPoints;  // the longest custom label: 32000 dots at most
};

constexpr model kModels[] = {
    {"zpl203.ppd", 203, 11349},
    {"zpl300.ppd", 300, 7680},
    {"zpl600.ppd", 600, 3840},
};

double inches(double value, unit u) {
    return u == kInch ? value : value / 25.4;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string readableText(const labelSize& size) {
    return number(size.width) + " x " + number(size.length) +
           (size.sizeUnit == kInch ? " in" : " mm");
}

std::string ppdPath(const model& m) {
    return std::string(ZPL_PPD_DIR) + "/" + m.file;
}

TEST(LabelSizes, EveryModelOffersEverySizeWithItsTextAndDimensions) {
    for (const model& m : kModels) {
        SCOPED_TRACE(m.file);
        ppd_file_t* ppd = ppdOpenFile(ppdPath(m).c_str());
        ASSERT_NE(ppd, nullptr);
        ppd_option_t* pageSize = ppdFindOption(ppd, "PageSize");
        ASSERT_NE(pageSize, nullptr);
        std::vector<std::string> names;
        for (int i = 0; i < ppd->num_sizes; ++i) {
            if (std::string(ppd->sizes[i].name) != "Custom")
                names.emplace_back(ppd->sizes[i].name);
        }
        std::vector<std::string> expected;
        for (const labelSize& size : kSizes) expected.emplace_back(size.name);
        EXPECT_EQ(names, expected);

        for (const labelSize& size : kSizes) {
            SCOPED_TRACE(size.name);
            ppd_size_t* found = ppdPageSize(ppd, size.name);
            ppd_choice_t* choice = ppdFindChoice(pageSize, size.name);
            ASSERT_NE(found, nullptr);
            ASSERT_NE(choice, nullptr);
            EXPECT_EQ(std::string(choice->text), readableText(size));
            EXPECT_NEAR(found->width, inches(size.width, size.sizeUnit) * 72, 0.01);
            EXPECT_NEAR(found->length, inches(size.length, size.sizeUnit) * 72, 0.01);
            EXPECT_FLOAT_EQ(found->left, 0.0f);
            EXPECT_FLOAT_EQ(found->bottom, 0.0f);
        }
        ppdClose(ppd);
    }
}

// The printer application's table: the sizes above in the same order, with
// their texts, in hundredths of a millimetre exactly as the size is named
// (2540 to the inch) and in points as the PPDs have them; the default and
// the custom size limits as the PPDs have them.
TEST(LabelSizes, TheSharedTableHoldsEverySizeAndLimitOfThePpds) {
    ASSERT_EQ(zplmedia::kLabelSizes.size(), std::size(kSizes));
    ppd_file_t* ppd = ppdOpenFile(ppdPath(kModels[0]).c_str());
    ASSERT_NE(ppd, nullptr);
    auto hundredthsOfMm = [](double value, unit u) { return u == kInch ? value * 2540 : value * 100; };
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        const labelSize& size = kSizes[i];
        const zplmedia::labelSize& entry = zplmedia::kLabelSizes[i];
        SCOPED_TRACE(size.name);
        EXPECT_STREQ(entry.ppdName, size.name);
        EXPECT_EQ(std::string(entry.text), readableText(size));
        EXPECT_DOUBLE_EQ(entry.xDimension, hundredthsOfMm(size.width, size.sizeUnit));
        EXPECT_DOUBLE_EQ(entry.yDimension, hundredthsOfMm(size.length, size.sizeUnit));
        ppd_size_t* found = ppdPageSize(ppd, size.name);
        ASSERT_NE(found, nullptr);
        EXPECT_FLOAT_EQ(found->width, static_cast<float>(entry.widthPoints));
        EXPECT_FLOAT_EQ(found->length, static_cast<float>(entry.lengthPoints));
    }
    ppdMarkDefaults(ppd);
    ppd_size_t* defaultSize = ppdPageSize(ppd, nullptr);
    ASSERT_NE(defaultSize, nullptr);
    EXPECT_STREQ(zplmedia::kLabelSizes[zplmedia::kDefaultLabelSize].ppdName, defaultSize->name);
    ppdClose(ppd);

    EXPECT_EQ(zplmedia::kCustomMinimum, 635);      // 0.25 in
    EXPECT_EQ(zplmedia::kCustomMaxWidth, 21590);   // 8.5 in
    EXPECT_EQ(zplmedia::kMaxLengthDots, 32000);
    EXPECT_EQ(zplmedia::customMaxLength(0), 0);
    for (const model& m : kModels) {
        SCOPED_TRACE(m.file);
        ppd = ppdOpenFile(ppdPath(m).c_str());
        ASSERT_NE(ppd, nullptr);
        EXPECT_FLOAT_EQ(ppd->custom_min[0], zplmedia::kCustomMinimum * 72.0f / 2540);
        EXPECT_FLOAT_EQ(ppd->custom_min[1], zplmedia::kCustomMinimum * 72.0f / 2540);
        EXPECT_FLOAT_EQ(ppd->custom_max[0], zplmedia::kCustomMaxWidth * 72.0f / 2540);
        EXPECT_FLOAT_EQ(ppd->custom_max[1], static_cast<float>(m.longestPoints));
        ppdClose(ppd);
        // The longest label in hundredths of a millimetre: within the dots,
        // and less than a hundredth of a millimetre short of them.
        const double longest = zplmedia::customMaxLength(m.dpi);
        EXPECT_LE(longest * m.dpi / 2540, 32000.0);
        EXPECT_GT((longest + 1) * m.dpi / 2540, 32000.0);
    }
}

// One cupsfilter run: a page size on a model, and the dots it must give.
struct render {
    const model* printer;
    std::string pageSize;
    long width;
    long height;
    std::string raster;
    std::string log;
    std::unique_ptr<testsupport::process> run;
};

std::unique_ptr<testsupport::process> startCupsfilter(const render& job, const std::string& conf,
                                                      const std::string& document) {
    testsupport::programOptions o;
    o.outPath = job.raster;
    o.errPath = job.log;
    return std::make_unique<testsupport::process>(
        testsupport::cupsfilterCommand(ZPL_CUPSFILTER, conf, ppdPath(*job.printer),
                                       "application/vnd.cups-raster",
                                       {"PageSize=" + job.pageSize}, document),
        o);
}

// The first page header of a raster file; false when there is none.
bool readHeader(const std::string& path, cups_page_header2_t* header) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    const bool ok = raster != nullptr && cupsRasterReadHeader2(raster, header) != 0;
    if (raster != nullptr)
        cupsRasterClose(raster);
    close(fd);
    return ok;
}

void checkRendered(const render& job, const testsupport::exitStatus& end) {
    SCOPED_TRACE(std::string(job.printer->file) + " PageSize=" + job.pageSize);
    ASSERT_TRUE(end.exited && end.code == 0)
        << "cupsfilter failed, see " << job.log;
    cups_page_header2_t header;
    ASSERT_TRUE(readHeader(job.raster, &header)) << "no raster page, see " << job.log;
    EXPECT_EQ(header.HWResolution[0], static_cast<unsigned>(job.printer->dpi));
    EXPECT_EQ(header.cupsBitsPerPixel, 1u);
    EXPECT_EQ(static_cast<long>(header.cupsWidth), job.width);
    EXPECT_EQ(static_cast<long>(header.cupsHeight), job.height);
}

// All sizes on all models, several cupsfilter runs at a time.
TEST(LabelSizes, EverySizeRendersToItsDotsThroughTheCupsFilterChain) {
    if (std::string(ZPL_CUPSFILTER).empty() || std::string(ZPL_GS).empty())
        GTEST_SKIP() << "cupsfilter or ghostscript (gs) not found: CUPS cannot render the sizes";

    testsupport::tempDir dir;
    const std::string conf = dir.path("cups-files.conf");
    testsupport::writeFile(conf, testsupport::cupsFilesConf(ZPL_CUPS_SERVERBIN, dir.path(""),
                                                            ZPL_CUPS_DATADIR));
    const std::string document = dir.path("label.ps");
    testsupport::writeFile(document,
                          "%!PS\n/Helvetica findfont 10 scalefont setfont\n"
                          "4 4 moveto (label) show showpage\n");

    std::vector<render> jobs;
    for (const model& m : kModels) {
        auto dots = [&m](double value, unit u) {
            return static_cast<long>(std::ceil(inches(value, u) * m.dpi - 0.5));
        };
        for (const labelSize& size : kSizes) {
            jobs.push_back({&m, size.name, dots(size.width, size.sizeUnit),
                            dots(size.length, size.sizeUnit), "", "", nullptr});
        }
        // The largest custom label: 8.5 in wide, the longest label length.
        jobs.push_back({&m, "Custom.612x" + number(m.longestPoints), dots(8.5, kInch),
                        dots(m.longestPoints / 72, kInch), "", "", nullptr});
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].raster = dir.path("page" + std::to_string(i) + ".ras");
        jobs[i].log = dir.path("page" + std::to_string(i) + ".log");
    }

    // Failures are noted and the loop goes on, so that every started
    // cupsfilter is waited for.
    constexpr std::size_t kAtOnce = 6;
    std::vector<std::size_t> running;
    std::size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && running.size() < kAtOnce) {
            jobs[next].run = startCupsfilter(jobs[next], conf, document);
            if (!jobs[next].run->started()) {
                ADD_FAILURE() << "cannot run " ZPL_CUPSFILTER;
                next = jobs.size();
                break;
            }
            running.push_back(next);
            ++next;
        }
        bool anyDone = false;
        for (auto it = running.begin(); it != running.end();) {
            render& job = jobs[*it];
            if (!job.run->finished()) {
                ++it;
                continue;
            }
            checkRendered(job, job.run->wait());
            job.run.reset();
            std::remove(job.raster.c_str());
            it = running.erase(it);
            anyDone = true;
        }
        if (!anyDone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace
