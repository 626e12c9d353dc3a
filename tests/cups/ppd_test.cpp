// The shipped PPDs offer exactly the settings the filter reads, as decimal
// choice keywords in the ranges the printer accepts, default to the
// printer's own calibration wherever the filter can leave it alone, and make
// CUPS render what the filter expects: 1 bit per dot, black = 1, at the
// model's resolution, with the copies made before the filter.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "filter_run.h"

// The PPD interface is how CUPS and the filter read a printer's options;
// libcups marks it deprecated in favour of the destination API.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The keyword of the "Printer setting" choice, which sends nothing: the
// printer keeps what was set up on it.
constexpr int kNone = -100;

struct OptionRange {
    const char* keyword;
    int lowest;
    int highest;
    int printerSetting;  // kNone when the option has no such choice
    int defaultChoice;
};

// Every option whose setting changes the filter's output. TearoffPosition
// and PrintPosition count 4-dot steps around 20: -10..50 is -120..+120 dots;
// their printer setting is 9999, far outside that. MediaType and PrintSpeed
// have their printer setting inside their tables (2 and 5); darkness, media
// tracking and print mode take -1, which is in no table. Orientation,
// mirror, inverse and pause are saved by the printer and would carry over to
// the next job, so they default to a plain choice; so does saving the
// settings, as the filter always did.
constexpr OptionRange kOptions[] = {
    {"Darkness", 0, 30, -1, -1},
    {"PrintSpeed", 0, 4, 5, 5},
    {"TearoffPosition", -10, 50, 9999, 9999},
    {"PrintPosition", -10, 50, 9999, 9999},
    {"PageType", 0, 2, -1, -1},
    {"MediaType", 0, 1, 2, 2},
    {"ImageControl", 0, 1, kNone, 0},
    {"Mirror", 0, 1, kNone, 0},
    {"Inverse", 0, 1, kNone, 0},
    {"Pause", 0, 2, kNone, 0},
    {"OutMode", 0, 5, -1, -1},
    {"SaveSettings", 0, 1, kNone, 1},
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

TEST_P(ShippedPpd, OffersEverySettingAsDecimalKeywordsDefaultingToThePrinterSetting) {
    for (const OptionRange& range : kOptions) {
        SCOPED_TRACE(range.keyword);
        ppd_option_t* option = ppdFindOption(ppd_, range.keyword);
        ASSERT_NE(option, nullptr);
        std::vector<std::string> keywords;
        for (int i = 0; i < option->num_choices; ++i)
            keywords.emplace_back(option->choices[i].choice);
        std::vector<std::string> expected;
        for (int n = range.lowest; n <= range.highest; ++n) expected.push_back(std::to_string(n));
        if (range.printerSetting != kNone) {
            expected.push_back(std::to_string(range.printerSetting));
            ppd_choice_t* choice =
                ppdFindChoice(option, std::to_string(range.printerSetting).c_str());
            ASSERT_NE(choice, nullptr);
            EXPECT_STREQ(choice->text, "Printer setting");
        }
        EXPECT_EQ(keywords, expected);
        EXPECT_STREQ(option->defchoice, std::to_string(range.defaultChoice).c_str());
    }
}

// The texts dialogs show for the options whose choices are not numbers.
TEST_P(ShippedPpd, SaysWhatTheChoicesDo) {
    struct optionTexts {
        const char* keyword;
        const char* text;
        std::vector<std::string> choiceTexts;  // in keyword order
    };
    const optionTexts expected[] = {
        {"ImageControl", "Rotate label 180 degrees", {"No", "Yes"}},
        {"SaveSettings", "Save settings on the printer", {"No", "Yes"}},
        {"OutMode",
         "Media Handling",
         {"Tear-off", "Rewind", "Peel-off", "Cutter", "Delayed cut", "Applicator",
          "Printer setting"}},
    };
    for (const optionTexts& option : expected) {
        SCOPED_TRACE(option.keyword);
        ppd_option_t* found = ppdFindOption(ppd_, option.keyword);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->text, option.text);
        std::vector<std::string> texts;
        for (int i = 0; i < found->num_choices; ++i) texts.emplace_back(found->choices[i].text);
        EXPECT_EQ(texts, option.choiceTexts);
    }
}

TEST_P(ShippedPpd, OffersNoOptionThatChangesNothing) {
    EXPECT_EQ(ppdFindOption(ppd_, "BackFeed"), nullptr);
}

