// The status answer parser on answers written out by hand from the answer
// layouts: every condition alone and several at once, answers cut short at
// every byte, garbage and extra bytes around them, several answers in one
// buffer, broken frames and bad fields.
#include "host_status.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using printerstatus::answerScan;
using printerstatus::hostStatus;
using printerstatus::parseStatusAnswers;
using printerstatus::printMode;

// The frame bytes stand apart from the text they enclose because a hex escape in a literal takes
// every hex digit that follows: "\x02" written directly before 030 would become one longer escape.
const std::string kStx = "\x02";
const std::string kEtx = "\x03";

// A plain printer's answer, field by field: nothing wrong, 4 x 6 in labels
// at 203 dpi (1218 dots), tear-off mode, direct thermal.
std::array<std::string, 12> firstFields() {
    // Every flag is 0 here, so a test that writes "1" into one field knows the others are clear.
    // Tests address the fields by index from 0; inserting one would shift the indexes in kFlags
    // and kBadFields.
    return {"030", "0", "0", "1218", "000", "0", "0", "0", "000", "0", "0", "0"};
}
std::array<std::string, 11> secondFields() {
    // Index 5 is the print mode digit (2, tear-off), index 8 the labels remaining and index 9 a
    // flag that is 1 even in this plain answer.
    return {"001", "0", "0", "0", "0", "2", "6", "0", "00000000", "1", "000"};
}
std::array<std::string, 2> thirdFields() {
    return {"1234", "0"};
}

// The comma goes before each field except the first, since a trailing one would add an empty field
// to the string.
template <std::size_t N>
std::string joined(const std::array<std::string, N>& fields) {
    std::string s;
    for (std::size_t i = 0; i < N; ++i) {
        s += (i == 0 ? "" : ",") + fields[i];
    }
    return s;
}

// The line end lies outside the frame, after the ETX. The parser takes it as part of the layout:
// it is neither ignored bytes nor a fault, and an answer counts as complete without it.
std::string framed(const std::string& content) {
    return kStx + content + kEtx + "\r\n";
}

// A host status answer is three frames in this order. The defaults let a test pass just the
// strings it alters.
std::string answer(const std::array<std::string, 12>& a = firstFields(),
                   const std::array<std::string, 11>& b = secondFields(),
                   const std::array<std::string, 2>& c = thirdFields()) {
    return framed(joined(a)) + framed(joined(b)) + framed(joined(c));
}

// Built from kStx and kEtx when the program starts, so it has to stay below them in this file.
// Each mask is two words of eight hex digits, the high word first.
const std::string kExtended = kStx +
                              "\r\nPRINTER STATUS\r\n"
                              "   ERRORS:         1 00000000 00000005\r\n"
                              "   WARNINGS:       1 00000000 00000002\r\n" +
                              kEtx + "\r\n";

// The numeric fields hold values that differ from the plain answer and mostly from each other, so
// a field read from its neighbour's place shows up.
TEST(HostStatus, ReadsAPlainAnswerFieldByField) {
    const std::string text = answer({"030", "0", "0", "1218", "002", "0", "0", "0", "000", "0",
                                     "0", "0"},
                                    {"001", "0", "0", "0", "1", "2", "6", "0", "00000042", "1",
                                     "007"},
                                    {"1234", "1"});
    const answerScan scan = parseStatusAnswers(text);
    ASSERT_TRUE(scan.host);
    EXPECT_EQ(scan.hostAnswers, 1u);
    EXPECT_FALSE(scan.extended);
    EXPECT_FALSE(scan.cutShort);
    EXPECT_EQ(scan.ignoredBytes, 0u);
    EXPECT_EQ(scan.firstFault.what, nullptr);
    // With nothing left over, pendingFrom is the end of the text: a reader has no bytes to carry
    // into its next read.
    EXPECT_EQ(scan.pendingFrom, text.size());
    const hostStatus& h = *scan.host;
    // The leading zeros do not make the number octal: 030 must give 30, not 24, and 00000042 below
    // must give 42, not 34.
    EXPECT_EQ(h.interfaceSettings, 30u);
    EXPECT_EQ(h.labelLengthDots, 1218u);
    EXPECT_EQ(h.formatsInBuffer, 2u);
    EXPECT_EQ(h.functionSettings, 1u);
    EXPECT_TRUE(h.thermalTransfer);
    EXPECT_EQ(h.mode, printMode::tearOff);
    EXPECT_EQ(h.printWidthMode, 6u);
    EXPECT_EQ(h.labelsRemaining, 42u);
    EXPECT_TRUE(h.formatWhilePrinting);
    EXPECT_EQ(h.graphicsStored, 7u);
    EXPECT_EQ(h.password, 1234u);
    EXPECT_TRUE(h.staticRam);
    EXPECT_FALSE(h.paperOut || h.paused || h.bufferFull || h.diagnosticMode || h.partialFormat ||
                 h.corruptRam || h.underTemperature || h.overTemperature || h.headUp ||
                 h.ribbonOut || h.labelWaiting);
}

