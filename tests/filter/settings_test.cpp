// Reading the job settings from a PPD of the test's own and job options.
#include "settings.h"

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "filter_run.h"
#include "job_settings.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using testsupport::optionsWithout;
using testsupport::ppdOption;
using testsupport::ppdText;
using testsupport::standardOptions;
using testsupport::standardSettings;
using testsupport::tempDir;
using testsupport::writeFile;

// Turns the settings into one line of name and value pairs, so a single EXPECT_EQ compares them
// together and a failure shows which field differs. Only fields written here take part in those
// comparisons, so a field added to the struct must be added here too.
std::string describe(const settings_& s) {
    std::ostringstream o;
    o << "model " << s.modelNumber << " pagewidth " << s.pagewidth << " pageheight " << s.pageheight
      << " printtype " << s.printtype << " pagetype " << s.pagetype << " imagecontrol "
      << s.imagecontrol << " papersize " << s.papersize << " outpagemode " << s.outpagemode
      << " density " << s.density << " printposition " << s.printposition << " tearoffposition "
      << s.tearoffposition << " printquality " << s.printquality << " topsearch " << s.topsearch
      << " focusArea " << s.focusArea << " bytesPerScanLine " << s.bytesPerScanLine
      << " bytesPerScanLineStd " << s.bytesPerScanLineStd << " backfeed " << s.backfeed
      << " mirror " << s.mirror << " inverse " << s.inverse << " printspeed " << s.printspeed
      << " pause " << s.pause;
    return o.str();
}

// Each test gets a fresh fixture object, and with it its own directory and PPD path. A test may
// call read() many times: each call rewrites the same file and points PPD at it again. The
// variable belongs to the process and stays set after the test ends.
class JobSettings : public testing::Test {
   protected:
    // Settings read with `options` from a PPD holding `ppdOptions`.
    settings_ read(const std::vector<ppdOption>& ppdOptions, const char* options,
                   int modelNumber = 0) {
        writeFile(ppdPath_, ppdText(ppdOptions, modelNumber));
        setenv("PPD", ppdPath_.c_str(), 1);
        settings_ s;
        // A field that was skipped would show up as 0x5A5A5A5A, which is 1515870810 and matches no
        // expected value.
        std::memset(&s, 0x5A, sizeof s);  // every field must be set, none left over
        // This is EXPECT rather than ASSERT because the ASSERT macros return without a value,
        // which does not compile in a function returning settings_.
        EXPECT_TRUE(initializeSettings(options, &s));
        return s;
    }

    // Must stay declared before ppdPath_, whose initialiser calls dir_.path(): members are built
    // in declaration order.
    tempDir dir_;
    std::string ppdPath_ = dir_.path("test.ppd");
};

// Model number 7 goes into the PPD text and must come back unchanged; the second read leaves the
// argument at its default of 0.
TEST_F(JobSettings, DefaultsFromThePpd) {
    settings_ expected = standardSettings();
    expected.modelNumber = 7;
    EXPECT_EQ(describe(read(standardOptions(), "", 7)), describe(expected));
    expected.modelNumber = 0;
    EXPECT_EQ(describe(read(standardOptions(), "")), describe(expected));
}

