// The virtual printer's host status answers and the scanner that finds
// what a printer acts on as a connection's bytes arrive. The expected
// answers are written out field by field from the layout of the three
// strings (aaa,b,c,dddd,eee,f,g,h,iii,j,k,l / mmm,n,o,p,q,r,s,t,uuuuuuuu,v,www
// / xxxx,y).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host_status.h"  // the printer application's own parser, to read answers back
#include "status_answer.h"
#include "printer_care.h"

namespace {

using zplpreview::scanEvent;

// Each string sits between STX (0x02) and ETX, CR, LF, and the third string is the constant
// 0000,0, so comparing against this result checks the framing bytes along with the fields. STX
// stays a literal of its own because a hex escape takes in as many hex digits as follow it:
// written together, the zeros after \x02 would become part of the escape.
std::string framed(const std::string& first, const std::string& second) {
    return "\x02" + first + "\x03\r\n" + "\x02" + second + "\x03\r\n" + "\x02" + "0000,0" +
           "\x03\r\n";
}

// The names are text as parseCondition takes it, one state or a comma-separated list. The two
// strings leave out their framing, which framed() adds at the comparison.
struct conditionCase {
    const char* names;
    std::string first;   // aaa,b,c,dddd,eee,f,g,h,iii,j,k,l
    std::string second;  // mmm,n,o,p,q,r,s,t,uuuuuuuu,v,www
};
// GoogleTest finds this overload by argument-dependent lookup and prints the state names for a
// failing parameter instead of the bytes of the struct.
void PrintTo(const conditionCase& c, std::ostream* os) {
    *os << c.names;
}

// The parameterized tests run as Conditions/Answer, so the plain TEST(Answer, ...) cases below can
// share the name without mixing two fixtures in one suite.
class Answer : public testing::TestWithParam<conditionCase> {};

TEST_P(Answer, SetsTheFlagsOfTheCondition) {
    std::string error;
    const auto condition = zplpreview::parseCondition(GetParam().names, &error);
    // Has to stop the test on failure, since the condition is dereferenced two lines further on.
    ASSERT_TRUE(condition) << error;
    zplpreview::printerStatus status;
    status.condition = *condition;
    // Every row below expects 1218 in its dddd field. The remaining settings keep their defaults,
    // which is why the rows show q (thermal transfer) as 0 and r (print mode) as 2.
    status.labelLength = 1218;
    EXPECT_EQ(zplpreview::hostStatusAnswer(status), framed(GetParam().first, GetParam().second));
}

// Each row differs from the ready row only in the flags its states set. The last one combines
// three states, with a blank after one comma: paper-out sets b, paused sets c and ribbon-out sets
// p, and none of them clears another.
INSTANTIATE_TEST_SUITE_P(
    Conditions, Answer,
    testing::Values(
        conditionCase{"ready", "030,0,0,1218,000,0,0,0,000,0,0,0",
                      "000,0,0,0,0,2,0,0,00000000,0,000"},
        conditionCase{"paper-out", "030,1,0,1218,000,0,0,0,000,0,0,0",
                      "000,0,0,0,0,2,0,0,00000000,0,000"},
        conditionCase{"paused", "030,0,1,1218,000,0,0,0,000,0,0,0",
                      "000,0,0,0,0,2,0,0,00000000,0,000"},
        conditionCase{"head-open", "030,0,0,1218,000,0,0,0,000,0,0,0",
                      "000,0,1,0,0,2,0,0,00000000,0,000"},
        conditionCase{"ribbon-out", "030,0,0,1218,000,0,0,0,000,0,0,0",
                      "000,0,0,1,0,2,0,0,00000000,0,000"},
        conditionCase{"too-hot", "030,0,0,1218,000,0,0,0,000,0,0,1",
                      "000,0,0,0,0,2,0,0,00000000,0,000"},
        // No flag of its own: the printer stops and says it is paused.
        conditionCase{"cutter-fault", "030,0,1,1218,000,0,0,0,000,0,0,0",
                      "000,0,0,0,0,2,0,0,00000000,0,000"},
        conditionCase{"paper-out, ribbon-out,paused", "030,1,1,1218,000,0,0,0,000,0,0,0",
                      "000,0,0,1,0,2,0,0,00000000,0,000"}),
    [](const testing::TestParamInfo<conditionCase>& c) {
        // GoogleTest wants names of letters, digits and underscores, unique within the suite.
        // "paper-out, ribbon-out,paused" becomes paper_out__ribbon_out_paused.
        std::string name;
        for (const char ch : std::string(c.param.names)) {
            // The cast keeps a char with its high bit set from reaching isalnum as a negative
            // value, which is undefined.
            name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
        }
        return name;
    });

// One status object is changed step by step, so the order counts: the mode loop runs at length
// 406, then the length is raised, and silence comes last because it leaves no answer to look at.
TEST(Answer, ReportsTheSettingsAndSaysNothingWhenSilent) {
    zplpreview::printerStatus status;
    status.labelLength = 406;
    status.thermalTransfer = true;
    status.partialFormat = true;
    const struct {
        char mode;
        char digit;
    } modes[] = {{'R', '0'}, {'P', '1'}, {'T', '2'}, {'C', '3'}, {'A', '4'}, {'D', '5'}};
    // Thermal transfer shows as q = 1 and the open format as h = 1 in every pass, while r follows
    // the mode: 'C' gives 000,0,0,0,1,3.
    for (const auto& m : modes) {
        status.printMode = m.mode;
        EXPECT_EQ(zplpreview::hostStatusAnswer(status),
                  framed("030,0,0,0406,000,0,0,1,000,0,0,0",
                         std::string("000,0,0,0,1,") + m.digit + ",0,0,00000000,0,000"))
            << m.mode;
    }
    // Four digits hold the label length: a longer label is reported as the
    // most they hold.
    status.labelLength = 32000;
    // Fourteen characters are STX plus the thirteen of "030,0,0,9999,", which is as far as the
    // length field reaches.
    EXPECT_EQ(zplpreview::hostStatusAnswer(status).substr(0, 14), "\x02" "030,0,0,9999,");
    // Silence has to win over any other state: paper-out is set as well and still no byte is
    // answered.
    status.condition.silent = true;
    status.condition.paperOut = true;
    EXPECT_EQ(zplpreview::hostStatusAnswer(status), "");
}

// Compares the writer of the answers with a parser written separately, so that a field moved in
// one of them shows up as a flag read from the wrong place.
TEST(Answer, ThePrinterApplicationReadsWhatItSays) {
    // Every flag alone, and the settings, through the printer application's
    // own status parser.
    for (int bit = 0; bit < 7; bit++) {
        zplpreview::printerStatus status;
        zplpreview::printerCondition& c = status.condition;
        c.paperOut = bit == 0;
        c.paused = bit == 1;
        c.headOpen = bit == 2;
        c.ribbonOut = bit == 3;
        c.overTemperature = bit == 4;
        status.thermalTransfer = bit == 5;
        status.partialFormat = bit == 6;
        // A different length in each pass, 812 to 818, shows that the parser read this pass's
        // answer. All of them fit the four digits, so they come back unchanged.
        status.labelLength = 812 + static_cast<uint32_t>(bit);
        // The letters stand in the order of their digits, so the index is the digit expected
        // below. Bit 6 wraps round to 'R', digit 0.
        status.printMode = "RPTCAD"[bit % 6];
        const printerstatus::answerScan scan =
            printerstatus::parseStatusAnswers(zplpreview::hostStatusAnswer(status));
        ASSERT_TRUE(scan.host) << bit;
        // One complete answer and nothing left over: a stray byte between the three strings would
        // count as ignored, and a missing ending as cut short.
        EXPECT_EQ(scan.hostAnswers, 1u);
        EXPECT_EQ(scan.ignoredBytes, 0u);
        EXPECT_FALSE(scan.cutShort);
        const printerstatus::hostStatus& h = *scan.host;
        EXPECT_EQ(h.paperOut, c.paperOut) << bit;
        EXPECT_EQ(h.paused, c.paused) << bit;
        EXPECT_EQ(h.headUp, c.headOpen) << bit;
        EXPECT_EQ(h.ribbonOut, c.ribbonOut) << bit;
        EXPECT_EQ(h.overTemperature, c.overTemperature) << bit;
        EXPECT_EQ(h.thermalTransfer, status.thermalTransfer) << bit;
        EXPECT_EQ(h.partialFormat, status.partialFormat) << bit;
        EXPECT_EQ(h.labelLengthDots, status.labelLength);
        EXPECT_EQ(h.modeDigit, bit % 6) << status.printMode;
        // No pass sets these four, so a flag read here would mean that the fields of the two
        // strings are out of step.
        EXPECT_FALSE(h.bufferFull || h.corruptRam || h.underTemperature || h.labelWaiting);
    }
}

TEST(Answer, EveryLabelLengthIsOneTheParserTakes) {
    // From none to the longest label a job can set: the parser takes each
    // answer whole, the length as four digits hold it.
    const struct {
        uint32_t length;
        // The smaller of the length and 9999. From 10000 on a fifth digit would widen the fixed
        // field, and the parser could no longer take the answer whole.
        uint32_t read;
    } rows[] = {{0, 0}, {1, 1}, {1218, 1218}, {9999, 9999}, {10000, 9999}, {12000, 9999}, {32000, 9999}};
    for (const auto& r : rows) {
        zplpreview::printerStatus status;
        status.labelLength = r.length;
        const printerstatus::answerScan scan =
            printerstatus::parseStatusAnswers(zplpreview::hostStatusAnswer(status));
        ASSERT_TRUE(scan.host) << r.length;
        EXPECT_EQ(scan.ignoredBytes, 0u) << r.length;
        EXPECT_EQ(scan.firstFault.what, nullptr) << r.length;
        EXPECT_EQ(scan.host->labelLengthDots, r.read) << r.length;
    }
}

TEST(Condition, UnknownNamesAreRefused) {
    std::string error;
    // A known name in front does not rescue the list: one unknown name refuses it, and the message
    // quotes that name alone.
    EXPECT_FALSE(zplpreview::parseCondition("paper-out,jammed", &error));
    EXPECT_EQ(error,
              "unknown printer state \"jammed\" (known: ready, paper-out, head-open, ribbon-out, "
              "paused, cutter-fault, too-hot, silent)");
    // Blanks and line ends are not a name, so the text counts as empty and gets a message
    // different from the one for an unknown state.
    EXPECT_FALSE(zplpreview::parseCondition(" \n", &error));
    EXPECT_EQ(error, "no printer state named");
    // A state file as an editor leaves it.
    const auto fromFile = zplpreview::parseCondition("head-open\n", &error);
    ASSERT_TRUE(fromFile);
    EXPECT_TRUE(fromFile->headOpen);
}

// Feeds the stream in pieces of the given size, as a connection might deliver it: nine bytes in
// pieces of 4 arrive as 4, 4 and 1. The piece must not be 0, or the loop would never advance.
std::vector<scanEvent> scanned(const std::string& stream, std::size_t piece) {
    zplpreview::controlScanner scanner;
    std::vector<scanEvent> events;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        // A fresh vector for each call keeps the result the same whether feed() appends to its
        // output or replaces it.
        std::vector<scanEvent> more;
        scanner.feed(bytes + at, std::min(piece, stream.size() - at), &more);
        events.insert(events.end(), more.begin(), more.end());
    }
    std::vector<scanEvent> last;
    // A command whose parameter could still grow, such as ^LL812 at the very end, is complete only
    // once the scanner hears that nothing follows.
    scanner.finish(&last);
    events.insert(events.end(), last.begin(), last.end());
    return events;
}