// One flag of the answer set, and the member that must show it.
struct flagCase {
    const char* name;
    int string;  // 0 or 1
    // Counted from 0 among the comma-separated fields of that string.
    int field;
    // A pointer to member, so that one loop can read whichever flag a row names from the parsed
    // status.
    bool hostStatus::*member;
};

// Two further bool members have no row. formatWhilePrinting is already set in the plain answer, so
// it could not be expected false in the other cases, and staticRam is in the third string, which
// flagCase cannot address.
const flagCase kFlags[] = {
    {"paper out", 0, 1, &hostStatus::paperOut},
    {"paused", 0, 2, &hostStatus::paused},
    {"buffer full", 0, 5, &hostStatus::bufferFull},
    {"diagnostic mode", 0, 6, &hostStatus::diagnosticMode},
    {"partial format", 0, 7, &hostStatus::partialFormat},
    {"corrupt RAM", 0, 9, &hostStatus::corruptRam},
    {"under temperature", 0, 10, &hostStatus::underTemperature},
    {"over temperature", 0, 11, &hostStatus::overTemperature},
    {"head up", 1, 2, &hostStatus::headUp},
    {"ribbon out", 1, 3, &hostStatus::ribbonOut},
    {"thermal transfer", 1, 4, &hostStatus::thermalTransfer},
    {"label waiting", 1, 7, &hostStatus::labelWaiting},
};

// Each row is set alone and then all rows are read back, which also catches a field that sets a
// second flag.
TEST(HostStatus, EachConditionAloneSetsOnlyItsOwnFlag) {
    for (const flagCase& c : kFlags) {
        SCOPED_TRACE(c.name);
        auto a = firstFields();
        auto b = secondFields();
        (c.string == 0 ? a[static_cast<std::size_t>(c.field)]
                       : b[static_cast<std::size_t>(c.field)]) = "1";
        const answerScan scan = parseStatusAnswers(answer(a, b));
        ASSERT_TRUE(scan.host);
        for (const flagCase& other : kFlags) {
            // Rows are compared by address, so true is expected just for the row that was set.
            // With "head up", b[2] is "1", headUp must be true and the other eleven members false.
            EXPECT_EQ((*scan.host).*other.member, &other == &c) << other.name;
        }
    }
}

// The flags come from both strings, so a condition in the first must not hide one in the second.
// Under temperature, the neighbour of over temperature, has to stay clear.
TEST(HostStatus, SeveralConditionsAtOnce) {
    auto a = firstFields();
    auto b = secondFields();
    a[1] = "1";   // paper out
    a[2] = "1";   // paused
    a[11] = "1";  // over temperature
    b[2] = "1";   // head up
    b[3] = "1";   // ribbon out
    const answerScan scan = parseStatusAnswers(answer(a, b));
    ASSERT_TRUE(scan.host);
    const hostStatus& h = *scan.host;
    EXPECT_TRUE(h.paperOut && h.paused && h.overTemperature && h.headUp && h.ribbonOut);
    EXPECT_FALSE(h.underTemperature || h.corruptRam || h.bufferFull || h.labelWaiting);
}

