// The preview's stream parser and renderer on hand-made ZPL II streams, and
// the built tool's messages, exit statuses and file names. Expected pictures
// are written out dot by dot from the printer language's rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "label_render.h"
#include "preview_test_support.h"
#include "zpl_stream.h"

namespace {

using namespace previewtest;

// The job setup the filter sends first (prefix reset, then one format).
const std::string kSetup = std::string("\x10") + "CT~~CD,~CC^~CT~" +
                           "^XA~TA000~JSN^LT0^MNN^MTD^PON^PMN^LH0,0^JMA^PR4,4~SD15^JUS^LRN^CI0^XZ";
// One page as the filter sends it: a 32 x 2 dot graphic (top row printed),
// the format that prints it on a 20 x 2 dot label and the delete format.
const std::string kDownload = "~DG000.GRF,8,4,";
// In the compressed hex of ~DG a letter from G on repeats the digit after it, and N stands for 8.
// NF is thus eight F digits, or 4 bytes: one full row of 32 dots. The comma fills the second row
// with zeros, which completes the 8 bytes announced in kDownload.
const std::string kData = "NF\r\n,\r\n";
// ^FT gives the bottom edge, so y = 2 puts the 2-dot graphic on rows 0 and 1. ^PW20 crops its 32
// dots to 20. The second format deletes the graphic and has no field to draw, so it makes no
// label.
const std::string kTrailer =
    "^XA^MMT^PW20^LL2^LS0^FT0,2^XG000.GRF,1,1^FS^PQ1,0,1,Y^XZ^XA^ID000.GRF^FS^XZ";
// The order matters: the download must come before the format that recalls it, and the delete
// after that. Since the name is free again at the end, several pages can follow each other in one
// stream.
const std::string kPage = kDownload + kData + kTrailer;
const dots kPagePicture = fromText({"####################", "...................."});

// labels and pictures run in parallel: pictures[i] is labels[i] as rendered. The other members
// describe the stream as a whole.
struct parsed {
    std::vector<zplpreview::label> labels;
    std::vector<dots> pictures;
    std::vector<zplpreview::diagnostic> diagnostics;
    bool errors = false;
    zplpreview::printerSettings settings;
};

// Copies dot by dot through the bitmap's own accessor, so the comparisons do not depend on how the
// renderer packs its dots.
dots toDots(const zplpreview::bitmap& b) {
    dots d = blank(b.width, b.height);
    for (uint32_t y = 0; y < b.height; y++) {
        for (uint32_t x = 0; x < b.width; x++) {
            d.at(x, y) = b.dot(x, y) ? 1 : 0;
        }
    }
    return d;
}

// Runs a stream through parser and renderer in the test's own process. The parser is given a
// pointer and a size, and the string behind them outlives it because the parser is local to this
// call. A test passes its own limits to reach them with a short stream.
parsed parse(const std::string& stream, zplpreview::limits lim = {}) {
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                    lim);
    parsed out;
    zplpreview::label lbl;
    // The same label object is filled again by each call, so its picture and its copy are taken
    // before the next one.
    while (parser.nextLabel(lbl)) {
        out.pictures.push_back(toDots(zplpreview::renderLabel(lbl)));
        out.labels.push_back(lbl);
    }
    // Read after nextLabel has returned false, when the stream has been worked through to its end.
    // Faults behind the last label are then included.
    out.diagnostics = parser.diagnostics();
    out.errors = parser.hasErrors();
    out.settings = parser.settings();
    return out;
}

// Gives one line for each diagnostic, in the parser's order. The text does not tell errors from
// notes, so tests that care about the difference check errors separately.
std::string messages(const parsed& p) {
    std::string all;
    for (const auto& d : p.diagnostics) {
        all += d.command + " at byte " + std::to_string(d.offset) + ": " + d.message + "\n";
    }
    return all;
}

// The stream is a std::string because many cases are put together from the graphics below. Each
// string of picture is one row of dots from the top, "#" for printed and "." for blank.
struct drawCase {
    const char* name;
    std::string stream;
    std::vector<std::string> picture;
};
void PrintTo(const drawCase& c, std::ostream* os) {
    *os << c.name;
}

class Draw : public testing::TestWithParam<drawCase> {};

// Notes are allowed, but an error fails the case. The number of pictures is checked with ASSERT
// because the next lines take the first one.
TEST_P(Draw, PrintsTheLabelAsThePrinterDoes) {
    const parsed p = parse(GetParam().stream);
    EXPECT_FALSE(p.errors) << messages(p);
    ASSERT_EQ(p.pictures.size(), 1u) << messages(p);
    const dots expected = fromText(GetParam().picture);
    EXPECT_EQ(difference(expected, p.pictures[0]), "");
}

// Graphics used below: G8 is 8 x 2 dots, "####...." over "..##..##"; P16 is
// 16 x 2 dots, "####........####" over "....########....".
const std::string kG8 = "~DGG8,2,1,F0\r\n33\r\n";
// Both strings hold the same 4 bytes, 2 to a row. F00F is the top row and 0FF0 the bottom one. In
// the packed form H repeats the next digit twice, so FH0F reads as F, 00, F and 0HF0 as 0, FF, 0.
const std::string kP16Plain = "~DGP16,4,2,F00F0FF0";
const std::string kP16Packed = "~DGP16,4,2,FH0F\r\n0HF0\r\n";

