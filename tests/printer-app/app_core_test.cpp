// The printer application's modules without libpappl: the label settings
// an IPP job gives and the commands they send, the label sizes and their
// names, ZPL recognition and the byte-for-byte copy with its cancel, the
// chunked sink under the shared stream module, and the image decoders.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jobs/chunked_writer.h"
#include "commands.h"
#include "documents.h"
#include "jobs/image_decode.h"
#include "settings/label_media.h"
#include "settings/label_settings.h"
#include "label_stream.h"
#include "jobs/raw_zpl.h"
#include "server/server_options.h"
#include "server/server_socket.h"
#include "server/state_file.h"
#include "server/status_command.h"
#include "settings/settings_file.h"
#include "server/modify_options.h"
#include "zpl_stream.h"

namespace {

// The job setup a settings record sends.
std::string setupOf(const settings_& settings) {
    // The zero-filled buffer makes the result a terminated string, provided the setup stays below
    // 4096 bytes. The stream must be closed before the buffer is read, since stdio may still hold
    // the text until then.
    std::array<char, 4096> buffer{};
    std::FILE* out = fmemopen(buffer.data(), buffer.size(), "w");
    jobSetup(settings, out);
    std::fclose(out);
    return buffer.data();
}

TEST(LabelSettings, NothingConfiguredSendsNoCalibrationCommand) {
    const std::string setup = setupOf(labelSettings(labelOptions{}));
    // The first command uses 0x10 in place of a prefix, so it is understood even when an earlier
    // job changed the prefixes; the delimiter and both prefixes are then set back. The escape is a
    // literal of its own because the C of CT is a hex digit and would be read into it.
    EXPECT_EQ(setup, std::string("\x10") + "CT~~CD,~CC^~CT~^XA~JSN^PON^PMN^LH0,0^JMA^LRN^CI0^XZ");
    // These commands change what the printer has stored or calibrated, so with nothing configured
    // none may be sent. The loop names the one that slipped in, where the comparison above shows
    // just two long strings.
    for (const char* calibration : {"~SD", "^PR", "^MN", "^MT", "^MM", "~TA", "^LT", "^JUS"}) {
        EXPECT_EQ(setup.find(calibration), std::string::npos) << calibration;
    }
}

TEST(LabelSettings, EachSettingSendsItsCommand) {
    struct row {
        const char* what;
        labelOptions options;
        const char* command;  // in the job setup
    };
    // Starts from default options and applies one change, so whatever a row finds in the setup
    // comes from the setting it names.
    auto with = [](auto change) {
        labelOptions o;
        change(o);
        return o;
    };
    // Darkness maps 0 to 100 % onto levels 0 to 30: 70 less 20 is 50 %, level 15, and
    // print-darkness alone counts from 50 %, so 30 gives 80 %, level 24. Speeds are hundredths of
    // a millimetre per second, 2540 to the inch: 8636 is 3.4 in/s, cut to 3, and the result is
    // held between 2 and 6.
    const std::vector<row> rows{
        {"darkness 50 %", with([](labelOptions& o) { o.printerDarkness = 50; }), "~SD15"},
        {"darkness 0 %", with([](labelOptions& o) { o.printerDarkness = 0; }), "~SD0"},
        {"darkness 100 %", with([](labelOptions& o) { o.printerDarkness = 100; }), "~SD30"},
        {"darkness over 100 %", with([](labelOptions& o) { o.printerDarkness = 250; }), "~SD30"},
        {"darkness 70 % less 20", with([](labelOptions& o) { o.printerDarkness = 70; o.printDarkness = -20; }), "~SD15"},
        {"print-darkness alone, from the middle", with([](labelOptions& o) { o.printDarkness = 30; }), "~SD24"},
        {"print-darkness far below", with([](labelOptions& o) { o.printerDarkness = 10; o.printDarkness = -100; }), "~SD0"},
        {"speed 2 in/s", with([](labelOptions& o) { o.printSpeed = 5080; }), "^PR2,2"},
        {"speed 4 in/s", with([](labelOptions& o) { o.printSpeed = 10160; }), "^PR4,4"},
        {"speed 3.4 in/s rounds down", with([](labelOptions& o) { o.printSpeed = 8636; }), "^PR3,3"},
        {"speed 1 in/s is the slowest", with([](labelOptions& o) { o.printSpeed = 2540; }), "^PR2,2"},
        {"speed 12 in/s is the fastest", with([](labelOptions& o) { o.printSpeed = 30480; }), "^PR6,6"},
        {"continuous", with([](labelOptions& o) { o.tracking = mediaTracking::continuous; }), "^MNN"},
        {"gap", with([](labelOptions& o) { o.tracking = mediaTracking::gap; }), "^MNW"},
        {"mark", with([](labelOptions& o) { o.tracking = mediaTracking::mark; }), "^MNM"},
        {"direct thermal", with([](labelOptions& o) { o.stock = mediaStock::directThermal; }), "^MTD"},
        {"thermal transfer", with([](labelOptions& o) { o.stock = mediaStock::thermalTransfer; }), "^MTT"},
        {"tear-off 0", with([](labelOptions& o) { o.tearOffset = 0; }), "~TA000"},
        {"tear-off 1 mm at 203 dpi, 8 dots", with([](labelOptions& o) { o.tearOffset = 100; }), "~TA008"},
        {"tear-off -1 mm at 203 dpi", with([](labelOptions& o) { o.tearOffset = -100; }), "~TA-008"},
        {"tear-off 1 mm at 600 dpi, 24 dots", with([](labelOptions& o) { o.dpi = 600; o.tearOffset = 100; }), "~TA024"},
        {"tear-off beyond the printer's range", with([](labelOptions& o) { o.tearOffset = 5000; }), "~TA120"},
        {"label top 2.54 mm at 203 dpi, 20 dots", with([](labelOptions& o) { o.topOffset = 254; }), "^LT20"},
        {"label top -5 mm at 300 dpi, -60 dots", with([](labelOptions& o) { o.dpi = 300; o.topOffset = -500; }), "^LT-60"},
        {"label top 0", with([](labelOptions& o) { o.topOffset = 0; }), "^LT0"},
        {"rotated", with([](labelOptions& o) { o.bRotate180 = true; }), "^POI"},
    };
    // The command may stand anywhere in the setup. Its place among the others is not checked here,
    // only by the exact comparison of the default setup above.
    for (const row& r : rows) {
        EXPECT_NE(setupOf(labelSettings(r.options)).find(r.command), std::string::npos)
            << r.what << ": " << setupOf(labelSettings(r.options));
    }
}

// The print mode is written by endPage with each label, not by jobSetup, so this test looks at the
// end of a page instead of using setupOf.
TEST(LabelSettings, PrintModeGoesIntoEveryLabelsFormat) {
    const std::vector<std::pair<labelMode, const char*>> modes{
        {labelMode::tearOff, "^MMT"}, {labelMode::rewind, "^MMR"},     {labelMode::peelOff, "^MMP"},
        {labelMode::cutter, "^MMC"},  {labelMode::delayedCut, "^MMD"}, {labelMode::applicator, "^MMA"}};
    for (const auto& [mode, command] : modes) {
        labelOptions options;
        options.mode = mode;
        std::array<char, 4096> buffer{};
        std::FILE* out = fmemopen(buffer.data(), buffer.size(), "w");
        endPage(labelSettings(options), 406, 203, 52, 224, out);
        std::fclose(out);
        EXPECT_NE(std::string(buffer.data()).find(command), std::string::npos) << command;
    }
    // Without a configured mode no ^MM may go out, so the printer stays in the mode it already
    // has.
    std::array<char, 4096> buffer{};
    std::FILE* out = fmemopen(buffer.data(), buffer.size(), "w");
    endPage(labelSettings(labelOptions{}), 406, 203, 52, 224, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer.data()).find("^MM"), std::string::npos);
}