// A digit without a mode of its own, such as 6 or 9, does not spoil the answer: the status is
// still given, with the mode unknown.
TEST(HostStatus, PrintModes) {
    const std::vector<std::pair<std::string, printMode>> modes = {
        {"0", printMode::rewind},     {"1", printMode::peelOff},    {"2", printMode::tearOff},
        {"3", printMode::cutter},     {"4", printMode::applicator}, {"5", printMode::delayedCut},
        {"6", printMode::unknown},    {"9", printMode::unknown},
    };
    for (const auto& [digit, mode] : modes) {
        auto b = secondFields();
        b[5] = digit;
        const answerScan scan = parseStatusAnswers(answer(firstFields(), b));
        ASSERT_TRUE(scan.host) << digit;
        EXPECT_EQ(scan.host->mode, mode) << digit;
        // The raw digit is kept beside the mode, so an unknown mode can still be told apart: "9"
        // gives unknown and 9.
        EXPECT_EQ(scan.host->modeDigit, digit[0] - '0');
    }
}

// A field's width is an upper limit, not a fixed length: "30" is as good as "030", while "0030" is
// refused in kBadFields.
TEST(HostStatus, FieldsWithoutLeadingZeros) {
    auto a = firstFields();
    a[0] = "30";
    a[3] = "812";
    const answerScan scan = parseStatusAnswers(answer(a));
    ASSERT_TRUE(scan.host);
    EXPECT_EQ(scan.host->interfaceSettings, 30u);
    EXPECT_EQ(scan.host->labelLengthDots, 812u);
}

// A bad field anywhere: no status, the fault named at the field.
struct badField {
    const char* name;
    int string;
    std::size_t field;
    const char* value;
    // Compared as exact text, so rewording a message in the parser means changing it here too.
    const char* fault;
};

// Each value breaks one rule while keeping the others. "0030" is in range as a number but has four
// characters where three are allowed; "256" fits the three characters but is out of range; "-218"
// and " 0000000" have the full permitted width, so the sign and the space are what is refused.
const badField kBadFields[] = {
    {"label length too wide", 0, 3, "12180", "a field wider than its width"},
    {"settings too wide", 0, 0, "0030", "a field wider than its width"},
    {"labels remaining too wide", 1, 8, "000000001", "a field wider than its width"},
    {"settings out of range", 0, 0, "256", "a field out of its range"},
    {"flag out of range", 0, 1, "2", "a field out of its range"},
    {"head flag out of range", 1, 2, "9", "a field out of its range"},
    {"letter", 0, 3, "12a8", "a field that is not a number"},
    {"sign", 0, 3, "-218", "a field that is not a number"},
    {"space", 1, 8, " 0000000", "a field that is not a number"},
    {"empty", 0, 4, "", "an empty field"},
    {"third string", 2, 1, "x", "a field that is not a number"},
};

TEST(HostStatus, ABadFieldSpoilsTheAnswerAndIsNamedWhereItIs) {
    for (const badField& c : kBadFields) {
        SCOPED_TRACE(c.name);
        auto a = firstFields();
        auto b = secondFields();
        auto t = thirdFields();
        // The three arrays have different sizes and so different types; a pointer to the one
        // string to change lets the cases share the code below.
        std::string* target = c.string == 0   ? &a[c.field]
                              : c.string == 1 ? &b[c.field]
                                              : &t[c.field];
        *target = c.value;
        const std::string text = answer(a, b, t);
        const answerScan scan = parseStatusAnswers(text);
        EXPECT_FALSE(scan.host);
        // The frames are all complete, so a bad field is a refusal and not a reason to wait for
        // more bytes.
        EXPECT_FALSE(scan.cutShort);
        ASSERT_NE(scan.firstFault.what, nullptr);
        EXPECT_STREQ(scan.firstFault.what, c.fault);
        // The fault's offset is the field's first byte.
        std::string before = c.string == 0   ? kStx
                             : c.string == 1 ? framed(joined(a)) + kStx
                                             : framed(joined(a)) + framed(joined(b)) + kStx;
        // For the label length, string 0 and field 3, this gives the STX and "030,0,0,", nine
        // bytes, so the fault must be at offset 9.
        for (std::size_t i = 0; i < c.field; ++i) {
            before += (c.string == 0 ? a[i] : c.string == 1 ? b[i] : t[i]) + ",";
        }
        EXPECT_EQ(scan.firstFault.offset, before.size());
        EXPECT_GT(scan.ignoredBytes, 0u);
    }
}