// Each case starts from the standard settings and changes one field through a member pointer.
// Comparing the whole description proves both that the option reaches its own field and that it
// disturbs none of the others described.
TEST_F(JobSettings, AJobOptionOverridesTheDefaultOfEachOption) {
    const struct {
        const char* options;
        int32_t settings_::*field;
        int32_t expected;
    } cases[] = {
        {"PageSize=3", &settings_::papersize, 3},
        {"PrintPosition=12", &settings_::printposition, 12},
        {"TearoffPosition=25", &settings_::tearoffposition, 25},
        {"BackFeed=3", &settings_::backfeed, 3},
        {"PageType=2", &settings_::pagetype, 2},
        {"MediaType=0", &settings_::printtype, 0},
        {"ImageControl=1", &settings_::imagecontrol, 1},
        {"Mirror=1", &settings_::mirror, 1},
        {"Inverse=1", &settings_::inverse, 1},
        {"PrintSpeed=5", &settings_::printspeed, 5},
        {"Pause=2", &settings_::pause, 2},
        {"Darkness=20", &settings_::density, 20},
        {"OutMode=1", &settings_::outpagemode, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        settings_ expected = standardSettings();
        // The dot binds tighter than the member pointer operator, so this reads as
        // expected.*(c.field).
        expected.*c.field = c.expected;
        EXPECT_EQ(describe(read(standardOptions(), c.options)), describe(expected));
    }
}

TEST_F(JobSettings, SeveralJobOptionsAtOnce) {
    settings_ expected = standardSettings();
    expected.density = 30;
    expected.mirror = 1;
    expected.printspeed = 4;
    // Unknown=3 has no counterpart in the expected settings: it must neither make the read fail
    // nor change a described field.
    EXPECT_EQ(describe(read(standardOptions(), "Darkness=30 Mirror=1 PrintSpeed=4 Unknown=3")),
              describe(expected));
}

TEST_F(JobSettings, AJobValueThatIsNotAChoiceLeavesTheDefault) {
    // The value is matched against the PPD's choices before it becomes a number. Otherwise "x"
    // would give 0 and "-1" would look like a missing option; all four must leave the default of
    // 15.
    for (const char* options : {"Darkness=99", "Darkness=x", "Darkness=", "Darkness=-1"}) {
        EXPECT_EQ(read(standardOptions(), options).density, 15) << options;
    }
}

// libcups takes a job option named "mirror" for the standard mirror attribute;
// the printer's own "Mirror" option still gets the job's choice.
TEST_F(JobSettings, TheJobsMirrorChoiceReachesTheMirrorOption) {
    // Either spelling selects a choice when the value is one of the option's keywords. "true" is
    // not such a keyword, and libcups parses a bare "mirror" as mirror=true, so both leave the
    // default 0.
    const struct {
        const char* options;
        int32_t expected;
    } cases[] = {
        {"Mirror=1", 1}, {"mirror=1", 1}, {"Mirror=0", 0}, {"mirror=true", 0}, {"mirror", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(standardOptions(), c.options).mirror, c.expected) << c.options;
    }
}

TEST_F(JobSettings, AnOptionThePpdLacksIsMinusOne) {
    const struct {
        const char* keyword;
        int32_t settings_::*field;
    } cases[] = {
        {"PageSize", &settings_::papersize},
        {"PrintPosition", &settings_::printposition},
        {"TearoffPosition", &settings_::tearoffposition},
        {"BackFeed", &settings_::backfeed},
        {"PageType", &settings_::pagetype},
        {"MediaType", &settings_::printtype},
        {"ImageControl", &settings_::imagecontrol},
        {"Mirror", &settings_::mirror},
        {"Inverse", &settings_::inverse},
        {"PrintSpeed", &settings_::printspeed},
        {"Pause", &settings_::pause},
        {"Darkness", &settings_::density},
        {"OutMode", &settings_::outpagemode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        settings_ expected = standardSettings();
        expected.*c.field = -1;
        // The job still asks for the option that was taken out, so this also shows that a job
        // option cannot supply a value the PPD has no option for.
        const std::string jobOption = std::string(c.keyword) + "=1";
        EXPECT_EQ(describe(read(optionsWithout(c.keyword), jobOption.c_str())), describe(expected));
    }
}

TEST_F(JobSettings, ADefaultThatNamesNoChoiceIsMinusOneUnlessTheJobChooses) {
    // The standard Mirror is removed first, so the only definition left is the one whose default,
    // 5, is not among its choices 0 and 1.
    std::vector<ppdOption> options = optionsWithout("Mirror");
    options.push_back({"Mirror", "5", {"0", "1"}});
    EXPECT_EQ(read(options, "").mirror, -1);
    EXPECT_EQ(read(options, "Mirror=1").mirror, 1);
}

TEST_F(JobSettings, ChoiceKeywordsAreReadAsAtoiReadsThem) {
    const struct {
        const char* keyword;
        int32_t expected;
    } cases[] = {
        {"+7", 7},
        {"07", 7},
        {"08", 8},
        {"-2", -2},
        {"x", 0},
        {"12abc", 12},
        {"2147483647", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        std::vector<ppdOption> options = optionsWithout("Darkness");
        // The keyword is both the default and one of the choices, so it can be marked without a
        // job option. The extra choice "15" serves the second half of the loop.
        options.push_back({"Darkness", c.keyword, {"15", c.keyword}});
        EXPECT_EQ(read(options, "").density, c.expected);
        // Chosen by the job instead of by default.
        options.back().defaultChoice = "15";
        // With the default now 15, a job choice that was not applied would show as 15, which none
        // of the cases expects.
        const std::string jobOption = std::string("Darkness=") + c.keyword;
        EXPECT_EQ(read(options, jobOption.c_str()).density, c.expected);
    }
}

// Calls the conversion directly, so it can also try an empty keyword and leading blanks. Digits
// must follow the sign at once, so "- 7" gives 0, and "0x10" stops at the x. Values beyond the
// 32-bit range stick at its ends: 2147483648 is one too many and gives INT32_MAX. The 30-digit
// case would overflow even a 64-bit sum.
TEST(ChoiceKeywordNumber, AtoiRulesWithoutOverflow) {
    const struct {
        const char* keyword;
        int32_t expected;
    } cases[] = {
        {"7", 7},
        {" 7", 7},
        {"\t 7", 7},
        {"+7", 7},
        {"07", 7},
        {"08", 8},
        {"-2", -2},
        {"x", 0},
        {"", 0},
        {"7x", 7},
        {"- 7", 0},
        {"0x10", 0},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"123456789012345678901234567890", INT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choiceKeywordNumber(c.keyword), c.expected) << '"' << c.keyword << '"';
    }
}

// A PPD line cannot give a keyword with a leading blank, so the keyword is set
// on the parsed PPD.
TEST(GetOptionChoiceIndex, KeywordWithALeadingBlank) {
    tempDir dir;
    const std::string path = dir.path("blank.ppd");
    writeFile(path, ppdText({{"Darkness", "7", {"7"}}}));
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    ASSERT_NE(ppd, nullptr);
    // Without this no choice is marked, and the lookup on the next line would find nothing.
    ppdMarkDefaults(ppd);
    ppd_choice_t* choice = ppdFindMarkedChoice(ppd, "Darkness");
    ASSERT_NE(choice, nullptr);
    // The keyword is an array inside the parsed PPD, so it is edited in place, and the call below
    // sees " 7" through the same ppd pointer.
    std::strcpy(choice->choice, " 7");
    EXPECT_EQ(getOptionChoiceIndex("Darkness", ppd), 7);
    // This PPD defines Darkness alone, so Mirror gives -1, distinct from the 0 of a keyword
    // without digits.
    EXPECT_EQ(getOptionChoiceIndex("Mirror", ppd), -1);
    ppdClose(ppd);
}

// Covers a variable that is unset, a file that cannot be opened and two that open but do not
// parse. Messages are compared whole, including the system's or libcups's own reason, so a change
// in that wording fails the test too.
TEST(InitializeSettings, FailsWithAStatusLineWithoutAUsablePpd) {
    tempDir dir;
    writeFile(dir.path("garbage.ppd"), "not a PPD\n");
    writeFile(dir.path("empty.ppd"), "");
    const struct {
        std::string ppd;  // "" for unset
        std::string message;
    } cases[] = {
        {"", "ERROR: No PPD file: the PPD environment variable is not set\n"},
        {dir.path("missing.ppd"), "ERROR: Unable to open PPD file \"" + dir.path("missing.ppd") +
                                      "\" - No such file or directory\n"},
        {dir.path("garbage.ppd"), "ERROR: Unable to read PPD file \"" + dir.path("garbage.ppd") +
                                      "\" - Missing asterisk in column 1 on line 1\n"},
        {dir.path("empty.ppd"), "ERROR: Unable to read PPD file \"" + dir.path("empty.ppd") +
                                    "\" - Missing PPD-Adobe-4.x header on line 0\n"},
    };
    for (const auto& c : cases) {
        if (c.ppd.empty()) {
            // Needed because an earlier test in the same process may have left PPD set.
            unsetenv("PPD");
        } else {
            setenv("PPD", c.ppd.c_str(), 1);
        }
        settings_ s;
        std::memset(&s, 0x5A, sizeof s);
        // Capture begins just before the call and must be ended by GetCapturedStderr in the same
        // round, since googletest allows only one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(initializeSettings("Darkness=20", &s));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // The job asked for 20, so storing options before the PPD had been read would show here.
        EXPECT_EQ(s.density, 0x5A5A5A5A);  // untouched
    }
}

}  // namespace