// At 203 dpi a hundredth of a millimetre is about 0.08 dots. An offset becomes dots, is divided by
// 4, rounded and added to 20, and the result is held to -10 to 50, that is 30 steps or 120 dots
// either way. No offset at all has a value of its own, apart from an offset of 0, which is choice
// 20.
TEST(LabelSettings, OffsetStepsRoundToTheNearestFourDots) {
    // The record counts 4-dot steps around 20.
    EXPECT_EQ(positionChoice(std::nullopt, 203), kPositionPrinterSetting);
    EXPECT_EQ(positionChoice(0, 203), 20);
    EXPECT_EQ(positionChoice(25, 203), 20);   // 1.998 dots, under half a step
    EXPECT_EQ(positionChoice(26, 203), 21);   // 2.078 dots
    EXPECT_EQ(positionChoice(-26, 203), 19);
    EXPECT_EQ(positionChoice(1501, 203), 50);  // 120 dots
    EXPECT_EQ(positionChoice(-99999, 203), -10);
    // An unset darkness stays -1 and must not turn into level 0, which is a real setting and would
    // be sent as ~SD0.
    EXPECT_EQ(darknessLevel(-1, 0), -1);
    EXPECT_EQ(speedChoice(0), 5);
    EXPECT_EQ(speedChoice(-5), 5);
}

// Dimensions are hundredths of a millimetre. Sizes in inches get an inch name and others a
// millimetre name. Where inches have a fraction, the middle part counts points, 72 to the inch:
// 16510 is 6.5 in, so 468.
TEST(LabelMedia, NamesComeFromTheDimensions) {
    EXPECT_EQ(pwgSizeName(10160, 15240), "na_index-4x6_4x6in");
    EXPECT_EQ(pwgSizeName(5080, 2540), "custom_2x1in_2x1in");
    EXPECT_EQ(pwgSizeName(10000, 15000), "om_small-photo_100x150mm");
    // Close to 4 x 6 in, but not it: its own name, not the standard size's.
    EXPECT_EQ(pwgSizeName(10200, 15200), "custom_102x152mm_102x152mm");
    // A name part holds no decimal point: the size in points instead.
    EXPECT_EQ(pwgSizeName(10160, 16510), "custom_w288h468_4x6.5in");
    EXPECT_EQ(pwgSizeName(3175, 1270), "custom_w90h36_1.25x0.5in");
}

TEST(LabelMedia, SizesAreMatchedByDimensionsWithinAMillimetre) {
    const auto sizes = labelSizes();
    // A fatal check, because the index found below is used to read from this list.
    ASSERT_FALSE(sizes.empty());
    const auto fourBySix = findLabelSize(10160, 15240);
    ASSERT_TRUE(fourBySix.has_value());
    EXPECT_STREQ(sizes[*fourBySix].ppdName, "w288h432");
    // 288 x 432 points read back from a raster header, and whole dots at
    // 203 dpi (812 x 1218 dots), are the same label.
    EXPECT_EQ(findLabelSize(10159, 15240), fourBySix);
    // The factors divide without remainder: 812 / 203 is 4 in, 10160, and 1218 / 203 is 6 in,
    // 15240.
    EXPECT_EQ(findLabelSize(812 * 2540 / 203, 1218 * 2540 / 203), fourBySix);
    // Off by 1.5 mm in one dimension is another size. The pair after it differs by 0.2 mm in both
    // and still matches, while 1.6 mm in the length alone does not.
    EXPECT_FALSE(findLabelSize(10160 + 150, 15240).has_value());
    EXPECT_TRUE(sameLabelSize(5080, 2540, 5100, 2520));
    EXPECT_FALSE(sameLabelSize(5080, 2540, 5080, 2700));
    EXPECT_EQ(sizes[defaultLabelSize()].xDimension, 10160);
    EXPECT_EQ(sizes[defaultLabelSize()].yDimension, 15240);
}

TEST(LabelMedia, CustomSizesReachThirtyTwoThousandDots) {
    // A quarter of an inch is 635 hundredths of a millimetre, and the widest label, 21590, is 8.5
    // in.
    EXPECT_EQ(customMinimum(), 635);
    EXPECT_EQ(customMaxWidth(), 21590);
    for (const int dpi : {203, 300, 600}) {
        const int32_t longest = customMaxLength(dpi);
        // The limit is in dots, so the longest size depends on the resolution. It must fit, and
        // one hundredth of a millimetre more must already reach 32000 dots; the second bound
        // allows for that step rounding to 32000 itself.
        EXPECT_LE(hundredthsToDots(longest, dpi), 32000) << dpi;
        EXPECT_GT(hundredthsToDots(longest + 1, dpi), 31999) << dpi;
        const mediaList list = makeMediaList(dpi);
        // The list ends with the two custom entries, smallest first, and the check must be fatal
        // because size() - 2 would wrap round on a shorter list.
        ASSERT_GE(list.names.size(), 3U);
        EXPECT_EQ(list.names[list.names.size() - 2], "custom_min_0.25x0.25in");
        // Only the width is compared, since the length in this name changes with the resolution.
        EXPECT_EQ(list.names.back().rfind("custom_max_215.9x", 0), 0U) << list.names.back();
        for (std::size_t i = 0; i < list.names.size(); i++) {
            // Compares every pair: two sizes under one name could not be told apart by a client
            // that chooses media by name.
            for (std::size_t k = i + 1; k < list.names.size(); k++) {
                EXPECT_NE(list.names[i], list.names[k]);
            }
        }
        EXPECT_EQ(list.defaultName, "na_index-4x6_4x6in");
        // Every size of the project's list is offered, under a name of its own.
        EXPECT_EQ(list.names.size(), labelSizes().size() + 2);
        EXPECT_LE(list.names.size(), 256U);  // libpappl's limit
        for (const appLabelSize& size : labelSizes()) {
            const std::string name = pwgSizeName(size.xDimension, size.yDimension);
            EXPECT_NE(std::find(list.names.begin(), list.names.end(), name), list.names.end()) << name;
        }
    }
}