// Some positions worked out: ^FT1,3 with a graphic 2 dots high fills rows 1 and 2. ^LH2,1 and
// ^FO1,0 add up to column 3, row 1. ^LS2 takes 2 from ^FO3 and leaves column 1. In fieldReverse
// the second box covers columns 2 to 5: it clears 2 and 3, which were black, and blackens 4 and 5.
// The third box shows that ^FR ended with its field, because column 0 stays black. In ^XGG8 the
// command is ^XG and the graphic's name is G8.
INSTANTIATE_TEST_SUITE_P(
    Fields, Draw,
    testing::Values(
        drawCase{"boxAtFieldOrigin",
                 "^XA^PW8^LL4^FO2,1^GB3,2,2^FS^XZ",
                 {"........", "..###...", "..###...", "........"}},
        drawCase{"boxOutline",
                 "^XA^PW6^LL4^FO0,0^GB5,4,1^FS^XZ",
                 {"#####.", "#...#.", "#...#.", "#####."}},
        drawCase{"whiteBoxClears",
                 "^XA^PW8^LL2^FO0,0^GB8,2,2^FS^FO2,0^GB3,2,2,W^FS^XZ",
                 {"##...###", "##...###"}},
        drawCase{"typesetYIsTheBottomEdge",
                 kG8 + "^XA^PW10^LL4^FT1,3^XGG8.GRF,1,1^FS^XZ",
                 {"..........", ".####.....", "...##..##.", ".........."}},
        drawCase{"fieldOriginIsTheTopEdge",
                 kG8 + "^XA^PW8^LL3^FO0,1^XGG8,1,1^FS^XZ",
                 {"........", "####....", "..##..##"}},
        drawCase{"plainHexData",
                 kP16Plain + "^XA^PW16^LL2^FO0,0^XGP16.GRF^FS^XZ",
                 {"####........####", "....########...."}},
        drawCase{"compressedData",
                 kP16Packed + "^XA^PW16^LL2^FO0,0^XGP16.GRF^FS^XZ",
                 {"####........####", "....########...."}},
        drawCase{"magnification",
                 "~DGM,1,1,C0^XA^PW6^LL3^FO1,0^XGM,2,3^FS^XZ",
                 {".####.", ".####.", ".####."}},
        drawCase{
            "labelHome", "^XA^PW6^LL3^LH2,1^FO1,0^GB2,2,2^FS^XZ", {"......", "...##.", "...##."}},
        drawCase{"labelShiftMovesLeft", "^XA^PW6^LL1^LS2^FO3,0^GB2,1,1^FS^XZ", {".##..."}},
        drawCase{"cropToTheLabel", kP16Plain + "^XA^PW6^LL1^FO-2,0^XGP16^FS^XZ", {"##...."}},
        drawCase{"reverseBoxInvertsWhatIsUnder",
                 kG8 + "^XA^PW8^LL2^FO0,0^XGG8^FS^LRY^FO0,0^GB8,2,4^FS^LRN^XZ",
                 {"....####", "##..##.."}},
        drawCase{"fieldReverse",
                 "^XA^PW6^LL1^FO0,0^GB4,1,1^FS^FO2,0^FR^GB4,1,1^FS^FO0,0^GB1,1,1^FS^XZ",
                 {"##..##"}},
        drawCase{"rotated180",
                 kG8 + "^XA^POI^PW8^LL3^FO0,0^XGG8^FS^XZ",
                 {"........", "##..##..", "....####"}},
        drawCase{
            "mirrored", kG8 + "^XA^PMY^PW10^LL2^FO0,0^XGG8^FS^XZ", {"......####", "..##..##.."}},
        drawCase{"labelTopMovesDown",
                 kG8 + "^XA^LT1^PW8^LL3^FO0,0^XGG8^FS^XZ",
                 {"........", "####....", "..##..##"}},
        drawCase{"labelTopMovesUp",
                 kG8 + "^XA^LT-1^PW8^LL2^FO0,0^XGG8^FS^XZ",
                 {"..##..##", "........"}}),
    [](const testing::TestParamInfo<drawCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST(Prefixes, ChangedPrefixesAndDelimiterAreFollowed) {
    // Each change counts from the next command on: ~CT still has the old control prefix, while +CD
    // already has the new format prefix. From there on the stream is written with +, # and a
    // semicolon. The graphic G is one byte, F0, and lands on row 1.
    const parsed p = parse(
        "^CC+~CT#+CD;"
        "#DGG;1;1;F0"
        "+XA+PW8+LL2+FO0;1+XGG+FS+XZ");
    EXPECT_FALSE(p.errors) << messages(p);
    ASSERT_EQ(p.pictures.size(), 1u) << messages(p);
    EXPECT_EQ(p.pictures[0], fromText({"........", "####...."}));
}

TEST(Prefixes, TheJobSetupResetsThemWithTheControlStandIn) {
    // Prefixes left changed by an earlier job; 0x10 stands in for whatever
    // the control prefix is.
    const parsed p = parse("^CC+~CT#+CD;" + kSetup + kPage);
    // The 0x10 and CT~ at the start of the setup restore the control prefix first, and the ~CD and
    // ~CC commands after it depend on that. A setup read with the old prefixes would leave the
    // page unrecognised. Darkness 15 comes from ~SD15 and shows that the setup's format was read
    // as well.
    EXPECT_FALSE(p.errors) << messages(p);
    ASSERT_EQ(p.pictures.size(), 1u) << messages(p);
    EXPECT_EQ(p.pictures[0], kPagePicture);
    EXPECT_EQ(p.settings.darkness, 15);
}

TEST(Skipping, CommandsThatAreNotDrawnDoNotDisturbWhatFollows) {
    // Text and barcode fields, binary graphic data holding prefix bytes,
    // a binary download, comments and commands the preview knows nothing of.
    std::string binary = "^GFB,4,4,1,";
    // The first three bytes are ^, ~ and 0x10, each of which could start a command. The parser has
    // to step over them by the count of 4 that ^GFB announces and not search for the next prefix.
    binary += std::string("\x5E\x7E\x10\xFF", 4);
    // The ~DY download announces 3 bytes, and its data are again prefix and delimiter characters.
    // The box comes after the skipped fields, so it is drawn only if the parser is back in step
    // behind them.
    const std::string stream = "~DYR:LOGO,B,G,3,1," + std::string("^~,", 3) +
                               "^XA^PW8^LL1^MD5^A0N,30,30^FDText, with comma^FS^BY2^BCN,100"
                               "^FD123^FS^FXcomment^FS" +
                               binary + "^FS^FO0,0^GB8,1,1^FS^JZY^XZ";
    const parsed p = parse(stream);
    EXPECT_FALSE(p.errors) << messages(p);
    ASSERT_EQ(p.pictures.size(), 1u) << messages(p);
    EXPECT_EQ(p.pictures[0], fromText({"########"}));
    // The picture alone would not tell that something is missing from it, so the label carries a
    // flag for the fields that were left out.
    EXPECT_TRUE(p.labels[0].hasUndrawnFields);
}

TEST(Formats, OnlyFormatsWithFieldsPrintAndSettingsCarryOver) {
    // The setup and delete formats print nothing, nor does a format stored
    // for later (^DF); print width and label length stay set for the next
    // format.
    const parsed p = parse(kSetup + kPage + "^XA^DFR:STORED.ZPL^FS^FO0,0^GB3,1,1^FS^XZ" +
                           "^XA^FO0,1^GB3,1,1^FS^PQ3^XZ");
    // The two labels are the filter's page and the last format. That one sends no size of its own,
    // so its 20 x 2 dots come from the page's ^PW20 and ^LL2, and its quantity from its own ^PQ3.
    EXPECT_FALSE(p.errors) << messages(p);
    ASSERT_EQ(p.labels.size(), 2u);
    EXPECT_EQ(p.labels[1].width, 20u);
    EXPECT_EQ(p.labels[1].height, 2u);
    EXPECT_EQ(p.labels[1].quantity, 3u);
}

TEST(Graphics, DeleteTakesPatternsAndARecallKeepsItsCopy) {
    // The first format recalls G8 and then deletes the stored graphics while it is still open. Its
    // picture shows G8 all the same, because the field holds a copy. The second format finds P16
    // gone: it still makes a label, but an empty one, and the message names the ^ID that removed
    // the graphic.
    const parsed p = parse(kG8 + kP16Plain +
                           "^XA^PW8^LL1^FO0,0^XGG8^FS^ID*.*^FS^XZ"
                           "^XA^PW8^LL1^FO0,0^XGP16^FS^XZ");
    ASSERT_EQ(p.pictures.size(), 2u);
    EXPECT_EQ(p.pictures[0], fromText({"####...."}));
    EXPECT_EQ(p.pictures[1], fromText({"........"}));
    EXPECT_NE(messages(p).find("^XG at byte "), std::string::npos);
    EXPECT_NE(messages(p).find("no graphic R:P16.GRF is stored (deleted by ^ID at byte "),
              std::string::npos)
        << messages(p);
}

TEST(Limits, MemoryStaysWithinWhatAPrinterHolds) {
    zplpreview::limits small;
    // The limit is 518 bytes, and a graphic costs its data and 256 more. A takes 260, and B would
    // bring the sum to 520, so it is refused at byte 17. The second A replaces the first and takes
    // 258; with the 260 of B that makes exactly 518, which fits. A single message therefore shows
    // that a replaced graphic gives its bytes back and that the limit itself may be reached.
    small.maxStoredBytes = 6 + 2 * 256;  // two graphics' bookkeeping
    const parsed p =
        parse("~DGA,4,1,FFFFFFFF~DGB,4,1,FFFFFFFF~DGA,2,1,FFFF~DGB,4,1,FFFFFFFF", small);
    EXPECT_TRUE(p.errors);
    EXPECT_EQ(messages(p),
              "~DG at byte 17: R:B.GRF: with the graphics already stored it needs more than the "
              "printer's 518 bytes; not stored\n");
}

TEST(Limits, DrawingStaysWithinAFewTimesTheLabel) {
    // A border of 512 dots fills a box of 1024 x 1024, so each of the 100 boxes covers the label
    // once. 65 of them are kept, and the message counts the other 35.
    std::string stream = "^XA^PW1024^LL1024";
    for (int i = 0; i < 100; i++) {
        stream += "^FO0,0^GB1024,1024,512^FS";
    }
    const parsed p = parse(stream + "^XZ");
    ASSERT_EQ(p.labels.size(), 1u);
    EXPECT_EQ(p.labels[0].fields.size(), 65u);
    EXPECT_EQ(messages(p),
              "^XA at byte 0: the fields cover the label more than 64 times over; the last 35 "
              "are not drawn\n");
}

// The parser alone, for streams whose labels are too large to draw in a
// test: what it hands out, without the graphics it holds.
struct handedOut {
    // drawn and fields have one entry for each label handed out, in stream order. A label that is
    // refused still gets an entry, with drawn false.
    std::vector<bool> drawn;
    std::vector<std::size_t> fields;
    std::vector<zplpreview::diagnostic> diagnostics;
    bool errors = false;
};

// Leaves out renderLabel, since one picture of 32000 x 32000 dots has 1024000000 dots. Keeping
// just a flag and a count for each label also lets its graphics go when the next one is read.
handedOut labelsOf(const std::string& stream) {
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    handedOut out;
    zplpreview::label lbl;
    while (parser.nextLabel(lbl)) {
        out.drawn.push_back(lbl.drawn);
        out.fields.push_back(lbl.fields.size());
    }
    out.diagnostics = parser.diagnostics();
    out.errors = parser.hasErrors();
    return out;
}

std::string messages(const std::vector<zplpreview::diagnostic>& diagnostics) {
    parsed p;
    p.diagnostics = diagnostics;
    return messages(p);
}

// The largest label a printer takes.
const std::string kLargest = "^PW32000^LL32000";

TEST(Limits, OneLabelDrawsNoMoreThanFiveTimesTheLargestLabel) {
    // 1878 bytes: 64 boxes that each cover a 32000 x 32000 dot label. Its
    // picture counts twice, and three boxes fill the rest.
    std::string stream = "^XA" + kLargest;
    for (int i = 0; i < 64; i++) {
        stream += "^FO0,0^GB32000,32000,16000^FS";
    }
    stream += "^XZ";
    // Guards the size given above: 3 + 16 bytes of start and size, 64 boxes of 29 bytes and 3
    // bytes of ^XZ. By the rule in the next test this stream may draw 5420480000 dots, more than
    // the 5120000000 allowed to one label, so it is the label's own limit that is met first.
    ASSERT_EQ(stream.size(), 1878u);
    const handedOut p = labelsOf(stream);
    EXPECT_TRUE(p.errors);
    EXPECT_EQ(p.fields, std::vector<std::size_t>{3});
    // A 32000 x 32000 dot picture counted twice is 2048000000 dots. That leaves 3072000000 of the
    // 5120000000, which is three boxes of 1024000000 each; the other 61 are dropped.
    EXPECT_EQ(messages(p.diagnostics),
              "^XA at byte 0: drawing the label takes more than 5120000000 dots (twice its "
              "picture and the dots its fields cover); the last 61 fields are not drawn\n");
}

TEST(Limits, AShortStreamCannotAskForManyLargeLabels) {
    // 50 labels of 32000 x 32000 dots in 1950 bytes. The stream may draw
    // 5 x 32000 x 32000 dots and 5 x 32000 more for each of its bytes
    // (5432000000); each label takes twice its picture and one dot.
    const std::string one = "^XA" + kLargest + "^FO0,0^GB1,1,1^FS^XZ";
    std::string stream;
    for (int i = 0; i < 50; i++) {
        stream += one;
    }
    const handedOut p = labelsOf(stream);
    EXPECT_TRUE(p.errors);
    // Two labels take 4096000002 dots, and a third would bring the sum to 6144000003, beyond the
    // 5432000000 allowed. The 48 labels from the third on are refused, with one message each. A
    // label is 39 bytes long, so the third starts at byte 78.
    ASSERT_EQ(p.drawn.size(), 50u);
    EXPECT_TRUE(p.drawn[0] && p.drawn[1]);
    EXPECT_EQ(std::count(p.drawn.begin(), p.drawn.end(), false), 48);
    EXPECT_EQ(p.fields[2], 0u);
    ASSERT_EQ(p.diagnostics.size(), 48u);
    EXPECT_EQ(messages({p.diagnostics[0]}),
              "^XA at byte 78: this label is not drawn: the stream's labels would take more than "
              "the 5432000000 dots of drawing a stream of 1950 bytes may ask for (4096000002 "
              "before it, 2048000001 for it)\n");
    EXPECT_EQ(p.diagnostics[47].offset, 49 * one.size());

    // The tool counts the labels it does not draw, and names the pictures
    // it does write after the labels they show.
    const testsupport::tempDir temp("zplpreview-test");
    const std::string dir = temp.root();
    // A small page follows the refused third label. It still fits into what is left and is drawn
    // as label 4, so a refusal skips one label and does not end the job. The gap in the file names
    // keeps the numbers in line with the labels of the stream.
    testsupport::writeFile(dir + "/in.zpl", one + one + one + kSetup + kPage);
    const testsupport::programResult r = preview({"-o", dir, dir + "/in.zpl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(labelFiles(dir), (std::vector<std::string>{"label-1.png", "label-2.png",
                                                         "label-4.png"}));
    const testsupport::programResult check = preview({"--check", dir + "/in.zpl"});
    EXPECT_NE(check.out.find("\nlabel 3: 32000 x 32000 dots (157.64 x 157.64 in at 203 dpi), "
                             "not drawn (beyond the drawing the stream may ask for)\n"),
              std::string::npos)
        << check.out;
}

TEST(Limits, LargestRealLabelsAllDraw) {
    // Pages as the filter sends them, each the largest label with a graphic
    // of its own (one byte of data a row, the least there can be) and an
    // inverse box over it: however many, every one is drawn.
    const std::string page = "~DG000.GRF,128000000,4000,," + std::string(31999, ':') + "^XA^MMT" +
                             kLargest +
                             "^LS0^FT0,32000^XG000.GRF,1,1^FS^LRY^FO0,0^GB32000,32000,16000^FS^LRN"
                             "^PQ1,0,1,Y^XZ^XA^ID000.GRF^FS^XZ";
    // Each page draws four times the largest label: its picture counted twice, the graphic and the
    // box, which is within the five times allowed to one label. The 32000 rows take one character
    // each, a comma for the first and a colon for each repeat. At 160000 dots a byte they earn
    // 5120000000 dots, more than the 4096000000 the page uses, so further pages do not run the
    // stream out of its allowance.
    const handedOut p = labelsOf(kSetup + page + page + page);
    EXPECT_FALSE(p.errors) << messages(p.diagnostics);
    EXPECT_EQ(p.drawn, std::vector<bool>(3, true));
    EXPECT_EQ(p.fields, std::vector<std::size_t>(3, 2));
}

// Streams cut at every byte of a download's header and data, each in a heap
// buffer of exactly its size: a read past the end is an error that
// AddressSanitizer reports.
TEST(Truncated, DownloadsCutAtEveryByteAreReadInsideTheStream) {
    // The streams cover packed, plain and row-repeat data, changed prefixes, and a download ended
    // by 0x10 and DN. In that last one the literal is split after \x10, because D is a hex digit
    // and would otherwise be read as part of the escape.
    const std::string streams[] = {
        kDownload + kData + "~DN",
        "~DGP16,4,2,F00F0FF0~DN",
        "~DGR:A.GRF,4,2,FFFF:~DN",
        "^CC+~CT#+CD;#DGG;2;1;F0\r\n0F#DN",
        std::string("~DGA,2,1,F\x10") + "DN",
        kSetup + kPage,
    };
    for (const std::string& stream : streams) {
        for (std::size_t n = 0; n <= stream.size(); n++) {
            // A std::string keeps a terminating zero behind its last character, which would hide a
            // read one byte too far. The array has no such spare byte. With n = 0 it is still a
            // valid pointer, to no bytes at all.
            const std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);
            std::copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n), bytes.get());
            zplpreview::streamParser parser(bytes.get(), n);
            zplpreview::label lbl;
            // The labels themselves do not matter here; the loop just drives the parser through to
            // the end of the cut stream.
            while (parser.nextLabel(lbl)) {
            }
            for (const zplpreview::diagnostic& d : parser.diagnostics()) {
                // A message must point at a byte that exists in the cut stream. The lower bound of
                // 1 leaves offset 0 allowed for the empty stream, which has no such byte.
                EXPECT_LT(d.offset, std::max<std::size_t>(n, 1)) << stream << " cut to " << n;
            }
        }
    }
}

