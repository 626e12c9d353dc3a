// The stream checker that the CUPS end-to-end test relies on: it passes a
// good stream from the filter and fails broken copies of it, including one
// that decodes to the right bitmap but is not the reference encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "filter_run.h"

namespace {

using namespace testsupport;

// `text` with the first `from` at or after `start` replaced by `to`.
std::string replaceFirst(std::string text, const std::string& from, const std::string& to,
                         std::size_t start = 0) {
    const std::size_t at = text.find(from, start);
    EXPECT_NE(at, std::string::npos) << "the good stream lacks " << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class StreamCheck : public testing::Test {
   protected:
    void SetUp() override {
        // Two pages of 112 x 50 dots: 14 bytes padded to 16 per row, 64 rows,
        // with runs, zero fills (some of just the two padding bytes) and row
        // repeats in their graphics.
        writeRasterJob(raster_, {patternPage(112, 50, 1), patternPage(112, 50, 2)});
        const filterResult r =
            runFilter(filterArgs("", raster_), std::string(ZPL_PPD_DIR "/zpl203.ppd"));
        ASSERT_EQ(r.status, 0) << r.err;
        good_ = r.out;
    }

    programResult check(const std::string& stream,
                                     const std::vector<std::string>& options = {}) {
        const std::string path = dir_.path("stream" + std::to_string(streams_++) + ".zpl");
        writeFile(path, stream);
        std::vector<std::string> argv = {ZPL_STREAM_CHECK_PATH, path, raster_};
        argv.insert(argv.end(), options.begin(), options.end());
        programOptions o;
        o.outPath = dir_.path("check.out");
        o.err = outputTo::sameAsOut;
        return run(argv, o);
    }

    // Where the first page's graphic data begin.
    std::size_t payloadStart() const {
        const std::size_t download = good_.find("~DG000.GRF,");
        const std::size_t total = good_.find(',', download + 11);
        return good_.find(',', total + 1) + 1;
    }

    tempDir dir_;
    std::string raster_ = dir_.path("job.ras");
    std::string good_;
    int streams_ = 0;
};

TEST_F(StreamCheck, TheFiltersStreamPasses) {
    const programResult r = check(good_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("OK: "), std::string::npos) << r.out;
}

TEST_F(StreamCheck, BrokenStreamsFail) {
    const std::size_t data = payloadStart();
    std::string digitChanged = good_;
    const std::size_t digit = digitChanged.find_first_of("0123456789ABCDEF", data);
    digitChanged[digit] = digitChanged[digit] == '1' ? '2' : '1';
    const std::string kDelete = "^XA^ID000.GRF^FS^XZ";
    const std::string setup = good_.substr(0, good_.find("~DG"));

    const struct {
        const char* what;
        std::string stream;
        std::vector<std::string> options;
    } cases[] = {
        {"one hex digit changed", digitChanged, {}},
        {"a row repeat dropped", replaceFirst(good_, ":", "", data), {}},
        // A 16-byte zero row as 32 zeros ("gR0": 20 and 12) instead of the fill: the
        // same bitmap, so only the reference encoding tells.
        {"a zero row spelled out", replaceFirst(good_, ":,\r\n", ":gR0\r\n", data), {}},
        {"a wrong field origin", replaceFirst(good_, "^FT0,64", "^FT0,63"), {}},
        {"a delete format missing", replaceFirst(good_, kDelete, ""), {}},
        {"the last page missing", good_.substr(0, good_.rfind("~DG")), {}},
        {"a page more than the copies", good_, {"--copies", "2"}},
        {"the setup again between the pages", replaceFirst(good_, kDelete, kDelete + setup), {}},
        {"inverse printing expected", good_, {"--inverse"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const programResult r = check(c.stream, c.options);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("FAIL: "), std::string::npos) << r.out;
    }
}

}  // namespace