// Raster goes through the filter; a document that already is ZPL II goes
// to the printer with no filter at all ("-").
TEST_P(ShippedPpd, MakesTheCopiesBeforeTheFilterAndSendsZplAsItIs) {
    EXPECT_TRUE(ppd_->manual_copies);
    ASSERT_EQ(ppd_->num_filters, 2);
    EXPECT_STREQ(ppd_->filters[0], "application/vnd.cups-raster 100 rastertozpl");
    EXPECT_STREQ(ppd_->filters[1], "application/x-zpl 0 -");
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

// Custom sizes: from 0.25 in square up to the widest print heads, 8.5 in,
// and as long as the label length command takes: 32000 dots at most, and
// within a dot of it.
TEST_P(ShippedPpd, CustomSizesReachTheWidestHeadAndTheLongestLabelLength) {
    const double dpi = GetParam().dpi;
    EXPECT_FLOAT_EQ(ppd_->custom_min[0], 18.0f);
    EXPECT_FLOAT_EQ(ppd_->custom_min[1], 18.0f);
    EXPECT_FLOAT_EQ(ppd_->custom_max[0], 8.5f * 72);
    const double longestDots = std::round(ppd_->custom_max[1] / 72.0 * dpi);
    EXPECT_LE(longestDots, 32000.0);
    EXPECT_GE(longestDots, 31997.0);
}

// With every option at its default, the job setup sends no tear-off
// offset, label top, darkness, media tracking, media type or speed, and the
// page no print mode: the printer keeps its own. Orientation and mirror are
// always sent, and the setup is saved. Expected streams are written from
// the command set, not by the encoder.
TEST_P(ShippedPpd, AJobWithTheDefaultsLeavesThePrinterCalibrationAlone) {
    testsupport::tempDir dir;
    const std::string job = dir.path("job.ras");
    testsupport::writeRasterJob(job, {testsupport::patternPage(64, 8, 1)});
    const std::string ppdPath = std::string(ZPL_PPD_DIR) + "/" + GetParam().file;

    const testsupport::filterResult plain =
        testsupport::runFilter(testsupport::filterArgs("", job), ppdPath);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string setup =
        "\x10"
        "CT~~CD,~CC^~CT~^XA~JSN^PON^PMN^LH0,0^JMA^JUS^LRN^CI0^XZ";
    EXPECT_EQ(plain.out.substr(0, setup.size()), setup);
    EXPECT_NE(plain.out.find("^XA^PW64^LL8^LS0^FT0,32^XG000.GRF,1,1^FS^PQ1,0,1,Y^XZ"),
              std::string::npos)
        << plain.out;
    for (const char* command : {"~TA", "^LT", "~SD", "^MN", "^MT", "^PR", "^MM"})
        EXPECT_EQ(plain.out.find(command), std::string::npos) << command;

    // A job that chooses them gets them; the offsets' "no shift" choice
    // sends a shift of 0 dots, as it always did.
    const testsupport::filterResult chosen = testsupport::runFilter(
        testsupport::filterArgs("Darkness=20 PageType=0 MediaType=1 PrintSpeed=2 OutMode=1 "
                               "TearoffPosition=20 PrintPosition=20",
                               job),
        ppdPath);
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_NE(chosen.out.find("^XA~TA000~JSN^LT0^MNN^MTD^PON^PMN^LH0,0^JMA^PR4,4~SD20^JUS^LRN"),
              std::string::npos)
        << chosen.out;
    EXPECT_NE(chosen.out.find("^XA^MMR^PW64^LL8"), std::string::npos);
}

// Each choice of the print mode and of saving the settings, through the
// built filter with the shipped PPD: the print mode command in every label's
// format (none for the printer setting), the save command ending the setup
// (none for No, and nothing else of the setup changes).
TEST_P(ShippedPpd, EveryPrintModeAndSaveChoiceSendsItsCommand) {
    testsupport::tempDir dir;
    const std::string job = dir.path("job.ras");
    testsupport::writeRasterJob(job, {testsupport::patternPage(64, 8, 1),
                                     testsupport::patternPage(64, 8, 2)});
    const std::string ppdPath = std::string(ZPL_PPD_DIR) + "/" + GetParam().file;
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + what.size()))
            ++n;
        return n;
    };

    struct printMode {
        const char* choice;
        const char* command;  // nullptr: no print mode command at all
    };
    const printMode modes[] = {{"0", "^MMT"}, {"1", "^MMR"}, {"2", "^MMP"}, {"3", "^MMC"},
                               {"4", "^MMD"}, {"5", "^MMA"}, {"-1", nullptr}};
    for (const printMode& mode : modes) {
        SCOPED_TRACE(std::string("OutMode=") + mode.choice);
        const testsupport::filterResult r = testsupport::runFilter(
            testsupport::filterArgs(std::string("OutMode=") + mode.choice, job), ppdPath);
        ASSERT_EQ(r.status, 0) << r.err;
        if (mode.command == nullptr) {
            EXPECT_EQ(r.out.find("^MM"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(count(r.out, std::string("^XA") + mode.command + "^PW64^LL8"), 2u) << r.out;
            EXPECT_EQ(count(r.out, "^MM"), 2u) << r.out;
        }
    }

    const std::string setupStart =
        "\x10"
        "CT~~CD,~CC^~CT~^XA~JSN^PON^PMN^LH0,0^JMA";
    const std::string setupEnd = "^LRN^CI0^XZ";
    struct save {
        const char* options;
        bool saved;
    };
    const save saves[] = {{"", true}, {"SaveSettings=1", true}, {"SaveSettings=0", false}};
    for (const save& choice : saves) {
        SCOPED_TRACE(std::string("options \"") + choice.options + "\"");
        const testsupport::filterResult r =
            testsupport::runFilter(testsupport::filterArgs(choice.options, job), ppdPath);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string setup = setupStart + (choice.saved ? "^JUS" : "") + setupEnd;
        EXPECT_EQ(r.out.substr(0, setup.size()), setup) << r.out;
        EXPECT_EQ(count(r.out, "^JU"), choice.saved ? 1u : 0u) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ShippedPpd,
                         testing::Values(Model{"zpl203.ppd", 203}, Model{"zpl300.ppd", 300},
                                         Model{"zpl600.ppd", 600}),
                         [](const testing::TestParamInfo<Model>& model) {
                             return "dpi" + std::to_string(model.param.dpi);
                         });

}  // namespace