// The built tool on faulty streams: each fault's message, the exit status
// and the pictures of what could still be drawn.
struct faultCase {
    const char* name;
    std::string stream;
    // An error makes the tool exit with 1 even when pictures were written. A note, such as a
    // download aborted by ~DN, leaves the status at 0.
    int status;
    std::string message;  // one line of standard error
    std::vector<dots> pictures;
};
void PrintTo(const faultCase& c, std::ostream* os) {
    *os << c.name;
}

class Faults : public testing::TestWithParam<faultCase> {};

// The pictures are read from the folder before the checks, and their number is compared before
// they are used by index. The message must match a whole line up to its end, but further messages
// may stand beside it. File names are expected to count up from 1 without gaps, so a case here
// must not use labels with a quantity above 1.
TEST_P(Faults, AreReportedWithCommandAndOffset) {
    const faultCase& c = GetParam();
    const testsupport::tempDir temp("zplpreview-test");
    const std::string dir = temp.root();
    testsupport::writeFile(dir + "/in.zpl", c.stream);
    const testsupport::programResult r = preview({"-o", dir + "/", dir + "/in.zpl"});
    std::vector<std::string> files = labelFiles(dir);
    std::vector<dots> pictures;
    for (const std::string& f : files) {
        pictures.push_back(readPng(dir + "/" + f).picture);
    }

    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("zplpreview: " + c.message + "\n"), std::string::npos) << r.err;
    ASSERT_EQ(files.size(), c.pictures.size()) << r.err;
    for (std::size_t i = 0; i < files.size(); i++) {
        EXPECT_EQ(files[i], "label-" + std::to_string(i + 1) + ".png");
        EXPECT_EQ(difference(c.pictures[i], pictures[i]), "") << files[i];
    }
}