// Turns events into one line of text, so that a mismatch shows the whole sequence. The value is a
// number for a label length and a character code for media type and print mode.
std::string shown(const std::vector<scanEvent>& events) {
    std::string s;
    for (const scanEvent& e : events) {
        switch (e.what) {
            case scanEvent::kind::hostStatus:
                s += "HS ";
                break;
            case scanEvent::kind::labelLength:
                s += "LL" + std::to_string(e.value) + " ";
                break;
            case scanEvent::kind::mediaType:
                s += std::string("MT") + static_cast<char>(e.value) + " ";
                break;
            case scanEvent::kind::printMode:
                s += std::string("MM") + static_cast<char>(e.value) + " ";
                break;
            case scanEvent::kind::formatStart:
                s += "XA ";
                break;
            case scanEvent::kind::formatEnd:
                s += "XZ ";
                break;
            case scanEvent::kind::careAction:
                s += std::string("care:") + zplpreview::careActionName(static_cast<zplpreview::careAction>(e.value)) + " ";
                break;
        }
    }
    return s;
}

TEST(Scanner, FindsTheCommandsOfAPrintersCare) {
    // Each with its own prefix only (^JC and ~HH are no such commands), the
    // query's answer one frame of lines.
    EXPECT_EQ(shown(scanned("~JC~PH^XA^PH^XZ~WC^XA^HH^XZ^JC~HH", 3)),
              "care:calibrate care:feed XA care:feed XZ care:configuration-label XA "
              "care:host-configuration XZ ");
    // Unlike the status answer this is a single frame, ending at ETX without CR and LF. Mode 'C'
    // appears in it as the word CUTTER.
    zplpreview::printerConfiguration configuration;
    configuration.labelLength = 1218;
    configuration.printMode = 'C';
    const std::string answer = zplpreview::configurationAnswer(configuration);
    ASSERT_GE(answer.size(), 2U);
    EXPECT_EQ(answer.front(), '\x02');
    EXPECT_EQ(answer.back(), '\x03');
    EXPECT_NE(answer.find("1218"), std::string::npos);
    EXPECT_NE(answer.find("CUTTER"), std::string::npos);
}

