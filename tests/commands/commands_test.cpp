// Command tables, the output primitives and the two command sequences, byte
// for byte.
#include "commands.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "test_settings.h"
#include "text_edit.h"

namespace {

using testsupport::captured;

// Lengths of zero or below give an empty string: a negative one cast to size_t would ask for a
// huge read from a null pointer.
std::string bytesOf(command c) {
    return c.length > 0 ? std::string(c.command, static_cast<std::size_t>(c.length)) : "";
}

// One table entry with the bytes it must hold. Empty bytes stand for an entry that sends nothing,
// which must have length 0 and a null pointer.
struct tableCase {
    const char* name;
    command entry;
    std::string bytes;
};

std::vector<tableCase> allCommands() {
    // The 0x10 byte is a literal of its own because a hex escape takes in every hex digit after
    // it: written together with the text, it would swallow the C of "CT".
    std::vector<tableCase> cases = {
        {"btChangeCmmd", btChangeCmmd, std::string("\x10") + "CT~~CD,~CC^~CT~"},
        {"btStartFormat", btStartFormat, "^XA"},
        {"btAdjustTearoff", btAdjustTearoff, "~TA000"},
        {"btAdjustTop", btAdjustTop, "^LT0"},
        {"btLabelHome", btLabelHome, "^LH0,0"},
        {"btResolution", btResolution, "^JMA"},
        {"btUpdateConfig", btUpdateConfig, "^JUS"},
        {"btInterFont", btInterFont, "^CI0"},
        {"btEndFormat", btEndFormat, "^XZ"},
        {"btAdjustPosition", btAdjustPosition, "^LS0"},
        {"btMagnify", btMagnify, "^XG000.GRF,1,1"},
        {"btFieldSeparate", btFieldSeparate, "^FS"},
        {"btDelete", btDelete, "^ID000.GRF"},
        {"btPause_No", btPause_No, "^PQ1,0,1,Y"},
        {"btPause_AfterJob", btPause_AfterJob, "^PQ1,0,1,Y^PP"},
        {"btPause_AfterLabel", btPause_AfterLabel, "^PQ1,1,1,N"},
        {"btOperationMode[0]", btOperationMode[0], "^MMT"},
        {"btOperationMode[1]", btOperationMode[1], "^MMR"},
        {"btOperationMode[2]", btOperationMode[2], "^MMP"},
        {"btOperationMode[3]", btOperationMode[3], "^MMC"},
        {"btOperationMode[4]", btOperationMode[4], "^MMD"},
        {"btOperationMode[5]", btOperationMode[5], "^MMA"},
        {"btInverse[0]", btInverse[0], "^LRN"},
        {"btInverse[1]", btInverse[1], "^LRY"},
        {"btBackFeed[0]", btBackFeed[0], "~JSO"},
        {"btBackFeed[1]", btBackFeed[1], "~JSB"},
        {"btBackFeed[2]", btBackFeed[2], "~JSN"},
        {"btBackFeed[3]", btBackFeed[3], "~JSA"},
        {"btPaperType[0]", btPaperType[0], "^MNN"},
        {"btPaperType[1]", btPaperType[1], "^MNM"},
        {"btPaperType[2]", btPaperType[2], "^MNW"},
        {"btThermal[0]", btThermal[0], "^MTT"},
        {"btThermal[1]", btThermal[1], "^MTD"},
        {"btThermal[2]", btThermal[2], ""},
        {"btRote180[0]", btRote180[0], "^PON"},
        {"btRote180[1]", btRote180[1], "^POI"},
        {"btMirror[0]", btMirror[0], "^PMN"},
        {"btMirror[1]", btMirror[1], "^PMY"},
        {"btSpeed[0]", btSpeed[0], "^PR2,2"},
        {"btSpeed[1]", btSpeed[1], "^PR3,3"},
        {"btSpeed[2]", btSpeed[2], "^PR4,4"},
        {"btSpeed[3]", btSpeed[3], "^PR5,5"},
        {"btSpeed[4]", btSpeed[4], "^PR6,6"},
        {"btSpeed[5]", btSpeed[5], ""},
    };
    // The darkness value is written without leading zeros, so entry 9 is "~SD9" and entry 10 is
    // "~SD10".
    for (std::size_t n = 0; n < btDarkness.size(); n++) {
        cases.push_back({"btDarkness[n]", btDarkness[n], "~SD" + std::to_string(n)});
    }
    return cases;
}

TEST(CommandTables, EveryEntryHasExactlyItsBytesAndLength) {
    for (const tableCase& c : allCommands()) {
        // The bytes are part of the trace because the darkness entries all share one name.
        SCOPED_TRACE(std::string(c.name) + " " + c.bytes);
        // This must stop the test on a mismatch: the comparison below reads as many characters as
        // are expected, which would run past the end of a shorter entry.
        ASSERT_EQ(c.entry.length, static_cast<int32_t>(c.bytes.size()));
        if (c.bytes.empty()) {
            EXPECT_EQ(c.entry.command, nullptr);
        } else {
            EXPECT_EQ(std::string(c.entry.command, c.bytes.size()), c.bytes);
        }
        // The same entry once more through outputCommand, so the writer is held to the table's
        // length as well as the table itself.
        EXPECT_EQ(captured([&](std::FILE* out) { outputCommand(c.entry, out); }), c.bytes);
    }
}

// The list in allCommands is written by hand, except for darkness, which follows the table's own
// size. An entry added to or dropped from a table's end shows up in these counts; 31 darkness
// entries are the values 0 to 30.
TEST(CommandTables, SizesAndTheGraphicNameAgree) {
    EXPECT_EQ(btOperationMode.size(), 6u);
    EXPECT_EQ(btInverse.size(), 2u);
    EXPECT_EQ(btBackFeed.size(), 4u);
    EXPECT_EQ(btPaperType.size(), 3u);
    EXPECT_EQ(btThermal.size(), 3u);
    EXPECT_EQ(btRote180.size(), 2u);
    EXPECT_EQ(btMirror.size(), 2u);
    EXPECT_EQ(btSpeed.size(), 6u);
    EXPECT_EQ(btDarkness.size(), 31u);
    // The format that prints the graphic and the one that deletes it must use the same name,
    // otherwise the delete would miss the graphic that was printed.
    EXPECT_NE(bytesOf(btMagnify).find("000.GRF"), std::string::npos);
    EXPECT_NE(bytesOf(btDelete).find("000.GRF"), std::string::npos);
}

TEST(OutputCommand, WritesOnlyItsBytesAndNothingForEmptyOrNegativeLengths) {
    const std::string change = captured([](std::FILE* out) { outputCommand(btChangeCmmd, out); });
    // One control byte and 15 characters. The assertion also keeps front and back from being
    // called on an empty string.
    ASSERT_EQ(change.size(), 16u);
    EXPECT_EQ(change.front(), '\x10');
    EXPECT_EQ(change.back(), '~');
    EXPECT_EQ(captured([](std::FILE* out) { outputCommand(btPause_AfterJob, out); }),
              "^PQ1,0,1,Y^PP");
    // Two empty table entries and a hand-made command of negative length: each must write nothing,
    // and the null pointer must not be read.
    EXPECT_EQ(captured([](std::FILE* out) {
                  outputCommand(btThermal[2], out);
                  outputCommand(btSpeed[5], out);
                  outputCommand(command{-1, nullptr}, out);
              }),
              "");
    // Commands follow each other with no separator or line end between them.
    EXPECT_EQ(captured([](std::FILE* out) {
                  outputCommand(btStartFormat, out);
                  outputCommand(btOperationMode[0], out);
              }),
              "^XA^MMT");
}

TEST(OutputCommand, SelectionOutsideATableIsEmpty) {
    // The table has six entries, so -1 and 6 are the first indexes outside it on either side. The
    // 32-bit extremes stand for settings far out of range; -1 is also what an option that cannot
    // be resolved leaves in the settings.
    for (int64_t index : {int64_t{-1}, int64_t{6}, int64_t{INT32_MIN}, int64_t{INT32_MAX}}) {
        EXPECT_EQ(selectCommand(btOperationMode, index).length, 0);
        EXPECT_EQ(selectCommand(btOperationMode, index).command, nullptr);
    }
    // The first and last valid darkness values still select their own entries.
    EXPECT_EQ(bytesOf(selectCommand(btDarkness, 30)), "~SD30");
    EXPECT_EQ(bytesOf(selectCommand(btDarkness, 0)), "~SD0");
}

// A precision of three pads with zeros but never cuts: 4 becomes 004 and 1000 stays 1000. A minus
// sign in the format is plain text, so the sequences can pass the absolute value and still get
// "-004".
TEST(OutputFormatted, FollowsPrintfRulesAndStopsAtTheTerminator) {
    const struct {
        const char* format;
        int value;
        const char* expected;
    } cases[] = {
        {"~TA%.3d", 4, "~TA004"},   {"~TA%.3d", 100, "~TA100"}, {"~TA%.3d", 1000, "~TA1000"},
        {"~TA-%.3d", 4, "~TA-004"}, {"^LT%d", 4, "^LT4"},       {"^LT-%d", 80, "^LT-80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captured([&](std::FILE* out) { outputFormatted(out, c.format, c.value); }),
                  c.expected);
    }
    // The longest text a 32-bit value can give, 11 characters, three times in one call.
    EXPECT_EQ(captured([](std::FILE* out) {
                  outputFormatted(out, "^GB%d,%d,%d", INT32_MIN, INT32_MIN, INT32_MIN);
              }),
              "^GB-2147483648,-2147483648,-2147483648");
}

// The first worked example: a plain job whose setup is saved.
settings_ setupExample1() {
    return testsupport::plainJobSettings();
}

// Sent before the setup format. It is kept apart from kSetup1 so that the cases below edit only
// the format itself.
const std::string kChange = std::string("\x10") + "CT~~CD,~CC^~CT~";
// The zero offsets in ~TA000 and ^LT0 belong to position 20. The other commands can be read off
// the tables: ^MNN is tracking 0, ^MTD media 1, ^PR4,4 speed 2 and ~SD15 darkness 15.
const std::string kSetup1 = "^XA~TA000~JSN^LT0^MNN^MTD^PON^PMN^LH0,0^JMA^PR4,4~SD15^JUS^LRN^CI0^XZ";

std::string setupOf(settings_ s) {
    return captured([&](std::FILE* out) { jobSetup(s, out); });
}

TEST(JobSetup, WorkedExamples) {
    EXPECT_EQ(setupOf(setupExample1()), kChange + kSetup1);

    settings_ s{};
    // Positions count steps of 4 dots from 20: (25 - 20) * 4 gives ~TA020, and (12 - 20) * 4 gives
    // ^LT-32 below. The tear-off value is padded to three digits, the label top is not.
    s.tearoffposition = 25;
    s.printposition = 12;
    s.pagetype = 2;
    s.printtype = 0;
    s.imagecontrol = 1;
    s.mirror = 1;
    s.printspeed = 4;
    s.density = 30;
    s.savesettings = 1;
    EXPECT_EQ(setupOf(s),
              kChange + "^XA~TA020~JSN^LT-32^MNW^MTT^POI^PMY^LH0,0^JMA^PR6,6~SD30^JUS^LRN^CI0^XZ");
}

// The setup of the first worked example with one setting changed is that
// example with one command replaced (or dropped, for "").
struct setupCase {
    const char* what;
    std::function<void(settings_&)> change;
    // The command expected to change and what takes its place. Where both are the same text, the
    // case shows that the setting leaves the setup as it was.
    std::string from;
    std::string to;
};

// Values outside a table drop their command and leave the rest of the format in place. Backfeed is
// different: 0, 3 and -1 all still give ~JSN. Saving is left out only for 0, so a missing choice
// (-1) still sends ^JUS.
TEST(JobSetup, EachSettingChangesOnlyItsCommand) {
    // The offset needs 64-bit arithmetic: (2147483647 - 20) * 4 is 8589934508, far beyond 32 bits.
    // The value 9999 alone means that the printer keeps its own position and no command is sent;
    // its neighbours 9998 and 10000 are computed like any other, the first giving 9978 * 4 =
    // 39912.
    const std::vector<setupCase> cases = {
        {"tear-off 19", [](settings_& s) { s.tearoffposition = 19; }, "~TA000", "~TA-004"},
        {"tear-off 21", [](settings_& s) { s.tearoffposition = 21; }, "~TA000", "~TA004"},
        {"tear-off 45", [](settings_& s) { s.tearoffposition = 45; }, "~TA000", "~TA100"},
        {"tear-off 100", [](settings_& s) { s.tearoffposition = 100; }, "~TA000", "~TA320"},
        {"tear-off 270", [](settings_& s) { s.tearoffposition = 270; }, "~TA000", "~TA1000"},
        {"tear-off 0", [](settings_& s) { s.tearoffposition = 0; }, "~TA000", "~TA-080"},
        {"tear-off -1", [](settings_& s) { s.tearoffposition = -1; }, "~TA000", "~TA-084"},
        {"tear-off max", [](settings_& s) { s.tearoffposition = INT32_MAX; }, "~TA000",
         "~TA8589934508"},
        {"tear-off min", [](settings_& s) { s.tearoffposition = INT32_MIN; }, "~TA000",
         "~TA-8589934672"},
        {"top 19", [](settings_& s) { s.printposition = 19; }, "^LT0", "^LT-4"},
        {"top 21", [](settings_& s) { s.printposition = 21; }, "^LT0", "^LT4"},
        {"top 0", [](settings_& s) { s.printposition = 0; }, "^LT0", "^LT-80"},
        {"top -1", [](settings_& s) { s.printposition = -1; }, "^LT0", "^LT-84"},
        {"top min", [](settings_& s) { s.printposition = INT32_MIN; }, "^LT0", "^LT-8589934672"},
        {"tracking 1", [](settings_& s) { s.pagetype = 1; }, "^MNN", "^MNM"},
        {"tracking 2", [](settings_& s) { s.pagetype = 2; }, "^MNN", "^MNW"},
        {"tracking 3", [](settings_& s) { s.pagetype = 3; }, "^MNN", ""},
        {"tracking -1", [](settings_& s) { s.pagetype = -1; }, "^MNN", ""},
        {"media 0", [](settings_& s) { s.printtype = 0; }, "^MTD", "^MTT"},
        {"media 2", [](settings_& s) { s.printtype = 2; }, "^MTD", ""},
        {"media 3", [](settings_& s) { s.printtype = 3; }, "^MTD", ""},
        {"media -1", [](settings_& s) { s.printtype = -1; }, "^MTD", ""},
        {"rotate 1", [](settings_& s) { s.imagecontrol = 1; }, "^PON", "^POI"},
        {"rotate 2", [](settings_& s) { s.imagecontrol = 2; }, "^PON", ""},
        {"rotate -1", [](settings_& s) { s.imagecontrol = -1; }, "^PON", ""},
        {"mirror 1", [](settings_& s) { s.mirror = 1; }, "^PMN", "^PMY"},
        {"mirror 2", [](settings_& s) { s.mirror = 2; }, "^PMN", ""},
        {"mirror -1", [](settings_& s) { s.mirror = -1; }, "^PMN", ""},
        {"speed 0", [](settings_& s) { s.printspeed = 0; }, "^PR4,4", "^PR2,2"},
        {"speed 1", [](settings_& s) { s.printspeed = 1; }, "^PR4,4", "^PR3,3"},
        {"speed 3", [](settings_& s) { s.printspeed = 3; }, "^PR4,4", "^PR5,5"},
        {"speed 4", [](settings_& s) { s.printspeed = 4; }, "^PR4,4", "^PR6,6"},
        {"speed 5", [](settings_& s) { s.printspeed = 5; }, "^PR4,4", ""},
        {"speed 6", [](settings_& s) { s.printspeed = 6; }, "^PR4,4", ""},
        {"speed -1", [](settings_& s) { s.printspeed = -1; }, "^PR4,4", ""},
        {"darkness 0", [](settings_& s) { s.density = 0; }, "~SD15", "~SD0"},
        {"darkness 9", [](settings_& s) { s.density = 9; }, "~SD15", "~SD9"},
        {"darkness 10", [](settings_& s) { s.density = 10; }, "~SD15", "~SD10"},
        {"darkness 30", [](settings_& s) { s.density = 30; }, "~SD15", "~SD30"},
        {"darkness 31", [](settings_& s) { s.density = 31; }, "~SD15", ""},
        {"darkness -1", [](settings_& s) { s.density = -1; }, "~SD15", ""},
        {"backfeed 0", [](settings_& s) { s.backfeed = 0; }, "~JSN", "~JSN"},
        {"backfeed 3", [](settings_& s) { s.backfeed = 3; }, "~JSN", "~JSN"},
        {"backfeed -1", [](settings_& s) { s.backfeed = -1; }, "~JSN", "~JSN"},
        {"tear-off printer setting", [](settings_& s) { s.tearoffposition = 9999; }, "~TA000",
         ""},
        {"tear-off 9998", [](settings_& s) { s.tearoffposition = 9998; }, "~TA000", "~TA39912"},
        {"top printer setting", [](settings_& s) { s.printposition = 9999; }, "^LT0", ""},
        {"top 10000", [](settings_& s) { s.printposition = 10000; }, "^LT0", "^LT39920"},
        {"save no", [](settings_& s) { s.savesettings = 0; }, "^JUS", ""},
        {"save missing", [](settings_& s) { s.savesettings = -1; }, "^JUS", "^JUS"},
        {"save 2", [](settings_& s) { s.savesettings = 2; }, "^JUS", "^JUS"},
        {"unread fields",
         [](settings_& s) {
             // Output mode, inverse and pause take effect in the formats endPage writes for each
             // label. The setup must ignore them, and so it keeps ^LRN even when inverse is 1.
             s.outpagemode = 2;
             s.inverse = 1;
             s.pause = 2;
             s.papersize = 3;
             s.modelNumber = 9;
         },
         "^XA", "^XA"},
    };
    for (const setupCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that one change does not carry over into the next.
        settings_ s = setupExample1();
        c.change(s);
        EXPECT_EQ(setupOf(s), kChange + replaced(kSetup1, c.from, c.to));
    }
}

// Sets the three fields that the endPage tests vary and leaves all others at zero.
settings_ pageSettings(int32_t outpagemode, int32_t inverse, int32_t pause) {
    settings_ s{};
    s.outpagemode = outpagemode;
    s.inverse = inverse;
    s.pause = pause;
    return s;
}

// Leaves out the last argument of endPage. Its default acts as one copy of the job's last label,
// which is why a pause of 1 gives ^PP in the tests that use this helper.
std::string trailerOf(settings_ s, int32_t width, int32_t height, int32_t lWidth, int32_t lHeight) {
    return captured([&](std::FILE* out) { endPage(s, width, height, lWidth, lHeight, out); });
}

TEST(EndPage, WorkedExamples) {
    // ^PW and ^LL carry the label's own size, while ^FT uses the padded height: 1218 rows are
    // rounded up to 1248. The graphic is placed by its bottom edge, so the padded row count puts
    // its top at 0.
    EXPECT_EQ(trailerOf(pageSettings(0, 0, 0), 812, 1218, 104, 1248),
              "^XA^MMT^PW812^LL1218^LS0^FT0,1248^XG000.GRF,1,1^FS^PQ1,0,1,Y^XZ"
              "^XA^ID000.GRF^FS^XZ");
    // The inverting box covers the padded bitmap: 104 bytes are 832 dots. Its border of 416 is
    // half that width, so the two sides meet and the box is solid. ^LRN then ends the reversal
    // before the quantity command.
    EXPECT_EQ(trailerOf(pageSettings(0, 1, 1), 812, 1218, 104, 1248),
              "^XA^MMT^PW812^LL1218^LS0^FT0,1248^XG000.GRF,1,1^FS^LRY^FO0,0^GB832,1248,416^FS"
              "^LRN^PQ1,0,1,Y^PP^XZ^XA^ID000.GRF^FS^XZ");
    // The same derivation for a smaller label: 52 bytes are 416 dots, the border is 208, and 240
    // rows are padded to 256. Pause 2 selects the quantity command that stops after every label.
    EXPECT_EQ(trailerOf(pageSettings(2, 1, 2), 400, 240, 52, 256),
              "^XA^MMP^PW400^LL240^LS0^FT0,256^XG000.GRF,1,1^FS^LRY^FO0,0^GB416,256,208^FS"
              "^LRN^PQ1,1,1,N^XZ^XA^ID000.GRF^FS^XZ");
}

TEST(EndPage, EachSettingChangesOnlyItsCommands) {
    // A label of 100 x 50 dots has rows of 16 bytes and 64 padded rows, the values passed in the
    // loop below.
    const std::string base =
        "^XA^MMT^PW100^LL50^LS0^FT0,64^XG000.GRF,1,1^FS^PQ1,0,1,Y^XZ^XA^ID000.GRF^FS^XZ";
    // 16 bytes are 128 dots and half of that is 64. The box goes in directly before the quantity
    // command, and only for inverse 1: the values 2 and -1 leave the format unchanged.
    const std::string box = "^LRY^FO0,0^GB128,64,64^FS^LRN";
    const struct {
        settings_ s;
        std::string from;
        std::string to;
    } cases[] = {
        {pageSettings(0, 0, 0), "^MMT", "^MMT"},
        {pageSettings(1, 0, 0), "^MMT", "^MMR"},
        {pageSettings(2, 0, 0), "^MMT", "^MMP"},
        {pageSettings(3, 0, 0), "^MMT", "^MMC"},
        {pageSettings(4, 0, 0), "^MMT", "^MMD"},
        {pageSettings(5, 0, 0), "^MMT", "^MMA"},
        {pageSettings(6, 0, 0), "^MMT", ""},
        {pageSettings(-1, 0, 0), "^MMT", ""},
        {pageSettings(0, 2, 0), "^PQ", "^PQ"},
        {pageSettings(0, -1, 0), "^PQ", "^PQ"},
        {pageSettings(0, 1, 0), "^PQ", box + "^PQ"},
        {pageSettings(0, 0, 1), "^PQ1,0,1,Y", "^PQ1,0,1,Y^PP"},
        {pageSettings(0, 0, 2), "^PQ1,0,1,Y", "^PQ1,1,1,N"},
        {pageSettings(0, 0, 3), "^PQ1,0,1,Y", "^PQ1,0,1,Y"},
        {pageSettings(0, 0, -1), "^PQ1,0,1,Y", "^PQ1,0,1,Y"},
    };
    for (const auto& c : cases) {
        // These cases have no name, so the replacement text identifies the one that fails.
        SCOPED_TRACE(c.to);
        EXPECT_EQ(trailerOf(c.s, 100, 50, 16, 64), replaced(base, c.from, c.to));
    }
}

// Copies go into the print quantity; the pause after the job only into the
// last label's format.
TEST(EndPage, CopiesAndTheLastLabel) {
    const std::string base =
        "^XA^MMT^PW100^LL50^LS0^FT0,64^XG000.GRF,1,1^FS^PQ1,0,1,Y^XZ^XA^ID000.GRF^FS^XZ";
    // The copies replace the first number of ^PQ and apply with either kind of pause. The
    // last-label flag matters only for pause 1: without it the command is the plain one, while
    // pause 2 gives the same text for both flags. An unresolved pause (-1) acts as none, and a
    // large count is written out in full.
    const struct {
        int32_t pause;
        labelPrint print;
        std::string quantity;
    } cases[] = {
        {0, {1, true}, "^PQ1,0,1,Y"},      {0, {1, false}, "^PQ1,0,1,Y"},
        {1, {1, true}, "^PQ1,0,1,Y^PP"},   {1, {1, false}, "^PQ1,0,1,Y"},
        {2, {1, false}, "^PQ1,1,1,N"},     {2, {1, true}, "^PQ1,1,1,N"},
        {0, {3, true}, "^PQ3,0,1,Y"},      {1, {3, true}, "^PQ3,0,1,Y^PP"},
        {1, {3, false}, "^PQ3,0,1,Y"},     {2, {12, false}, "^PQ12,1,1,N"},
        {-1, {99999999, true}, "^PQ99999999,0,1,Y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quantity);
        const settings_ s = pageSettings(0, 0, c.pause);
        // Calls endPage directly because trailerOf has no way to pass the copies and the
        // last-label flag.
        EXPECT_EQ(captured([&](std::FILE* out) { endPage(s, 100, 50, 16, 64, out, c.print); }),
                  replaced(base, "^PQ1,0,1,Y", c.quantity));
    }
}

// The width in dots is eight times the row bytes: 2147483647 * 8 is 17179869176, and the border is
// half of it, 8589934588. Both would wrap in 32 bits. Only the box is searched for, as the other
// commands have tests of their own, and the whole output is printed when it is not found.
TEST(EndPage, BoxOfAnOutsizedWidthDoesNotOverflow) {
    const std::string out = trailerOf(pageSettings(0, 1, 0), 1, 1, INT32_MAX, 32);
    EXPECT_NE(out.find("^GB17179869176,32,8589934588^FS"), std::string::npos) << out;
}

}  // namespace