// A thirteenth field is added to the first string. No single field is at fault, so the offset is
// that of the string's STX.
TEST(HostStatus, WrongNumberOfFields) {
    const std::string text = framed(joined(firstFields()) + ",0") + framed(joined(secondFields())) +
                             framed(joined(thirdFields()));
    const answerScan scan = parseStatusAnswers(text);
    EXPECT_FALSE(scan.host);
    ASSERT_NE(scan.firstFault.what, nullptr);
    EXPECT_STREQ(scan.firstFault.what, "a host status string with the wrong number of fields");
    EXPECT_EQ(scan.firstFault.offset, 0u);
}

TEST(HostStatus, CutShortAtEveryByteIsPendingNeverWrong) {
    const std::string full = answer();
    // Where each string's ETX is: a prefix past it has that string.
    std::vector<std::size_t> etx;
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (full[i] == '\x03') etx.push_back(i);
    }
    // The code below indexes etx up to 2. For the plain answer of 82 bytes the three ETX bytes are
    // at offsets 33, 69 and 79.
    ASSERT_EQ(etx.size(), 3u);
    // A prefix of n bytes ends before offset n, so n equal to etx[2] still lacks the last ETX and
    // is the longest incomplete prefix. It starts at 1 because empty input is not cut short.
    for (std::size_t n = 1; n <= etx[2]; ++n) {
        SCOPED_TRACE(n);
        // An exactly sized copy, so that a read past the end is seen.
        std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        const answerScan scan = parseStatusAnswers(std::span<const uint8_t>(bytes));
        EXPECT_FALSE(scan.host);
        EXPECT_TRUE(scan.cutShort);
        // The whole prefix has to be kept, even when one or two strings are already complete,
        // because an answer is resumed from its first STX.
        EXPECT_EQ(scan.pendingFrom, 0u);
        EXPECT_EQ(scan.ignoredBytes, 0u);
        EXPECT_EQ(scan.firstFault.what, nullptr);
        // At n = 33 the first ETX is still missing and the count is 0; at 34 it is 1, and from 70
        // on it is 2.
        const uint8_t strings = n > etx[1] ? 2 : n > etx[0] ? 1 : 0;
        EXPECT_EQ(scan.pendingStrings, strings);
    }
    // From the last ETX on the answer stands, whether or not its CR and LF have arrived.
    for (std::size_t n = etx[2] + 1; n <= full.size(); ++n) {
        const answerScan scan = parseStatusAnswers(std::string_view(full).substr(0, n));
        EXPECT_TRUE(scan.host) << n;
        EXPECT_FALSE(scan.cutShort) << n;
    }
    const answerScan none = parseStatusAnswers(std::string_view());
    EXPECT_FALSE(none.host || none.cutShort);
    EXPECT_EQ(none.pendingFrom, 0u);
}

// Shows how a reader carries an answer over two reads: it keeps the bytes from pendingFrom on,
// appends the next read and parses the result from the start.
TEST(HostStatus, APendingAnswerCompletesWithTheNextRead) {
    const std::string full = "\r\n" + answer();
    const std::size_t split = full.size() / 2;
    const answerScan first = parseStatusAnswers(std::string_view(full).substr(0, split));
    ASSERT_TRUE(first.cutShort);
    // The leading CR and LF are done with, so the pending part starts at the STX after them.
    EXPECT_EQ(first.pendingFrom, 2u);
    const std::string joinedReads = full.substr(first.pendingFrom);
    const answerScan second = parseStatusAnswers(joinedReads);
    EXPECT_TRUE(second.host);
    EXPECT_FALSE(second.cutShort);
}

TEST(HostStatus, GarbageAlone) {
    // The second input is given its length because it begins with a zero byte, where a plain
    // literal would end. The third has good fields but no frame around them.
    const std::vector<std::string> inputs = {"garbage", std::string("\x00\xff\x7f\x03", 4),
                                             "030,0,0,1218,000,0,0,0,000,0,0,0", "\r\n\r\n"};
    for (const std::string& text : inputs) {
        const answerScan scan = parseStatusAnswers(text);
        EXPECT_FALSE(scan.host || scan.extended || scan.cutShort);
        EXPECT_EQ(scan.pendingFrom, text.size());
    }
    EXPECT_EQ(parseStatusAnswers(inputs[0]).ignoredBytes, 7u);
    EXPECT_STREQ(parseStatusAnswers(inputs[0]).firstFault.what, "bytes outside any answer");
    // Line ends alone are neither counted as ignored nor named as a fault.
    EXPECT_EQ(parseStatusAnswers(inputs[3]).ignoredBytes, 0u);
    EXPECT_EQ(parseStatusAnswers(inputs[3]).firstFault.what, nullptr);
}