TEST(RawZpl, RecognisedByItsFirstCommand) {
    struct row {
        std::string header;
        bool bZpl;
    };
    // Leading blanks, line ends and a UTF-8 byte order mark are skipped, and lower case counts.
    // 4000 blanks need 4003 bytes looked at to see ^XA and must pass; 4094 would need 4097 and
    // must not. A caret or tilde alone is not enough: ^FO as the first command, ~1x and the
    // unfinished ^X are all refused.
    const std::vector<row> rows{
        {"^XA^FO10,10^FDHello^FS^XZ", true},
        {"^xa^fo10,10^xz", true},
        {"\r\n  \t^XA^XZ", true},
        {"\xEF\xBB\xBF^XA^XZ", true},
        {"~DGR:LOGO.GRF,8,1,FF", true},
        {"~SD15", true},
        {std::string("\x10") + "CT~~CD,~CC^~CT~^XA", true},
        {std::string(4000, ' ') + "^XA", true},
        {std::string(4094, ' ') + "^XA", false},  // past the bytes looked at
        {"^FO10,10", false},
        {"~1x", false},
        {"%PDF-1.4", false},
        {"%!PS-Adobe", false},
        {"Hello ^XA", false},
        {"^X", false},
        {"", false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(looksLikeZpl(reinterpret_cast<const unsigned char*>(r.header.data()), r.header.size()),
                  r.bZpl)
            << r.header.substr(0, 40);
    }
}

// A writer into a string that reports a cancel once `cancelAfterChunks`
// chunks went out, or fails at chunk `failAtChunk`.
struct fakePrinter {
    // Holds the bytes of the chunks that succeeded; a failed write adds nothing here or to the
    // sizes below.
    std::string received;
    std::vector<std::size_t> chunks;
    // A negative value switches the cancel off. With 0 it is reported from the very first
    // question, before any chunk.
    int cancelAfterChunks = -1;
    // Counted from 0, so 1 lets one chunk through and fails the second.
    int failAtChunk = -1;
    int flushes = 0;
};

// The callbacks capture nothing and reach the fake through the context pointer, so the fake must
// outlive the writer. They are, in order, the write, the question whether the job is cancelled,
// and the flush.
chunkedWriter writerFor(fakePrinter* printer) {
    return chunkedWriter{
        printer,
        [](void* context, const void* data, std::size_t n, bool /*bEnding*/) {
            auto* p = static_cast<fakePrinter*>(context);
            // The number of chunks taken so far is the index of the one arriving now. The check
            // comes before anything is recorded, so the received bytes end exactly where the
            // failure began.
            if (p->failAtChunk >= 0 && static_cast<int>(p->chunks.size()) == p->failAtChunk) {
                return sinkResult{sinkEnd::failed, 0, EPIPE};
            }
            p->chunks.push_back(n);
            p->received.append(static_cast<const char*>(data), n);
            return sinkResult{sinkEnd::done, n, 0};
        },
        [](void* context) {
            auto* p = static_cast<fakePrinter*>(context);
            // The comparison is >=, so a cancel once reported stays reported. Writes do not look
            // at it, which lets the ending of a cancelled stream still go out.
            return p->cancelAfterChunks >= 0 && static_cast<int>(p->chunks.size()) >= p->cancelAfterChunks;
        },
        [](void* context) { static_cast<fakePrinter*>(context)->flushes++; }};
}

class RawCopy : public ::testing::Test {
   protected:
    void SetUp() override {
        // The fixed seed gives the same document in each run. Its bytes take any value, zero and
        // the ZPL prefixes included, so a copy that treated them as text would show.
        std::mt19937 random(3);
        document_.resize(100000);
        for (char& c : document_) {
            c = static_cast<char>(random() & 0xFF);
        }
        std::array<char, 64> name{};
        std::snprintf(name.data(), name.size(), "/tmp/zplapp-raw-XXXXXX");
        fd_ = mkstemp(name.data());
        ASSERT_GE(fd_, 0);
        // The open descriptor keeps the file alive without its name, so nothing stays in /tmp even
        // when a test ends early.
        unlink(name.data());
        // The write leaves the file offset at the end of the document. A copy therefore has to go
        // back to the start by itself, for the first copy as for the later ones.
        ASSERT_EQ(write(fd_, document_.data(), document_.size()), static_cast<ssize_t>(document_.size()));
    }
    void TearDown() override { close(fd_); }
    std::string document_;
    int fd_ = -1;
};

TEST_F(RawCopy, SendsEveryByteInBoundedChunksForEveryCopy) {
    fakePrinter printer;
    const chunkedWriter writer = writerFor(&printer);
    // Three copies from one descriptor: the joined result shows that the document is sent from its
    // first byte each time, with nothing added between copies.
    const rawCopyResult copied = copyRawDocument(fd_, writer, 3);
    EXPECT_EQ(copied.end, rawEnd::done);
    EXPECT_EQ(copied.copiesDone, 3);
    EXPECT_EQ(printer.received, document_ + document_ + document_);
    for (const std::size_t n : printer.chunks) {
        EXPECT_LE(n, kWriteChunk);
    }
    EXPECT_GE(printer.flushes, 1);
}

// Two copies are asked for, and the cancel comes within the first, so the rest of it and the whole
// second copy are dropped.
TEST_F(RawCopy, CancelStopsBetweenChunksAndEndsTheStreamCleanly) {
    fakePrinter printer;
    printer.cancelAfterChunks = 2;
    const rawCopyResult copied = copyRawDocument(fd_, writerFor(&printer), 2);
    EXPECT_EQ(copied.end, rawEnd::cancelled);
    // Counts the document's bytes only. The cancel ending is sent in addition, as the next
    // comparison shows, and is left out of the number.
    EXPECT_EQ(copied.nWritten, 2 * kWriteChunk);
    EXPECT_EQ(printer.received, document_.substr(0, 2 * kWriteChunk) + std::string(kRawCancelEnding));
    EXPECT_GE(printer.flushes, 1);
}

TEST_F(RawCopy, AFailingPrinterEndsTheCopy) {
    fakePrinter printer;
    printer.failAtChunk = 1;
    const rawCopyResult copied = copyRawDocument(fd_, writerFor(&printer), 1);
    EXPECT_EQ(copied.end, rawEnd::writeFailed);
    EXPECT_EQ(copied.error, EPIPE);
    // The first chunk and nothing more: after a failed write no cancel ending is tried, unlike
    // after a cancel, and the printer's error code is handed back in the result.
    EXPECT_EQ(printer.received, document_.substr(0, kWriteChunk));
}

// The stream module over the chunked sink: a label much larger than a
// chunk, cancelled at each of several chunk counts, always reads back
// without an open download, and a second job through the same kind of sink
// is whole.
TEST(ChunkedSink, CancelInsideALabelLeavesACleanStream) {
    const apptest::bitPicture picture = apptest::patternPicture(812, 1218, 5);
    settings_ settings = labelSettings(labelOptions{});
    int cancelled = 0;
    // No end condition here: the cancel moves one chunk later in each round until the label is
    // sent before it strikes. Round 0 cancels before the first chunk. Any other outcome fails the
    // assertion below and leaves the test.
    for (int cancelAt = 0;; cancelAt++) {
        fakePrinter printer;
        printer.cancelAfterChunks = cancelAt;
        chunkedWriter writer = writerFor(&printer);
        labelJob job;
        ASSERT_TRUE(startLabelJob(&job, settings, 1));
        pageGeometry geometry{};
        // A row of 812 dots takes 101.5 bytes, so 102, at one bit per dot.
        ASSERT_EQ(computePageGeometry(812, 1218, 102, 1, &geometry), pageCheck::ok);
        ASSERT_EQ(startPage(&job, 812, 1218, geometry), pageStart::ok);
        for (uint32_t y = 0; y < 1218; y++) {
            // Rows are copied one at a time through pageRow because the page's buffer belongs to
            // the job. They must all be in place before compressPage, and compressPage must come
            // before sendPage.
            std::memcpy(pageRow(&job, y), picture.bits.data() + y * picture.rowBytes(), picture.rowBytes());
        }
        ASSERT_TRUE(compressPage(&job));
        const pageSendResult sent = sendPage(&job, chunkedSink(&writer), true);
        if (sent.end == pageSent::sent) {
            break;  // every chunk went out before the cancel
        }
        ASSERT_EQ(sent.end, pageSent::cancelled) << cancelAt;
        cancelled++;
        // A whole second job, as the next one on the printer.
        fakePrinter next;
        chunkedWriter nextWriter = writerFor(&next);
        labelJob second;
        ASSERT_TRUE(startLabelJob(&second, settings, 1));
        ASSERT_EQ(startPage(&second, 812, 1218, geometry), pageStart::ok);
        for (uint32_t y = 0; y < 1218; y++) {
            std::memcpy(pageRow(&second, y), picture.bits.data() + y * picture.rowBytes(), picture.rowBytes());
        }
        ASSERT_TRUE(compressPage(&second));
        ASSERT_EQ(sendPage(&second, chunkedSink(&nextWriter), true).end, pageSent::sent);

        // Joined as the printer would receive them: a download left open by the first job would
        // swallow the start of the second, which shows as an error or a missing label. The parser
        // works on this string's bytes, so it has to stay alive while they are read.
        const std::string both = printer.received + next.received;
        zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(both.data()), both.size());
        zplpreview::label label;
        int labels = 0;
        while (parser.nextLabel(label)) {
            labels++;
        }
        for (const auto& d : parser.diagnostics()) {
            EXPECT_NE(d.level, zplpreview::severity::error) << cancelAt << ": " << d.command << " " << d.message;
        }
        // A cut after the whole download completes the label's print format.
        EXPECT_EQ(labels, sent.bPrinted ? 2 : 1) << cancelAt;
    }
    // Guards the loop itself: if the label went out in one or two chunks, the test would pass
    // without having cut it at interesting places.
    EXPECT_GE(cancelled, 3);  // the label spans several chunks
}

