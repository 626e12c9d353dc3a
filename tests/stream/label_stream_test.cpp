// The shared label stream: a page composed and sent through a sink, and the
// ending of a page whose write a cancel stopped, at every byte count.
#include "label_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "stream_verifier.h"
#include "test_settings.h"

namespace {

const std::string kSetup = std::string("\x10") + "CT~~CD,~CC^~CT~" +
                           "^XA~TA000~JSN^LT0^MNN^MTD^PON^PMN^LH0,0^JMA^PR4,4~SD15^JUS^LRN^CI0^XZ";
const std::string kDelete = "^XA^ID000.GRF^FS^XZ";

using testsupport::plainJobSettings;

// A sink that takes at most `limit` bytes, then reports a cancel (or a
// failure); the ending of a cancelled page is taken whole.
struct recordingSink {
    std::size_t limit = SIZE_MAX;
    bool fail = false;
    std::string taken;
    std::string ending;
    int calls = 0;
};

sinkResult record(void* context, iovec* pieces, int nPieces, bool bEnding) {
    auto* sink = static_cast<recordingSink*>(context);
    sink->calls++;
    std::size_t written = 0;
    for (int i = 0; i < nPieces; i++) {
        const auto* bytes = static_cast<const char*>(pieces[i].iov_base);
        for (std::size_t k = 0; k < pieces[i].iov_len; k++) {
            if (bEnding) {
                sink->ending += bytes[k];
            } else if (sink->taken.size() < sink->limit) {
                sink->taken += bytes[k];
            } else {
                return {sink->fail ? sinkEnd::failed : sinkEnd::cancelled, written,
                        sink->fail ? EPIPE : 0};
            }
            written++;
        }
    }
    return {sinkEnd::done, written, 0};
}

// A 40 x 20 dot page with a diagonal: a few characters of compressed data.
void fillPage(labelJob* job) {
    for (uint32_t y = 0; y < 20; y++) {
        pageRow(job, y)[y / 8] = static_cast<uint8_t>(0x80 >> (y % 8));
    }
}

void startTestPage(labelJob* job) {
    pageGeometry geometry{};
    ASSERT_EQ(computePageGeometry(40, 20, 5, 1, &geometry), pageCheck::ok);
    ASSERT_EQ(startPage(job, 40, 20, geometry), pageStart::ok);
    fillPage(job);
    ASSERT_TRUE(compressPage(job));
}

struct printerView {
    int labels = 0;
    bool clean = false;
};

// The labels a printer prints from the stream, and whether it reads
// without a fault.
printerView asPrinterSees(const std::string& stream) {
    const testsupport::streamVerdict v = testsupport::verifyStream(stream, {});
    return {static_cast<int>(v.labels), v.clean()};
}

TEST(LabelStream, APageGoesOutWholeWithTheSetupBeforeTheFirst) {
    labelJob job;
    ASSERT_TRUE(startLabelJob(&job, plainJobSettings(), 1));
    recordingSink sink;
    const streamSink out{&sink, record};
    for (int page = 0; page < 2; page++) {
        startTestPage(&job);
        const pageSendResult sent = sendPage(&job, out, true);
        EXPECT_EQ(sent.end, pageSent::sent);
    }
    EXPECT_EQ(job.pagesSent, 2);
    EXPECT_EQ(sink.taken.find(kSetup), 0u);
    EXPECT_EQ(sink.taken.find(kSetup, 1), std::string::npos);
    EXPECT_EQ(sink.taken.substr(kSetup.size(), 17), "~DG000.GRF,256,8,");
    const printerView view = asPrinterSees(sink.taken);
    EXPECT_TRUE(view.clean);
    EXPECT_EQ(view.labels, 2);
}

// Wherever the write stops, the printer is left with no open download and
// no half format; the page counts as printed exactly when its download went
// out whole.
TEST(LabelStream, AWriteStoppedAtAnyByteEndsCleanly) {
    labelJob probe;
    ASSERT_TRUE(startLabelJob(&probe, plainJobSettings(), 1));
    recordingSink whole;
    startTestPage(&probe);
    ASSERT_EQ(sendPage(&probe, streamSink{&whole, record}, true).end, pageSent::sent);
    const std::string stream = whole.taken;
    const std::size_t dataStart = stream.find("~DG000.GRF,256,8,") + 17;
    const std::size_t dataEnd = stream.find("^XA", dataStart);
    ASSERT_NE(dataEnd, std::string::npos);

    for (std::size_t stop = 0; stop < stream.size(); stop++) {
        SCOPED_TRACE(stop);
        labelJob job;
        ASSERT_TRUE(startLabelJob(&job, plainJobSettings(), 1));
        startTestPage(&job);
        recordingSink sink;
        sink.limit = stop;
        const pageSendResult sent = sendPage(&job, streamSink{&sink, record}, true);
        ASSERT_EQ(sent.end, pageSent::cancelled);
        EXPECT_FALSE(sent.bEndingFailed);
        const bool printed = stop >= dataEnd;
        EXPECT_EQ(sent.bPrinted, printed);
        EXPECT_EQ(job.pagesSent, printed ? 1 : 0);
        const std::string out = sink.taken + sink.ending;
        if (stop == 0) {
            EXPECT_EQ(out, "");
        } else if (stop <= kSetup.size()) {
            EXPECT_EQ(out, kSetup);  // the setup completed, nothing of the page
        } else if (!printed) {
            EXPECT_EQ(sink.ending, "~DN" + kDelete);
        } else {
            EXPECT_EQ(out, stream);  // the print and delete formats completed
        }
        const printerView view = asPrinterSees(out);
        EXPECT_TRUE(view.clean);
        EXPECT_EQ(view.labels, printed ? 1 : 0);
    }
}

TEST(LabelStream, AnEndingThatCannotBeWrittenIsReported) {
    // Stopped inside the download, and after the whole download inside the
    // print format: either way the ending does not go out, so the label
    // does not print and is not counted.
    struct stalled {
        std::size_t nPiecesWhole;  // pieces taken whole before the stop, 3 bytes more
        static sinkResult write(void* context, iovec* pieces, int, bool bEnding) {
            if (bEnding) {
                return {sinkEnd::failed, 0, ETIMEDOUT};
            }
            std::size_t written = 3;
            for (std::size_t i = 0; i < static_cast<stalled*>(context)->nPiecesWhole; i++) {
                written += pieces[i].iov_len;
            }
            return {sinkEnd::cancelled, written, 0};
        }
    };
    for (const std::size_t nPiecesWhole : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(nPiecesWhole == 1 ? "inside the download" : "inside the print format");
        labelJob job;
        ASSERT_TRUE(startLabelJob(&job, plainJobSettings(), 1));
        startTestPage(&job);
        stalled sink{nPiecesWhole};
        const pageSendResult sent = sendPage(&job, streamSink{&sink, stalled::write}, true);
        EXPECT_EQ(sent.end, pageSent::cancelled);
        EXPECT_TRUE(sent.bEndingFailed);
        EXPECT_FALSE(sent.bPrinted);
        EXPECT_EQ(job.pagesSent, 0);
    }
}

TEST(LabelStream, ASinkFailureIsPassedOn) {
    labelJob job;
    ASSERT_TRUE(startLabelJob(&job, plainJobSettings(), 1));
    startTestPage(&job);
    recordingSink sink;
    sink.limit = 10;
    sink.fail = true;
    const pageSendResult sent = sendPage(&job, streamSink{&sink, record}, true);
    EXPECT_EQ(sent.end, pageSent::failed);
    EXPECT_EQ(sent.error, EPIPE);
    EXPECT_EQ(sink.ending, "");
    EXPECT_EQ(job.pagesSent, 0);
}

// An encoder that fails leaves nothing to send: no download is announced
// without its data.
TEST(LabelStream, APageTheEncoderRefusesIsNeverSent) {
    labelJob job;
    ASSERT_TRUE(startLabelJob(&job, plainJobSettings(), 1));
    pageGeometry geometry{};
    ASSERT_EQ(computePageGeometry(40, 20, 5, 1, &geometry), pageCheck::ok);
    ASSERT_EQ(startPage(&job, 40, 20, geometry), pageStart::ok);
    job.geometry.nBytesOfBmpBuffer = 0;  // the encoder refuses an empty bitmap
    EXPECT_FALSE(compressPage(&job));
    recordingSink sink;
    EXPECT_EQ(sendPage(&job, streamSink{&sink, record}, true).end, pageSent::noRoom);
    EXPECT_EQ(sink.calls, 0);
}

TEST(LabelStream, OnlyThePauseAfterTheJobHoldsPages) {
    for (int32_t pause : {-1, 0, 1, 2, 3}) {
        labelJob job;
        settings_ s = plainJobSettings();
        s.pause = pause;
        ASSERT_TRUE(startLabelJob(&job, s, 2));
        EXPECT_EQ(labelJobHoldsPages(job), pause == 1);
        startTestPage(&job);
        recordingSink sink;
        ASSERT_EQ(sendPage(&job, streamSink{&sink, record}, false).end, pageSent::sent);
        EXPECT_NE(sink.taken.find(pause == 2 ? "^PQ2,1,1,N^XZ" : "^PQ2,0,1,Y^XZ"),
                  std::string::npos);
    }
}

}  // namespace
