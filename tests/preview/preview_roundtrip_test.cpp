// Raster jobs through the built filter, then through the built preview: each
// picture must be the page's raster exactly, cropped to the page, turned,
// mirrored, inverted and moved as the printer prints it. The expected
// pictures come from the raster lines the test wrote, not from the encoder.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "filter_run.h"
#include "preview_test_support.h"

namespace {

using namespace previewtest;
using namespace testsupport;

// The options string goes to the filter, while the flags and labelTop go to asPrinted, which
// builds the expected picture from them. Nothing derives one from the other, so a new case must
// state both halves and keep them in agreement.
struct jobCase {
    const char* name;
    const char* options;
    bool inverse;
    bool rotated;
    bool mirrored;
    // Negative values move the print up. PrintPosition=12 is 8 steps of 4 dots below 20, which
    // gives -32.
    int labelTop;  // dots the print moves down the label
};
// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// jobCase. Failure messages then show the case's name instead of the raw bytes of the struct.
void PrintTo(const jobCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public testing::TestWithParam<jobCase> {};

// Pages of differing sizes, most of them not multiples of 32 dots.
std::vector<rasterPage> pages() {
    // Apart from the 64-dot page, the widths are not multiples of 8 either, so their lines end
    // inside a byte: 100 dots need 13 bytes and leave 4 spare bits. 812 x 1218 dots is a 4 x 6
    // inch label at 203 dpi.
    return {patternPage(100, 50, 1), patternPage(203, 77, 2),
            patternPage(333, 97, 3), patternPage(64, 64, 4),
            patternPage(812, 1218, 5)};
}

// Inverting, mirroring and turning by 180 degrees give the same result in whatever order they are
// applied, but the move down must come last. Turning after the move would shift the print up
// instead, and inverting after it would also invert the rows that the move uncovers.
dots asPrinted(const rasterPage& page, const jobCase& c) {
    dots d = fromLines(page.lines, page.width, page.height);
    if (c.inverse) {
        d = inverted(d);
    }
    if (c.mirrored) {
        d = mirrored(d);
    }
    if (c.rotated) {
        d = rotated180(d);
    }
    return movedDown(d, c.labelTop);
}

// Each stage reads the file the stage before it wrote: raster job, filter, printer stream,
// preview, pictures. The exit statuses are therefore checked with ASSERT, which ends the test at
// the stage that failed and shows that program's standard error.
TEST_P(RoundTrip, EveryPageComesBackAsPrinted) {
    const jobCase& c = GetParam();
    tempDir dir;
    const std::string ppd = dir.path("test.ppd");
    writeFile(ppd, ppdText(standardOptions()));
    const std::vector<rasterPage> job = pages();
    writeRasterJob(dir.path("job.ras"), job);

    const filterResult filter =
        runFilter(filterArgs(c.options, dir.path("job.ras")), ppd);
    ASSERT_EQ(filter.status, 0) << filter.err;
    writeFile(dir.path("job.zpl"), filter.out);

    const programResult shown = preview({"-o", dir.path(""), dir.path("job.zpl")});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Even a note would fail here, since the filter's streams must give the preview nothing to
    // remark on.
    EXPECT_EQ(shown.err, "");

    std::vector<std::string> names;
    std::string paths;
    // The tool numbers labels from 1, so job[0] is label-1.png. The paths are collected in page
    // order, which makes the comparison with standard output check their order too.
    for (std::size_t i = 1; i <= job.size(); i++) {
        names.push_back("label-" + std::to_string(i) + ".png");
        paths += dir.path(names.back()) + "\n";
    }
    // The loop below opens the files by these names, so a wrong set ends the test here.
    ASSERT_EQ(labelFiles(dir.path("")), names);
    EXPECT_EQ(shown.out, paths);

    for (std::size_t i = 0; i < job.size(); i++) {
        const png picture = readPng(dir.path(names[i]));
        ASSERT_TRUE(picture.ok) << names[i] << ": " << picture.error;
        // PNG stores its resolution as whole pixels per metre: 203 / 0.0254 is 7992.1, kept as
        // 7992.
        EXPECT_EQ(picture.pixelsPerMetreX, 7992u) << "203 dpi";
        EXPECT_EQ(picture.pixelsPerMetreY, 7992u);
        EXPECT_EQ(difference(asPrinted(job[i], c), picture.picture), "")
            << names[i] << ", page of " << job[i].width << " x " << job[i].height << " dots";
    }
}

// PrintPosition and TearoffPosition count steps of 4 dots around 20: the
// label top moves the print on the label, the tear-off position only where
// the printer stops the media.
INSTANTIATE_TEST_SUITE_P(
    Jobs, RoundTrip,
    testing::Values(jobCase{"plain", "", false, false, false, 0},
                    jobCase{"inverse", "Inverse=1", true, false, false, 0},
                    jobCase{"rotated", "ImageControl=1", false, true, false, 0},
                    jobCase{"mirrored", "Mirror=1", false, false, true, 0},
                    jobCase{"printDown", "PrintPosition=25", false, false, false, 20},
                    jobCase{"printUp", "PrintPosition=12", false, false, false, -32},
                    jobCase{"tearOff", "TearoffPosition=30", false, false, false, 0},
                    jobCase{"everything", "Inverse=1 ImageControl=1 Mirror=1 PrintPosition=22",
                            true, true, true, 8}),
    [](const testing::TestParamInfo<jobCase>& testCase) {
        // googletest builds the test's name from this, so case names must be unique and hold no
        // spaces or punctuation.
        return std::string(testCase.param.name);
    });

TEST(Check, TellsTheJobSettingsInPlainWords) {
    tempDir dir;
    const std::string ppd = dir.path("test.ppd");
    writeFile(ppd, ppdText(standardOptions()));
    writeRasterJob(dir.path("job.ras"), {patternPage(406, 203, 1),
                                                     patternPage(203, 100, 2)});
    const filterResult filter = runFilter(
        filterArgs("Darkness=25 PrintSpeed=3 MediaType=0 PageType=1 OutMode=2 "
                               "TearoffPosition=25 PrintPosition=15 ImageControl=1 Mirror=1",
                               dir.path("job.ras")),
        ppd);
    ASSERT_EQ(filter.status, 0) << filter.err;
    writeFile(dir.path("job.zpl"), filter.out);

    const programResult check = preview({"--check", dir.path("job.zpl")});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "");
    // The whole listing is compared, so its order and wording count as well. TearoffPosition=25
    // gives (25 - 20) * 4 = 20 dots and PrintPosition=15 gives -20. Some options are choice
    // numbers and not the value itself: PrintSpeed=3 is listed as 5 in/s. The second page's height
    // is 100 / 203 = 0.49 in.
    EXPECT_EQ(check.out,
              "label 1: 406 x 203 dots (2.00 x 1.00 in at 203 dpi)\n"
              "label 2: 203 x 100 dots (1.00 x 0.49 in at 203 dpi)\n"
              "labels: 2, from 2 formats\n"
              "darkness: 25\n"
              "print speed: 5 in/s\n"
              "media type: thermal transfer (ribbon)\n"
              "media tracking: black mark\n"
              "print mode: peel-off\n"
              "tear-off adjustment: 20 dots\n"
              "label top: -20 dots\n"
              "label shift: 0 dots\n"
              "label home: 0,0 dots\n"
              "orientation: rotated 180 degrees\n"
              "mirror: on\n"
              "saved as power-on settings: yes\n"
              "pause: no pause\n"
              "resolution: 203 dpi (assumed: a printer stream does not say; --dpi sets it)\n"
              "host queries: none\n");
    EXPECT_TRUE(labelFiles(dir.path("")).empty()) << "--check writes no pictures";
}

TEST(Check, ReadsTheFiltersSetupsAndPauses) {
    // The filter's variants: delayed cut, offsets and the save left to the
    // printer, the pause after the job (only in the last label's format),
    // and copies of a raster document.
    tempDir dir;
    std::vector<ppdOption> options;
    // Each option is taken by value, widened where needed and collected, so options ends up as the
    // standard set in its old order. The choice 9999 stands for an offset left to the printer,
    // which the listing reports as not sent.
    for (ppdOption o : standardOptions()) {
        if (o.keyword == "OutMode") {
            o.choices = {"0", "1", "2", "3", "4", "5"};
        } else if (o.keyword == "TearoffPosition" || o.keyword == "PrintPosition") {
            o.choices.push_back("9999");
        }
        options.push_back(o);
    }
    options.push_back({"SaveSettings", "1", {"0", "1"}});
    const std::string ppd = dir.path("test.ppd");
    writeFile(ppd, ppdText(options));
    writeRasterJob(dir.path("job.ras"), {patternPage(64, 32, 1),
                                                     patternPage(64, 32, 2),
                                                     patternPage(64, 32, 3)});
    std::vector<std::string> args = filterArgs(
        "OutMode=4 Pause=1 TearoffPosition=9999 PrintPosition=9999 SaveSettings=0",
        dir.path("job.ras"));
    // CUPS hands a filter the job id, user, title, copies and options in that order. The list
    // leaves out the program's name, so index 3 is the number of copies.
    args[3] = "2";
    const filterResult filter = runFilter(
        args, ppd, "", stdoutMode::capture, 0,
        {"CONTENT_TYPE=application/vnd.cups-raster"});
    ASSERT_EQ(filter.status, 0) << filter.err;
    writeFile(dir.path("job.zpl"), filter.out);

    const programResult check = preview({"--check", dir.path("job.zpl")});
    EXPECT_EQ(check.status, 0) << check.err;
    // Three pages of two copies make six labels, numbered 1-2, 3-4 and 5-6. The pause belongs to
    // the last format, so it is listed as coming after the job.
    for (const char* line : {"label 1-2: 64 x 32 dots (0.32 x 0.16 in at 203 dpi), printed 2 times",
                             "label 5-6: 64 x 32 dots (0.32 x 0.16 in at 203 dpi), printed 2 times",
                             "labels: 6, from 3 formats", "print mode: delayed cut",
                             "tear-off adjustment: printer setting (not sent)",
                             "label top: printer setting (not sent)",
                             "saved as power-on settings: no",
                             "pause: after the last label (after the job)"}) {
        // The newline put before the output lets its first line match like the others, and the one
        // after the wanted text keeps a longer line from matching.
        EXPECT_NE(("\n" + check.out).find(std::string("\n") + line + "\n"), std::string::npos)
            << line << " in\n"
            << check.out;
    }
}

}  // namespace