// --- image decoders ----------------------------------------------------------

class ImageDecode : public ::testing::Test {
   protected:
    // Each test gets a folder of its own, so fixed names like bad.png cannot clash between test
    // processes running at once.
    void SetUp() override {
        std::array<char, 64> name{};
        std::snprintf(name.data(), name.size(), "/tmp/zplapp-img-XXXXXX");
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    // The folder can be removed only when empty, so the files go first. A name that was registered
    // twice or never written simply fails to be removed, without effect.
    void TearDown() override {
        for (const std::string& f : files_) {
            std::remove(f.c_str());
        }
        rmdir(dir_.c_str());
    }
    // Registers the path for removal and returns it, but creates nothing. That allows asking for
    // the same name again, and for a file that is meant to be missing.
    std::string file(const std::string& name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(ImageDecode, PngGivesItsPixelsInEveryLayout) {
    // A width of 157 is no multiple of 8, so the 1-bit rows end in a partly used byte, whose
    // padding must not turn into pixels.
    const apptest::bitPicture picture = apptest::patternPicture(157, 61, 9);
    const std::vector<uint8_t> grey = apptest::greyOf(picture);
    struct row {
        const char* what;
        apptest::pngOptions options;
    };
    std::vector<row> rows{{"8-bit grey", {}}, {"1-bit grey", {}}, {"interlaced", {}},
                          {"palette", {}},    {"16-bit RGB", {}}, {"no pHYs", {}}};
    // The options are set by position, so these indexes have to follow the order of the rows
    // above; a row put in between would get its neighbour's layout.
    rows[1].options.bitDepth = 1;
    rows[2].options.bInterlaced = true;
    rows[3].options.bPalette = true;
    rows[4].options.bRgb16 = true;
    rows[5].options.ppi = 0;
    for (const row& r : rows) {
        const std::string path = file(std::string(r.what) + ".png");
        apptest::writePng(path, picture.width, picture.height, grey, r.options);
        greyImage image;
        const imageResult result = decodePng(path.c_str(), imageLimits{}, &image);
        ASSERT_EQ(result.status, imageStatus::ok) << r.what << ": " << result.message;
        EXPECT_EQ(image.width, picture.width) << r.what;
        EXPECT_EQ(image.height, picture.height) << r.what;
        EXPECT_EQ(image.pixels, grey) << r.what;
        // Without a pHYs chunk the resolution is reported as 0, meaning unknown, and no default is
        // put in its place.
        EXPECT_EQ(image.ppi, r.options.ppi) << r.what;
    }
}

TEST_F(ImageDecode, TransparentPngPixelsAreWhite) {
    const std::vector<uint8_t> grey{0, 0, 0, 100};
    apptest::pngOptions options;
    options.alpha = {255, 0, 128, 255};
    const std::string path = file("alpha.png");
    apptest::writePng(path, 2, 2, grey, options);
    greyImage image;
    ASSERT_EQ(decodePng(path.c_str(), imageLimits{}, &image).status, imageStatus::ok);
    // Each pixel is blended over white: black at alpha 128 becomes 255 * 127 / 255 = 127, alpha 0
    // gives 255 whatever the grey, and an opaque 100 stays 100.
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0, 255, 127, 100}));
}