std::string at(std::size_t offset) {
    return std::to_string(offset);
}

// The first byte behind the setup, where many of the cases place their fault. Constants of one
// file are initialised from top to bottom, so this must stay below kSetup, and the strings below
// must follow the ones they are built from.
const std::size_t kS = kSetup.size();
// A recall that finds no graphic still prints its label, at the 20 x 2 dots that kTrailer sets.
const dots kBlank = blank(20, 2);
const std::string kCut = kDownload + "FFFF";  // 2 of the 8 bytes
const std::string kDelete = "^XA^ID000.GRF^FS^XZ";

// In rowRepeatBeyondTheCount ten F digits give 5 bytes, a full row and 8 dots of the next. The
// repeat would add 4 more and make 9 of 8, so it is refused, and the graphic is kept with what
// came before. rowsNotWhole announces 10 bytes in rows of 4. In notGraphicData NF gives 4 bytes
// and the fault is the character after them. graphicTooWide has rows of 4001 bytes, which is 32008
// dots. Where kPage follows a fault, its correct picture shows that the parser recovered.
INSTANTIATE_TEST_SUITE_P(
    Streams, Faults,
    testing::Values(
        faultCase{"cutInsideTheData",
                  kSetup + kCut,
                  1,
                  "error: ~DG at byte " + at(kS) +
                      ": R:000.GRF: the stream ends inside the data after 2 of the 8 bytes "
                      "announced; not stored",
                  {}},
        faultCase{"cutThenAbortedThenANewJob",
                  kSetup + kCut + "~DN" + kDelete + kSetup + kPage,
                  0,
                  "note: ~DG at byte " + at(kS) + ": R:000.GRF: download aborted by ~DN at byte " +
                      at(kS + kCut.size()) + " after 2 of the 8 bytes announced; nothing stored",
                  {kPagePicture}},
        faultCase{"cutInsideTheCommandThenAborted",
                  kSetup + "~DG000.GRF,8" + "~DN" + kDelete + kSetup + kPage,
                  0,
                  "note: ~DG at byte " + at(kS) + ": download aborted by ~DN at byte " +
                      at(kS + 12) + " before its data; nothing stored",
                  {kPagePicture}},
        faultCase{"cutThenANewJob",
                  kSetup + kCut + kSetup + kPage,
                  1,
                  "error: ~DG at byte " + at(kS) +
                      ": R:000.GRF: the data end after 2 of the 8 bytes announced, at the next "
                      "command (byte " +
                      at(kS + kCut.size()) + "); not stored",
                  {kPagePicture}},
        faultCase{"cutInsideTheCommand",
                  kSetup + "~DG000.GRF,8",
                  1,
                  "error: ~DG at byte " + at(kS) + ": the stream ends inside the command",
                  {}},
        faultCase{"rowsNotWhole",
                  kSetup + "~DG000.GRF,10,4,NF\r\n" + kTrailer,
                  1,
                  "error: ~DG at byte " + at(kS) +
                      ": R:000.GRF: the total of 10 bytes is not a whole number of 4-byte "
                      "rows; not stored",
                  {kBlank}},
        faultCase{"dataBeyondTheCount",
                  kSetup + kDownload + kData + "0F\r\n" + kTrailer,
                  1,
                  "error: ~DG at byte " + at(kS) +
                      ": R:000.GRF: 2 more characters of data follow the 8 bytes announced "
                      "(from byte " +
                      at(kS + kDownload.size() + kData.size()) + ")",
                  {kPagePicture}},
        faultCase{"rowRepeatBeyondTheCount",
                  kSetup + kDownload + "FFFFFFFFFF:" + kTrailer,
                  1,
                  "error: ~DG at byte " + at(kS) + ": R:000.GRF: the data at byte " +
                      at(kS + kDownload.size() + 10) + " gives more than the 8 bytes announced",
                  {fromText({"####################", "########............"})}},
        faultCase{"rowRepeatFirst",
                  kSetup + kDownload + ":" + kTrailer,
                  1,
                  "error: ~DG at byte " + at(kS) + ": R:000.GRF: a row repeat (\":\") at byte " +
                      at(kS + kDownload.size()) +
                      " comes before the first row is complete; not stored",
                  {kBlank}},
        faultCase{"notGraphicData",
                  kSetup + kDownload + "NF#" + kTrailer,
                  1,
                  "error: ~DG at byte " + at(kS) + ": R:000.GRF: byte " +
                      at(kS + kDownload.size() + 2) +
                      " (\"#\") is not graphic data; the data end after 4 of the 8 bytes "
                      "announced; not stored",
                  {kBlank}},
        faultCase{"neverDownloaded",
                  kSetup + kTrailer,
                  1,
                  "error: ^XG at byte " + at(kS + kTrailer.find("^XG")) +
                      ": no graphic R:000.GRF is stored (never downloaded); the field is left "
                      "empty",
                  {kBlank}},
        faultCase{"recalledAfterDelete",
                  kSetup + kPage + kTrailer,
                  1,
                  "error: ^XG at byte " + at(kS + kPage.size() + kTrailer.find("^XG")) +
                      ": no graphic R:000.GRF is stored (deleted by ^ID at byte " +
                      at(kS + kPage.rfind("^ID")) + "); the field is left empty",
                  {kPagePicture, kBlank}},
        faultCase{"graphicTooWide",
                  kSetup + "~DG000.GRF,8002,4001," + kPage,
                  1,
                  "error: ~DG at byte " + at(kS) +
                      ": R:000.GRF: 32008 x 2 dots is larger than a printer can hold (32000 x "
                      "32000); not stored",
                  {kPagePicture}},
        faultCase{"graphicTooLong",
                  kSetup + "~DG000.GRF,32001,1,:" + kPage,
                  1,
                  "error: ~DG at byte " + at(kS) +
                      ": R:000.GRF: 8 x 32001 dots is larger than a printer can hold (32000 x "
                      "32000); not stored",
                  {kPagePicture}},
        faultCase{"labelTooLong",
                  kSetup + "^XA^LL32001^XZ" + kPage,
                  1,
                  "error: ^LL at byte " + at(kS + 3) +
                      ": \"32001\" is not a size of 1 to 32000 dots; ignored",
                  {kPagePicture}},
        faultCase{"textOutsideCommands",
                  "hello\r\n" + kSetup + kPage,
                  1,
                  "error: at byte 0: 7 bytes of text outside any command: \"hello\\x0D\\x0A\"",
                  {kPagePicture}},
        faultCase{"binaryGarbage",
                  std::string("\x01\xFF", 2) + kSetup + kPage,
                  1,
                  "error: at byte 0: 2 bytes of text outside any command: \"\\x01\\xFF\"",
                  {kPagePicture}},
        faultCase{"formatNeverEnded",
                  kSetup + kDownload + kData + "^XA^PW20^LL2^FO0,0^XG000.GRF",
                  1,
                  "error: ^XA at byte " + at(kS + kDownload.size() + kData.size()) +
                      ": the stream ends inside this format (no ^XZ); it is not printed",
                  {}},
        faultCase{
            "cutCommandName",
            kSetup + kPage + "^X",
            1,
            "error: ^X at byte " + at(kS + kPage.size()) + ": the stream ends inside the command",
            {kPagePicture}}),
    [](const testing::TestParamInfo<faultCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST(Tool, QuantityNamesTheFirstAndLastLabel) {
    const testsupport::tempDir temp("zplpreview-test");
    const std::string dir = temp.root();
    // The first format prints labels 1 to 3, so the second one is number 4. It sends neither size
    // nor quantity: the size is carried over from the first, but the quantity is back at 1. It can
    // recall the graphic again because no ^ID came between them.
    testsupport::writeFile(dir + "/in.zpl", kSetup + kDownload + kData +
                                                "^XA^PW20^LL2^FO0,0^XG000.GRF^FS^PQ3^XZ" +
                                                "^XA^FO0,0^XG000.GRF^FS^XZ");
    const testsupport::programResult r = preview({"-o", dir, "--dpi", "300"}, dir + "/in.zpl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir + "/label-1-3.png\n" + dir + "/label-4.png\n");
    EXPECT_EQ(labelFiles(dir), (std::vector<std::string>{"label-1-3.png", "label-4.png"}));
    const png first = readPng(dir + "/label-1-3.png");
    EXPECT_EQ(first.picture, kPagePicture);
    // 300 / 0.0254 is 11811.02, kept as a whole number. The --check run below is given no --dpi,
    // so its inches are worked out at 203 dpi.
    EXPECT_EQ(first.pixelsPerMetreX, 11811u) << "300 dpi";
    const testsupport::programResult check = preview({"--check"}, dir + "/in.zpl");
    // Compares the part of the listing before the job settings. If the word were missing, substr
    // would return the whole output and the comparison would fail.
    EXPECT_EQ(check.out.substr(0, check.out.find("darkness")),
              "label 1-3: 20 x 2 dots (0.10 x 0.01 in at 203 dpi), printed 3 times\n"
              "label 4: 20 x 2 dots (0.10 x 0.01 in at 203 dpi)\n"
              "labels: 4, from 2 formats\n");
}

// Status 2 is for calls the tool cannot carry out, as opposed to 1 for faults in a stream it could
// read. The output folder must exist already, since the tool does not create it. An empty stream
// is no failure: it has 0 labels, and its settings are listed as not sent.
TEST(Tool, UsageAndFileFailuresExitWithStatus2) {
    EXPECT_EQ(preview({"--frobnicate"}).status, 2);
    EXPECT_EQ(preview({"--dpi", "0"}).status, 2);
    const testsupport::programResult missing = preview({"/nonexistent/in.zpl"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("zplpreview: cannot open /nonexistent/in.zpl: "), std::string::npos);
    const testsupport::tempDir temp("zplpreview-test");
    const std::string dir = temp.root();
    testsupport::writeFile(dir + "/in.zpl", kSetup + kPage);
    const testsupport::programResult unwritable = preview({"-o", dir + "/no/such/dir", dir + "/in.zpl"});
    EXPECT_EQ(unwritable.status, 2);
    // The text is matched without a line end, so that whatever the tool adds after the path does
    // not matter.
    EXPECT_NE(unwritable.err.find("zplpreview: cannot write " + dir + "/no/such/dir/label-1.png"),
              std::string::npos)
        << unwritable.err;
    const testsupport::programResult help = preview({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: zplpreview [-o DIR] [--dpi N] [--check] [FILE]\n", 0), 0u);
    const testsupport::programResult empty = preview({"--check"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out.substr(0, empty.out.find('\n')), "labels: 0, from 0 formats");
    EXPECT_NE(empty.out.find("\ndarkness: printer setting (not sent)\n"), std::string::npos)
        << empty.out;
    EXPECT_NE(empty.out.find("\nsaved as power-on settings: no\n"), std::string::npos);
}

// --check on streams as printer applications and the filter's variants
// write them: each case names lines its listing must hold.
struct checkCase {
    const char* name;
    std::string stream;
    std::vector<std::string> args;
    std::vector<std::string> lines;
};
void PrintTo(const checkCase& c, std::ostream* os) {
    *os << c.name;
}

class Check : public testing::TestWithParam<checkCase> {};

TEST_P(Check, DescribesTheJobInPlainWords) {
    const testsupport::tempDir temp("zplpreview-test");
    const std::string dir = temp.root();
    testsupport::writeFile(dir + "/in.zpl", GetParam().stream);
    std::vector<std::string> args{"--check", dir + "/in.zpl"};
    // The case's own arguments go behind the file name, so these cases also show that options are
    // accepted after FILE.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const testsupport::programResult r = preview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : GetParam().lines) {
        EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos)
            << "no line \"" << line << "\" in\n"
            << r.out;
    }
}

// A label of the given ^PQ and ^PP.
std::string printed(const std::string& pause) {
    // The box is there because a format without a field prints nothing. The given commands stand
    // before ^XZ and so belong to this label's format.
    return "^XA^PW8^LL1^FO0,0^GB8,1,1^FS" + pause + "^XZ";
}

// In pauseEveryFewLabels the first format prints labels 1 to 6 and pauses after 2, 4 and 6. Label
// 7 pauses by ^PP. The last format prints 8 to 37 and pauses after each third label, from 10 to
// 37. That makes 14 pauses, of which the listing names eight and counts 6 more. In
// pauseCountOverridden the Y at the end of ^PQ cancels the pause count of 1 before it.
INSTANTIATE_TEST_SUITE_P(
    Streams, Check,
    testing::Values(
        checkCase{"noPause",
                  printed("^PQ1,0,1,Y") + printed("^PQ2,0,1,Y"),
                  {},
                  {"pause: no pause"}},
        checkCase{"pauseAfterEveryLabel",
                  printed("^PQ1,1,1,N") + printed("^PQ3,1,1,N"),
                  {},
                  {"pause: after every label"}},
        checkCase{"pauseInEveryFormat",
                  printed("^PQ1,0,1,Y^PP") + printed("^PQ1,0,1,Y^PP"),
                  {},
                  {"pause: after every label"}},
        checkCase{"pauseAfterTheJob",
                  kSetup + printed("^PQ1,0,1,Y") + printed("^PQ1,0,1,Y") +
                      printed("^PQ1,0,1,Y^PP"),
                  {},
                  {"labels: 3, from 3 formats", "pause: after the last label (after the job)"}},
        checkCase{"pauseAfterCopies",
                  printed("^PQ3,0,1,Y^PP"),
                  {},
                  {"label 1-3: 8 x 1 dots (0.04 x 0.00 in at 203 dpi), printed 3 times",
                   "pause: after the last label (after the job)"}},
        checkCase{"pauseCountOverridden", printed("^PQ4,1,1,Y"), {}, {"pause: no pause"}},
        checkCase{"pauseEveryFewLabels",
                  printed("^PQ6,2,1,N") + printed("^PQ1,0,1,Y^PP") + printed("^PQ30,3"),
                  {},
                  {"pause: after labels 2, 4, 6, 7, 10, 13, 16, 19 and 6 more"}},
        checkCase{"printModeTearOff", printed("^MMT"), {}, {"print mode: tear-off"}},
        checkCase{"printModeRewind", printed("^MMR"), {}, {"print mode: rewind"}},
        checkCase{"printModePeelOff", printed("^MMP,N"), {}, {"print mode: peel-off"}},
        checkCase{"printModeCutter", printed("^MMC"), {}, {"print mode: cutter"}},
        checkCase{"printModeDelayedCut", printed("^MMD"), {}, {"print mode: delayed cut"}},
        checkCase{"printModeApplicator", printed("^MMA"), {}, {"print mode: applicator"}},
        checkCase{"setupWithoutOffsetsOrSaving",
                  std::string("\x10") + "CT~~CD,~CC^~CT~^XA~JSN^MNN^MTD^PON^PMN^LH0,0^XZ" +
                      printed(""),
                  {},
                  {"tear-off adjustment: printer setting (not sent)",
                   "label top: printer setting (not sent)", "saved as power-on settings: no"}},
        checkCase{"hostQueriesAreNotFaults",
                  "~HS" + printed("") + "~HQES\r\n~HS",
                  {},
                  {"labels: 1, from 1 format", "host queries: ~HQES once, ~HS 2 times"}},
        checkCase{"resolutionAssumed",
                  printed(""),
                  {},
                  {"resolution: 203 dpi (assumed: a printer stream does not say; --dpi sets it)"}},
        checkCase{"resolutionGiven",
                  "^XA^PW600^LL300^FO0,0^GB8,1,1^FS^XZ",
                  {"--dpi", "300"},
                  {"label 1: 600 x 300 dots (2.00 x 1.00 in at 300 dpi)",
                   "resolution: 300 dpi (given with --dpi)"}}),
    [](const testing::TestParamInfo<checkCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST(HostQueries, AreNotedOnceEachAndCounted) {
    // The two ~HS share one note, at the first one's offset, while the settings count both. The
    // label is 31 bytes long, which puts ~HQES at byte 6 + 31 = 37. The note names the command
    // ~HQ, but the count is kept under the full query, ~HQES.
    const parsed p = parse("~HS~HS" + printed("") + "~HQES");
    EXPECT_FALSE(p.errors);
    EXPECT_EQ(messages(p),
              "~HS at byte 0: a host query: the printer answers it on the connection; nothing is "
              "printed\n"
              "~HQ at byte 37: a host query: the printer answers it on the connection; nothing "
              "is printed\n");
    // The map sorts its keys, so ~HQES comes before ~HS whatever their order in the stream.
    EXPECT_EQ(p.settings.hostQueries,
              (std::map<std::string, uint64_t>{{"~HQES", 1}, {"~HS", 2}}));
}

}  // namespace