TEST(Scanner, FindsWhatThePrinterActsOnHoweverTheBytesArrive) {
    // Queries inside a format and between formats, lower case, the control
    // stand-in 0x10, changed prefixes and delimiter, and binary data that
    // holds what would otherwise be commands.
    const std::string stream = std::string("^XA^LL500^mmc,N~HS^MTt^XZ") + "\r\n~hs" + "\x10HS" +
                               "^GFB,6,6,1,~HS^XZ^FS" + "~DYR:LOGO,B,G,4,1,^LL9" + "^LL700" +
                               "^CC+~CT#+CD;" + "+XA+LL300;0#HS^HS~HS+MMD+XZ" + "#CC^#CT~^CD,";
    // The six bytes after ^GFB's header and the four after ~DY's are data, so they give no events.
    // After ^CC+, ~CT# and +CD; the old ^HS and ~HS are plain text, while +LL300; and #HS count.
    const std::string expected =
        "XA LL500 MMC HS MTT XZ HS HS LL700 XA LL300 HS MMD XZ ";
    // Every piece size is tried, from single bytes, where each command is split at each of its
    // characters, up to the whole stream at once.
    for (std::size_t piece = 1; piece <= stream.size(); piece++) {
        EXPECT_EQ(shown(scanned(stream, piece)), expected) << "pieces of " << piece;
    }
    EXPECT_EQ(shown(scanned("^XA^LL812", 4)), "XA LL812 ") << "the last command at the end";
}

// The open state must outlast the call that found ^XA, because the next bytes may come much later.
// The first piece also stops inside the parameters of ^FO, which must not close the format.
TEST(Scanner, KnowsWhenAFormatIsOpen) {
    zplpreview::controlScanner scanner;
    std::vector<scanEvent> events;
    const std::string open = "^XA^FO0,0";
    scanner.feed(reinterpret_cast<const uint8_t*>(open.data()), open.size(), &events);
    EXPECT_TRUE(scanner.inFormat());
    const std::string end = "^FS^XZ";
    scanner.feed(reinterpret_cast<const uint8_t*>(end.data()), end.size(), &events);
    EXPECT_FALSE(scanner.inFormat());
}

}  // namespace