TEST_F(ImageDecode, CorruptAndOversizedPngAreRefusedWithTheirReason) {
    const std::vector<uint8_t> grey(std::size_t{64} * 64, 0);
    const std::string good = file("good.png");
    apptest::writePng(good, 64, 64, grey);
    const std::string bytes = apptest::readFile(good);

    std::mt19937 random(1);
    std::string noise(5000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    // IHDR of 100000 x 100000 pixels with its right CRC.
    const std::string ihdr = std::string("IHDR") + std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0\x08\x00\x00\x00\x00", 13);
    // A PNG chunk's CRC covers its type and data but not its length. It has to be right here, or
    // the picture would be refused as corrupt before its size is considered.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size())));
    std::string huge = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\x00\x00\x00\x0D", 4) + ihdr;
    // PNG numbers are big-endian, so the highest byte goes first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        huge += static_cast<char>((crc >> shift) & 0xFF);
    }
    // 33 bytes are the signature (8) and the whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC).
    // The chunks after it come unchanged from the good file.
    huge += bytes.substr(33);

    struct row {
        const char* what;
        std::string content;
        imageStatus status;
    };
    // The last 12 bytes of a PNG are its IEND chunk (length, type and CRC, no data). A file
    // without it has complete pixels and is refused all the same, since it may have been cut.
    const std::vector<row> rows{
        {"noise after the signature", bytes.substr(0, 8) + noise, imageStatus::corrupt},
        {"cut in the image data", bytes.substr(0, bytes.size() / 2), imageStatus::corrupt},
        {"without its end", bytes.substr(0, bytes.size() - 12), imageStatus::corrupt},
        {"a flipped byte in the image data", bytes.substr(0, 60) + static_cast<char>(bytes[60] ^ 0x55) + bytes.substr(61), imageStatus::corrupt},
        {"no PNG at all", "GIF89a", imageStatus::corrupt},
        {"empty", "", imageStatus::corrupt},
        {"100000 x 100000 pixels", huge, imageStatus::tooLarge},
    };
    for (const row& r : rows) {
        const std::string path = file("bad.png");
        apptest::writeFile(path, r.content);
        greyImage image;
        const imageResult result = decodePng(path.c_str(), imageLimits{}, &image);
        EXPECT_EQ(result.status, r.status) << r.what << ": " << result.message;
        EXPECT_FALSE(result.message.empty()) << r.what;
        // A refused file must leave no partial picture behind, so a caller cannot print half an
        // image by overlooking the status.
        EXPECT_TRUE(image.pixels.empty()) << r.what;
    }
    greyImage image;
    // A file that cannot be opened is told apart from one that opens with bad content, even an
    // empty one, which counts as corrupt.
    EXPECT_EQ(decodePng(file("missing.png").c_str(), imageLimits{}, &image).status, imageStatus::unreadable);
}

TEST_F(ImageDecode, JpegGivesItsGreyAndRefusesCorruptFiles) {
    // Large blocks of black and white come back within a few levels.
    std::vector<uint8_t> grey(std::size_t{96} * 64);
    for (uint32_t y = 0; y < 64; y++) {
        for (uint32_t x = 0; x < 96; x++) {
            // Squares of 32 pixels, three across and two down. Their edges fall on the borders of
            // JPEG's 8 x 8 blocks, so each block is one flat colour and loses little.
            grey[y * 96 + x] = ((x / 32 + y / 32) & 1) != 0 ? 255 : 0;
        }
    }
    for (const bool bCmyk : {false, true}) {
        const std::string path = file(bCmyk ? "cmyk.jpg" : "grey.jpg");
        apptest::writeJpeg(path, 96, 64, grey, 95, bCmyk);
        greyImage image;
        const imageResult result = decodeJpeg(path.c_str(), imageLimits{}, &image);
        ASSERT_EQ(result.status, imageStatus::ok) << result.message;
        // Fatal, because the loop below indexes the decoded pixels by the size of the original.
        ASSERT_EQ(image.width, 96U);
        ASSERT_EQ(image.height, 64U);
        EXPECT_EQ(image.ppi, bCmyk ? 0 : 203);  // Adobe's CMYK files carry no JFIF density
        for (std::size_t i = 0; i < grey.size(); i++) {
            // Both variants are held to the same grey, so a CMYK file whose inks were read the
            // wrong way round would miss by far more than 12 levels.
            ASSERT_NEAR(image.pixels[i], grey[i], 12) << (bCmyk ? "CMYK" : "grey") << " pixel " << i;
        }
    }
    const std::string good = file("good.jpg");
    apptest::writeJpeg(good, 96, 64, grey);
    const std::string bytes = apptest::readFile(good);
    std::string huge = bytes;
    // The frame header's height and width (after FF C0, length, precision).
    const std::size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come two of length and one of precision, so the height starts at
    // offset 5 and the width at 7, both big-endian: 7F FF is 32767. The image data stays that of
    // 96 x 64, so the refusal must come from the header.
    huge[sof + 5] = '\x7F';
    huge[sof + 6] = '\xFF';
    huge[sof + 7] = '\x7F';
    huge[sof + 8] = '\xFF';
    struct row {
        const char* what;
        std::string content;
        imageStatus status;
    };
    const std::vector<row> rows{
        {"cut short", bytes.substr(0, bytes.size() / 2), imageStatus::corrupt},
        {"noise after the start", bytes.substr(0, 2) + std::string(3000, '\x5A'), imageStatus::corrupt},
        {"not a JPEG", "hello", imageStatus::corrupt},
        {"32767 x 32767 pixels", huge, imageStatus::tooLarge},
    };
    for (const row& r : rows) {
        const std::string path = file("bad.jpg");
        apptest::writeFile(path, r.content);
        greyImage image;
        const imageResult result = decodeJpeg(path.c_str(), imageLimits{}, &image);
        EXPECT_EQ(result.status, r.status) << r.what << ": " << result.message;
        EXPECT_FALSE(result.message.empty()) << r.what;
        EXPECT_TRUE(image.pixels.empty()) << r.what;
    }
}