// Two bytes before and three after make five ignored. The fault is the first one met, at offset 0,
// and the bytes at the end do not replace it.
TEST(HostStatus, ExtraBytesBeforeAndAfterAreCountedAndTheAnswerKept) {
    const answerScan scan = parseStatusAnswers("xy" + answer() + "zzz");
    ASSERT_TRUE(scan.host);
    EXPECT_EQ(scan.ignoredBytes, 5u);
    EXPECT_EQ(scan.firstFault.offset, 0u);
    EXPECT_FALSE(scan.cutShort);
}

// Both answers are counted but one status is kept. Paper out is set in the second answer alone,
// which shows that the later one wins.
TEST(HostStatus, SeveralAnswersGiveTheLast) {
    auto a = firstFields();
    a[1] = "1";
    const answerScan scan = parseStatusAnswers(answer() + answer(a));
    ASSERT_TRUE(scan.host);
    EXPECT_EQ(scan.hostAnswers, 2u);
    EXPECT_TRUE(scan.host->paperOut);
    EXPECT_EQ(scan.ignoredBytes, 0u);
}

// Twenty bytes end inside the new answer's first string. The finished answer is still given, and
// pendingFrom points at the STX of the unfinished one, so the first is not parsed again with the
// next read.
TEST(HostStatus, ACompleteAnswerThenOneCutShort) {
    auto a = firstFields();
    a[1] = "1";
    const std::string first = answer(a);
    const std::string text = first + answer().substr(0, 20);
    const answerScan scan = parseStatusAnswers(text);
    ASSERT_TRUE(scan.host);
    EXPECT_TRUE(scan.host->paperOut);
    EXPECT_TRUE(scan.cutShort);
    EXPECT_EQ(scan.pendingFrom, first.size());
}

TEST(HostStatus, BrokenFramesAndStrayBytesDropTheAnswer) {
    const std::string s1 = joined(firstFields());
    const std::string s2 = joined(secondFields());
    const std::string s3 = joined(thirdFields());
    struct brokenCase {
        const char* name;
        std::string text;
        const char* fault;
    };
    // Each text breaks the sequence of three strings in one place. Later strings may then be out
    // of place too, so the check below is on the first fault.
    const std::vector<brokenCase> cases = {
        {"missing ETX", kStx + s1 + "\r\n" + framed(s2) + framed(s3),
         "a string without its end (ETX)"},
        {"missing ETX on the last", framed(s1) + framed(s2) + kStx + s3 + "\r\n" + framed("x"),
         "a string without its end (ETX)"},
        {"stray byte between strings", framed(s1) + "x" + framed(s2) + framed(s3),
         "stray bytes inside a host status answer"},
        {"space between strings", framed(s1) + framed(s2) + " " + framed(s3),
         "stray bytes inside a host status answer"},
        {"strings out of order", framed(s2) + framed(s1) + framed(s3),
         "a host status string out of order"},
        {"overlong string", framed(std::string(300, '0')) + framed(s2) + framed(s3),
         "a string longer than any answer"},
        {"two strings then stray bytes", framed(s1) + framed(s2) + "junk",
         "stray bytes inside a host status answer"},
    };
    for (const brokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const answerScan scan = parseStatusAnswers(c.text);
        EXPECT_FALSE(scan.host);
        // These answers are broken, not incomplete: more bytes could not mend them, so a reader
        // must not be told to wait.
        EXPECT_FALSE(scan.cutShort);
        ASSERT_NE(scan.firstFault.what, nullptr);
        EXPECT_STREQ(scan.firstFault.what, c.fault);
        EXPECT_GT(scan.ignoredBytes, 0u);
    }
}

