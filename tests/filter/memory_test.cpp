// The filter's memory is bounded by the page it prints: the largest page the
// printer takes, announced by a header with almost no data behind it, is
// printed within about three times its bitmap of address space.
#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "filter_run.h"

namespace {

using namespace testsupport;

// Under the sanitizers the filter reserves far more address space than any
// such limit, so this runs in optimised builds.
TEST(Memory, TheLargestPageWithLittleDataFitsThreeTimesItsBitmap) {
#if defined(ZPL_SANITIZE)
    GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
#endif
    tempDir dir;
    writeFile(dir.path("printer.ppd"), ppdText(standardOptions()));
    writeFile(dir.path("job.ras"), craftedRaster({{header1Bit(32000, 32000, 4000), "AAAA"}}));
    // 128 MB of bitmap; three times that, and 32 MB for the program and libcups.
    const unsigned limitKiB = 3 * 125000 + 32 * 1024;
    const filterResult r = runFilter(filterArgs("", dir.path("job.ras")), dir.path("printer.ppd"), "",
                                  stdoutMode::capture, limitKiB);
    // The stream ends inside the first line: the page prints, and the job
    // says that its input was cut.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ERROR: The raster stream ends inside page 1; 0 of its 32000 lines were printed\n");
    EXPECT_NE(r.out.find("~DG000.GRF,128000000,4000,"), std::string::npos);
    EXPECT_NE(r.out.find("^PW32000^LL32000"), std::string::npos);
}

}  // namespace