TEST_F(ImageDecode, PicturesNeedingMoreThanTheBudgetAreRefusedFromTheirHeader) {
    // 1024 x 1024 grey pixels (1 MiB) under a budget of 1.5 MiB. A
    // baseline JPEG needs little beside its pixels; a progressive one keeps
    // all its 128 x 128 blocks' coefficients too (128 x 128 x 64 x 2 bytes:
    // 2 MiB). A PNG read row by row fits; an interlaced one is read whole.
    const uint32_t side = 1024;
    std::vector<uint8_t> grey(std::size_t{side} * side);
    for (std::size_t i = 0; i < grey.size(); i++) {
        grey[i] = static_cast<uint8_t>((i * 7) & 0xFF);
    }
    imageLimits limits;
    // 3 << 19 is 1572864 bytes, 1.5 MiB: more than the 1 MiB of pixels, less than that plus the
    // coefficients of a progressive JPEG or a second whole picture.
    limits.maxBytes = 3 << 19;
    struct row {
        const char* what;
        bool bPng;
        bool bStaged;  // progressive or interlaced
        imageStatus status;
    };
    const std::vector<row> rows{
        {"baseline JPEG", false, false, imageStatus::ok},
        {"progressive JPEG", false, true, imageStatus::tooLarge},
        {"PNG", true, false, imageStatus::ok},
        {"interlaced PNG", true, true, imageStatus::tooLarge},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = file("budget");
        if (r.bPng) {
            apptest::pngOptions options;
            options.bInterlaced = r.bStaged;
            apptest::writePng(path, side, side, grey, options);
        } else {
            apptest::writeJpeg(path, side, side, grey, 90, false, r.bStaged);
        }
        greyImage image;
        const imageResult result = r.bPng ? decodePng(path.c_str(), limits, &image)
                                          : decodeJpeg(path.c_str(), limits, &image);
        // The same 1024 x 1024 picture passes or fails by how its file is coded, so the decoder
        // has to count its working memory and not the pixels alone.
        EXPECT_EQ(result.status, r.status) << result.message;
        if (r.status == imageStatus::tooLarge) {
            EXPECT_NE(result.message.find("1024 x 1024 pixels needs"), std::string::npos) << result.message;
            // The budget is shown in whole MiB, rounded down, so 1.5 MiB reads as 1.
            EXPECT_NE(result.message.find("at most 1 MiB"), std::string::npos) << result.message;
            EXPECT_TRUE(image.pixels.empty());
        } else {
            EXPECT_EQ(image.pixels.size(), grey.size());
        }
    }

    // A few hundred bytes that declare a progressive CMYK picture of 8000 x
    // 8000: its coefficients alone would be 8000 x 8000 x 4 x 2 bytes (488
    // MiB), within the pixel limit.
    apptest::writeJpeg(file("small.jpg"), 16, 16, std::vector<uint8_t>(256, 0), 50, true, true);
    std::string header = apptest::readFile(file("small.jpg"));
    // FF C2 marks the frame header of a progressive JPEG, where a baseline file has FF C0.
    const std::size_t sof = header.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    // Offsets 5 and 7 are the height and the width, and 1F 40 is 8000. Only these four bytes
    // change, so the file stays tiny while its header asks for a large picture.
    for (const std::size_t at : {sof + 5, sof + 7}) {
        header[at] = '\x1F';
        header[at + 1] = '\x40';
    }
    apptest::writeFile(file("huge.jpg"), header);
    greyImage image;
    // Uses the default limits, under which the 64 million pixels alone would be allowed; it is the
    // memory needed for them that refuses the picture.
    const imageResult result = decodeJpeg(file("huge.jpg").c_str(), imageLimits{}, &image);
    EXPECT_EQ(result.status, imageStatus::tooLarge) << result.message;
    EXPECT_NE(result.message.find("8000 x 8000 pixels needs"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("4 components, progressive"), std::string::npos) << result.message;
}

}  // namespace

// --- the server's options and the application's own settings file ---------