// Two good strings are followed by a new first string. The old pair is dropped and the new answer,
// the one with paused set, is read whole and counted alone.
TEST(HostStatus, AnAnswerCutOffByANewOneGivesTheNewOne) {
    auto a = firstFields();
    a[2] = "1";
    const std::string dropped = framed(joined(firstFields())) + framed(joined(secondFields()));
    const answerScan scan = parseStatusAnswers(dropped + answer(a));
    ASSERT_TRUE(scan.host);
    EXPECT_TRUE(scan.host->paused);
    EXPECT_EQ(scan.hostAnswers, 1u);
    EXPECT_STREQ(scan.firstFault.what, "a host status answer cut off by another string");
    // The dropped strings, without their line ends.
    EXPECT_EQ(scan.ignoredBytes, dropped.size() - 4);
}

TEST(ExtendedStatus, ReadsTheMasks) {
    const answerScan scan = parseStatusAnswers(kExtended);
    ASSERT_TRUE(scan.extended);
    EXPECT_EQ(scan.extended->errors, 0x5u);
    EXPECT_EQ(scan.extended->warnings, 0x2u);
    EXPECT_EQ(scan.extendedAnswers, 1u);
    EXPECT_FALSE(scan.host);
    EXPECT_EQ(scan.ignoredBytes, 0u);

    // Bare LF line ends, no indent and mixed-case hex digits are accepted as well. The low word
    // has its top bit set, so widening it with its sign would spoil the high word, and swapped
    // words would show too.
    const answerScan high = parseStatusAnswers(
        kStx + "PRINTER STATUS\nERRORS: 1 0000Ab00 8000000f\nWARNINGS: 0 00000000 00000000\n" +
        kEtx);
    ASSERT_TRUE(high.extended);
    EXPECT_EQ(high.extended->errors, 0x0000AB008000000Full);
    EXPECT_EQ(high.extended->warnings, 0u);
}

TEST(ExtendedStatus, BadBlocksAreRejected) {
    // The third row has a word of nine digits, the fourth a digit that is not hex. Short words are
    // allowed: "ERRORS: 1 0 5" passes, and the fault named in those rows lies further on. A
    // warning line needs exactly three values, so two and four are both refused.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"ERRORS: 1 00000000 00000005\r\n", "an extended status without its error and warning lines"},
        {"ERRORS: 2 00000000 00000005\r\nWARNINGS: 0 0 0", "a bad error line in the extended status"},
        {"ERRORS: 1 000000000 00000005\r\nWARNINGS: 0 0 0", "a bad error line in the extended status"},
        {"ERRORS: 1 00000000 0000000g\r\nWARNINGS: 0 0 0", "a bad error line in the extended status"},
        {"ERRORS: 1 0 5\r\nWARNINGS: 0 0", "a bad warning line in the extended status"},
        {"ERRORS: 1 0 5\r\nWARNINGS: 0 0 0 0", "a bad warning line in the extended status"},
        {"ERRORS: 1 0 5\r\nWARNINGS: 0 0 0\r\nHELLO", "an answer of unknown form"},
        {"HELLO", "an answer of unknown form"},
    };
    for (const auto& [content, fault] : cases) {
        SCOPED_TRACE(content);
        // This local string hides the function framed(); it is the frame alone, without the line
        // end the function would add.
        std::string framed = kStx;
        framed += content;
        framed += kEtx;
        const answerScan scan = parseStatusAnswers(framed);
        EXPECT_FALSE(scan.extended);
        ASSERT_NE(scan.firstFault.what, nullptr);
        EXPECT_STREQ(scan.firstFault.what, fault);
    }
}

TEST(ExtendedStatus, BothQueriesAnsweredInOneRead) {
    // Either order must work, since each kind of answer is kept and counted on its own.
    for (const std::string& text : {answer() + kExtended, kExtended + answer()}) {
        const answerScan scan = parseStatusAnswers(text);
        EXPECT_TRUE(scan.host);
        EXPECT_TRUE(scan.extended);
        EXPECT_EQ(scan.ignoredBytes, 0u);
        EXPECT_EQ(scan.firstFault.what, nullptr);
    }
    // Between the strings of a host status answer it breaks that answer.
    const std::string inside = framed(joined(firstFields())) + kExtended +
                               framed(joined(secondFields())) + framed(joined(thirdFields()));
    // The extended block is read in full, but the second and third strings after it can no longer
    // complete the answer begun before it.
    const answerScan scan = parseStatusAnswers(inside);
    EXPECT_FALSE(scan.host);
    EXPECT_TRUE(scan.extended);
}

}  // namespace
