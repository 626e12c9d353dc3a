// The shipped PPDs offer exactly the settings the filter reads, as decimal
// choice keywords in the ranges the printer accepts, and make CUPS render
// what the filter expects: 1 bit per dot, black = 1, at the model's
// resolution, with the copies made before the filter.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// The PPD interface is how CUPS and the filter read a printer's options;
// libcups marks it deprecated in favour of the destination API.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

struct OptionRange {
    const char* keyword;
    int lowest;
    int highest;
    int defaultChoice;
};

// Every option whose setting changes the filter's output. TearoffPosition
// and PrintPosition count 4-dot steps around 20: -10..50 is -120..+120 dots.
constexpr OptionRange kOptions[] = {
    {"Darkness", 0, 30, 15},
    {"PrintSpeed", 0, 5, 5},
    {"TearoffPosition", -10, 50, 20},
    {"PrintPosition", -10, 50, 20},
    {"PageType", 0, 2, 2},
    {"MediaType", 0, 2, 2},
    {"ImageControl", 0, 1, 0},
    {"Mirror", 0, 1, 0},
    {"Inverse", 0, 1, 0},
    {"Pause", 0, 2, 0},
    {"OutMode", 0, 2, 0},
};

struct Model {
    const char* file;
    unsigned dpi;
};

void PrintTo(const Model& model, std::ostream* os) {
    *os << model.file;
}

class ShippedPpd : public testing::TestWithParam<Model> {
   protected:
    void SetUp() override {
        const std::string path = std::string(ZPL_PPD_DIR) + "/" + GetParam().file;
        ppd_ = ppdOpenFile(path.c_str());
        ASSERT_NE(ppd_, nullptr) << path << ": " << ppdErrorString(ppdLastError(nullptr));
        ppdMarkDefaults(ppd_);
    }
    void TearDown() override {
        if (ppd_ != nullptr)
            ppdClose(ppd_);
    }
    ppd_file_t* ppd_ = nullptr;
};

TEST_P(ShippedPpd, OffersEverySettingAsConsecutiveDecimalKeywords) {
    for (const OptionRange& range : kOptions) {
        SCOPED_TRACE(range.keyword);
        ppd_option_t* option = ppdFindOption(ppd_, range.keyword);
        ASSERT_NE(option, nullptr);
        std::vector<std::string> keywords;
        for (int i = 0; i < option->num_choices; ++i)
            keywords.emplace_back(option->choices[i].choice);
        std::vector<std::string> expected;
        for (int n = range.lowest; n <= range.highest; ++n) expected.push_back(std::to_string(n));
        EXPECT_EQ(keywords, expected);
        EXPECT_STREQ(option->defchoice, std::to_string(range.defaultChoice).c_str());
    }
}

TEST_P(ShippedPpd, OffersNoOptionThatChangesNothing) {
    EXPECT_EQ(ppdFindOption(ppd_, "BackFeed"), nullptr);
}

TEST_P(ShippedPpd, MakesTheCopiesBeforeTheFilter) {
    EXPECT_TRUE(ppd_->manual_copies);
    ASSERT_EQ(ppd_->num_filters, 1);
    EXPECT_STREQ(ppd_->filters[0], "application/vnd.cups-raster 100 rastertozpl");
}

TEST_P(ShippedPpd, RendersOneBitBlackAtTheModelResolution) {
    cups_page_header2_t header;
    ASSERT_EQ(cupsRasterInterpretPPD(&header, ppd_, 0, nullptr, nullptr), 0);
    EXPECT_EQ(header.cupsBitsPerColor, 1u);
    EXPECT_EQ(header.cupsBitsPerPixel, 1u);
    EXPECT_EQ(header.cupsColorSpace, CUPS_CSPACE_K);
    EXPECT_EQ(header.HWResolution[0], GetParam().dpi);
    EXPECT_EQ(header.HWResolution[1], GetParam().dpi);
}

TEST_P(ShippedPpd, DefaultsToFourBySixInchLabelsAndTakesCustomSizes) {
    ppd_size_t* size = ppdPageSize(ppd_, nullptr);
    ASSERT_NE(size, nullptr);
    EXPECT_STREQ(size->name, "w288h432");
    EXPECT_FLOAT_EQ(size->width, 288.0f);
    EXPECT_FLOAT_EQ(size->length, 432.0f);
    EXPECT_TRUE(ppd_->variable_sizes);
    EXPECT_NE(ppdPageSize(ppd_, "Custom.2x1in"), nullptr);
    for (int i = 0; i < ppd_->num_sizes; ++i) {
        SCOPED_TRACE(ppd_->sizes[i].name);
        EXPECT_LE(ppd_->sizes[i].width, ppd_->custom_max[0]);
        EXPECT_LE(ppd_->sizes[i].length, ppd_->custom_max[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ShippedPpd,
                         testing::Values(Model{"zpl203.ppd", 203}, Model{"zpl300.ppd", 300},
                                         Model{"zpl600.ppd", 600}),
                         [](const testing::TestParamInfo<Model>& info) {
                             return "dpi" + std::to_string(info.param.dpi);
                         });

}  // namespace