namespace {

// The user id decides: 0 gets the system's folders even though a home folder is passed in, any
// other id gets .config below that home. Both come as arguments, so the test does not depend on
// who runs it.
TEST(ServerOptions, StateLivesUnderTheHomeOrTheSystemsFolders) {
    const appPaths user = defaultPaths(1000, "/home/someone");
    EXPECT_EQ(user.stateFile, "/home/someone/.config/zpl-printer-app.state");
    EXPECT_EQ(user.settingsFile, "/home/someone/.config/zpl-printer-app.settings");
    EXPECT_EQ(user.spoolDirectory, "/home/someone/.config/zpl-printer-app.d");
    const appPaths root = defaultPaths(0, "/root");
    EXPECT_EQ(root.stateFile, "/var/lib/zpl-printer-app.state");
    EXPECT_EQ(root.settingsFile, "/var/lib/zpl-printer-app.settings");
    EXPECT_EQ(root.spoolDirectory, "/var/spool/zpl-printer-app");
}

TEST(ServerOptions, OptionsOverTheDefaultsAndBadValuesRefused) {
    // CUPS allocates the option array, and it has to be freed with the count cupsParseOptions
    // returned. The outcome is kept first, so the array is released whether the options were
    // accepted or refused.
    auto parse = [](const char* text, serverSettings* settings, std::string* error) {
        cups_option_t* options = nullptr;
        const int count = cupsParseOptions(text, 0, &options);
        const bool bOk = parseServerOptions(count, options, defaultPaths(1000, "/h"), settings, error);
        cupsFreeOptions(count, options);
        return bOk;
    };
    serverSettings settings;
    std::string error;
    ASSERT_TRUE(parse("server-port=8631 server-hostname=localhost log-file=/tmp/l log-level=debug "
                      "spool-directory=/s state-file=/x/app.state",
                      &settings, &error))
        << error;
    EXPECT_EQ(settings.port, 8631);
    EXPECT_EQ(settings.hostname, "localhost");
    EXPECT_EQ(settings.logFile, "/tmp/l");
    EXPECT_EQ(settings.logLevel, PAPPL_LOGLEVEL_DEBUG);
    EXPECT_EQ(settings.paths.spoolDirectory, "/s");
    EXPECT_EQ(settings.paths.stateFile, "/x/app.state");
    // No option names the settings file: it follows state-file into its folder and takes its name,
    // app.state giving app.settings, so that the two stay together.
    EXPECT_EQ(settings.paths.settingsFile, "/x/app.settings");
    // The same record is used again on purpose: values from the earlier call, such as port 8631,
    // must fall back to the defaults and not linger.
    ASSERT_TRUE(parse("", &settings, &error));
    EXPECT_EQ(settings.port, 0);
    EXPECT_EQ(settings.logLevel, PAPPL_LOGLEVEL_WARN);
    EXPECT_EQ(settings.paths.stateFile, "/h/.config/zpl-printer-app.state");
    // One value below the range, one above, one with a letter after its digits, and a level that
    // does not exist. Port 0 is refused as an option although 0 is what the record holds when none
    // is given.
    for (const char* bad : {"server-port=0", "server-port=65536", "server-port=80x", "log-level=loud"}) {
        // Cleared for each value, so a message found afterwards was written by this call.
        error.clear();
        EXPECT_FALSE(parse(bad, &settings, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Root's path ignores the temporary folder. A user's carries the user id, so two users sharing
// /tmp get different sockets, and an unset or empty folder falls back to /tmp.
TEST(ServerSocket, RootsIsInRunAndAUsersInTheirTemporaryFolder) {
    EXPECT_EQ(serverSocketPath(0, "/tmp/x"), "/run/zpl-printer-app.sock");
    EXPECT_EQ(serverSocketPath(1000, "/tmp/x"), "/tmp/x/zpl-printer-app1000.sock");
    EXPECT_EQ(serverSocketPath(1000, nullptr), "/tmp/zpl-printer-app1000.sock");
    EXPECT_EQ(serverSocketPath(1000, ""), "/tmp/zpl-printer-app1000.sock");
}

// A local socket bound at `path`, listening or not.
int boundSocket(const std::string& path, bool bListen) {
    // The caller closes the descriptor returned. Closing does not remove the name from the file
    // system, which the test below relies on to get a stale socket.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that returns
    // void.
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
    if (bListen) {
        EXPECT_EQ(listen(fd, 4), 0);
    }
    return fd;
}

TEST(ServerSocket, OnlyAStaleSocketIsRemoved) {
    std::string folder = "/tmp/zpl-socket-test-XXXXXX";
    // mkdtemp replaces the X's in place, so from here on the string holds the real folder name.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string stale = folder + "/stale.sock";
    close(boundSocket(stale, true));  // its server gone
    EXPECT_TRUE(removeStaleSocket(stale));
    EXPECT_NE(access(stale.c_str(), F_OK), 0);

    const std::string live = folder + "/live.sock";
    // Kept open during the check. The listen backlog takes connections even though nothing here
    // accepts them, so this socket still counts as served.
    const int server = boundSocket(live, true);
    EXPECT_FALSE(removeStaleSocket(live));
    EXPECT_EQ(access(live.c_str(), F_OK), 0);
    close(server);

    const std::string file = folder + "/file.sock";
    // An ordinary file under a socket's name has to survive: removal is for sockets alone.
    std::fclose(std::fopen(file.c_str(), "w"));
    EXPECT_FALSE(removeStaleSocket(file));
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    // The result says whether something was removed, so a path with nothing at it gives false, not
    // success.
    EXPECT_FALSE(removeStaleSocket(folder + "/missing.sock"));
    // Both names are still there, the live socket's too, since closing its descriptor left it
    // behind. The folder can go only after them.
    for (const std::string& left : {live, file}) {
        std::remove(left.c_str());
    }
    rmdir(folder.c_str());
}

TEST(StatusCommand, EachPartOfALineIsSetOff) {
    struct row {
        std::string state;
        time_t since;
        std::vector<std::string> reasons;
        const char* line;
    };
    // A time of 0 means unknown and leaves out the "since" part, and an empty list of reasons is
    // written as none. The time is shown in GMT, so the expected text does not depend on the
    // machine's time zone.
    const std::vector<row> rows{
        {"idle", 1798779877, {"media-empty"}, "labels: idle since Fri, 01 Jan 2027 05:04:37 GMT; media-empty."},
        {"stopped", 1798779877, {"media-empty", "cover-open"},
         "labels: stopped since Fri, 01 Jan 2027 05:04:37 GMT; media-empty, cover-open."},
        {"printing", 0, {}, "labels: printing; none."},
    };
    for (const row& r : rows) {
        EXPECT_EQ(statusLine("labels", r.state, r.since, r.reasons), r.line);
    }
}

TEST(ModifyOptions, TheNamesOptionsListsBecomeTheAttributesNames) {
    struct rewriteCase {
        std::vector<std::string> args;
        std::vector<std::string> expected;  // empty: refused
    };
    // Lengths become whole hundredths of a millimetre: 1.5mm is 150 and -0.06in is -152.4, rounded
    // to -152. A bare whole number is taken as hundredths already, so -120 stays, while 1.5
    // without a unit is refused. An option joined to -o is split from it, and one argument may
    // hold several options, of which only the known names change.
    const std::vector<rewriteCase> cases{
        {{"modify", "-d", "p", "-o", "label-mode=peel-off"}, {"modify", "-d", "p", "-o", "label-mode-configured='peel-off'"}},
        {{"modify", "-oprinter-darkness=70"}, {"modify", "-o", "printer-darkness-configured='70'"}},
        {{"modify", "-o", "label-tear-offset=1.5mm"}, {"modify", "-o", "zpl-tear-offset='150'"}},
        {{"modify", "-o", "label-tear-offset=-0.06in"}, {"modify", "-o", "zpl-tear-offset='-152'"}},
        {{"modify", "-o", "label-tear-offset=-120"}, {"modify", "-o", "zpl-tear-offset='-120'"}},
        {{"modify", "-o", "label-mode=cutter printer-location='Shelf 2'"},
         {"modify", "-o", "label-mode-configured='cutter' printer-location='Shelf 2'"}},
        // Other options pass as they are.
        {{"modify", "-o", "print-speed=3in", "-v", "socket://x"}, {"modify", "-o", "print-speed=3in", "-v", "socket://x"}},
        {{"modify", "-o", "label-tear-offset=wide"}, {}},
        {{"modify", "-o", "label-tear-offset=1.5"}, {}},
        {{"modify", "-o", "label-tear-offset=1e12mm"}, {}},
        {{"modify", "-o", "label-tear-offset=2km"}, {}},
    };
    for (const rewriteCase& c : cases) {
        std::string error;
        const std::optional<std::vector<std::string>> out = rewriteModifyArguments(c.args, &error);
        if (c.expected.empty()) {
            EXPECT_FALSE(out.has_value()) << c.args.back();
            // The message must name the option as the user typed it, not the attribute it would
            // have become.
            EXPECT_NE(error.find("label-tear-offset="), std::string::npos) << error;
        } else {
            ASSERT_TRUE(out.has_value()) << c.args.back() << ": " << error;
            EXPECT_EQ(*out, c.expected);
        }
    }
}

TEST(StoredSettings, TheFileReadsBackAndIgnoresWhatIsNotASetting) {
    // The lowest and unset-looking values, darkness 0 and -1 and speed 0, are included because
    // they must come back as they are and not be dropped or replaced.
    const std::vector<storedSettings> printers{{1, 0, 7620}, {3, -1, 0}, {12, 100, 15240}};
    const std::string text = formatStoredSettings(printers);
    // The added lines have an id that is no number, an id of 0 and no known form. Each is skipped
    // by itself, without spoiling the entries before it.
    const std::vector<storedSettings> read =
        parseStoredSettings(text + "printer x darkness 1 speed 2\nprinter 0 darkness 1 speed 2\nnoise\n");
    ASSERT_EQ(read.size(), printers.size());
    for (std::size_t i = 0; i < read.size(); i++) {
        EXPECT_EQ(read[i].printerId, printers[i].printerId);
        EXPECT_EQ(read[i].darkness, printers[i].darkness);
        EXPECT_EQ(read[i].speedDefault, printers[i].speedDefault);
    }
}

}  // namespace

// A state file as libpappl writes it, and the ways a failed write leaves
// one: only the whole file may replace the last good one.
TEST(StateFile, OnlyAWholeFileIsTakenForTheState) {
    const std::string header = "DNSSDName Labels\nDefaultPrinterID 1\nNextPrinterID 3\n";
    const std::string first = "<Printer name=\"left\" id=\"1\">\nJob id=\"4\" state=\"9\"\n</Printer>\n";
    const std::string second = "<Printer name=\"right\" id=\"2\">\nprinter-darkness-configured 40\n</Printer>\n";
    const std::string whole = header + first + second;
    const struct {
        const char* name;
        std::string text;
        // The number of printers before the file was written and, in the next field, after it. A
        // printer may be added meanwhile, so a text with 2 printers is whole for the counts 1 and
        // 2.
        std::size_t nPrinters;
        std::size_t nPrintersAfter;
        bool bWhole;
    } cases[] = {
        {"whole", whole, 2, 2, true},
        {"no printers", header, 0, 0, true},
        {"a printer added while it was written", whole, 1, 2, true},
        {"empty", "", 2, 2, false},
        {"cut inside a line", whole.substr(0, whole.size() - 5), 2, 2, false},
        {"cut inside a printer", header + first + "<Printer name=\"right\" id=\"2\">\n", 2, 2, false},
        {"cut after a printer", header + first, 2, 2, false},
        {"a printer without its end", header + "<Printer name=\"left\" id=\"1\">\n" + second, 2, 2, false},
    };
    // Text cut exactly after a printer's end is well formed, so the missing second printer shows
    // only by the count. For the same reason a header alone is whole when no printers exist and
    // broken when there are 2.
    for (const auto& c : cases) {
        EXPECT_EQ(stateTextIsWhole(c.text, c.nPrinters, c.nPrintersAfter), c.bWhole) << c.name;
    }
}

// The jobs a stop cut off, made aborted before libpappl loads the state:
// one printing, and one saved while its document arrived (held, no file);
// the others are left as they were.
TEST(StateFile, JobsCutOffByAStopAreAborted) {
    const std::string text =
        "NextPrinterID 3\n"
        "<Printer name=\"left\" id=\"1\">\n"
        "Job created=\"5\" filename=\"/s/p1j3.prn\" id=\"3\" processing=\"6\" state=\"5\" username=\"u\"\n"
        "Job created=\"7\" id=\"4\" name=\"x\" state=\"4\" username=\"u\"\n"
        "</Printer>\n"
        "<Printer name=\"right\" id=\"2\">\n"
        "Job created=\"5\" filename=\"/s/p2j5.prn\" id=\"5\" state=\"4\" username=\"u\"\n"
        "Job created=\"5\" filename=\"/s/p2j6.prn\" id=\"6\" state=\"3\" username=\"u\"\n"
        "Job completed=\"9\" id=\"7\" state=\"9\" username=\"u\"\n"
        "</Printer>\n";
    std::vector<cutOffJob> cutOff;
    // The numbers are IPP job states: 3 pending, 4 held, 5 processing, 8 aborted, 9 completed.
    // Jobs 3 and 4 become 8; job 5 is held too, but has its document's filename and can still be
    // printed, so it stays.
    const std::string mended = abortCutOffJobs(text, &cutOff);
    std::string expected = text;
    // Replaces the first match, so the text searched for includes the neighbouring attribute:
    // state="4" also occurs in job 5, which must not change.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace("processing=\"6\" state=\"5\"", "processing=\"6\" state=\"8\"");
    replace("name=\"x\" state=\"4\"", "name=\"x\" state=\"8\"");
    // Comparing the whole text shows that nothing else moved, neither the order of attributes nor
    // other jobs or printers.
    EXPECT_EQ(mended, expected);
    ASSERT_EQ(cutOff.size(), 2U);
    // The list follows the order of the file, and the printer's id comes from the enclosing
    // Printer element, since the job lines do not carry it.
    EXPECT_EQ(cutOff[0].printerId, 1);
    EXPECT_EQ(cutOff[0].jobId, 3);
    EXPECT_TRUE(cutOff[0].bPrinting);
    EXPECT_EQ(cutOff[1].printerId, 1);
    EXPECT_EQ(cutOff[1].jobId, 4);
    // The flag tells the two reasons apart: job 3 was being printed, so part of it may be on
    // paper, while job 4 never had its whole document.
    EXPECT_FALSE(cutOff[1].bPrinting);
}
