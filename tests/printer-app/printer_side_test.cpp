// The printer application's printer side without libpappl: the status
// query and its bounded read over scripted answers (whole, in pieces,
// garbage, half an answer, nothing, no end of bytes), the copies of what
// printers were sent and their pictures, and the settings page's form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_server.h"
#include "documents.h"
#include "printer_state.h"
#include "web/printer_care.h"
#include "web/sent_keeper.h"
#include "web/sent_labels.h"
#include "web/settings_form.h"
#include "status/status_query.h"

namespace {

using namespace std::chrono_literals;

// --- the status query ---------------------------------------------------------

const std::string kStx = "\x02";
// STX and ETX are strings of their own because a hex escape runs on through every hex digit after
// it: STX written straight before "030" in one literal would be read as a single oversized escape.
const std::string kEtx = "\x03";

// One string of an answer: STX, the text, ETX, then CR LF. The two bytes after ETX matter to the
// read counts below, since a query that is done at the last ETX leaves them unread.
std::string framed(const std::string& content) {
    return kStx + content + kEtx + "\r\n";
}

// A host status answer written from its layout: paper out and paused as
// given, 4 x 6 in labels at 203 dpi, tear-off mode.
std::string hostAnswer(bool bPaperOut, bool bPaused) {
    // Only the first of the three strings varies. hostAnswer(true, false) starts with
    // "030,1,0,1218": paper out, not paused, and 6 in x 203 dots = 1218 for the length. The whole
    // answer is 36 + 36 + 10 = 82 bytes, framing included.
    return framed(std::string("030,") + (bPaperOut ? "1" : "0") + "," + (bPaused ? "1" : "0") +
                  ",1218,000,0,0,0,000,0,0,0") +
           framed("001,0,0,0,0,2,6,0,00000000,1,000") + framed("1234,0");
}

// An extended status answer with these error bits.
std::string extendedAnswer(const std::string& errorLow) {
    // One frame holds the whole text, line breaks included, unlike the three frames of the host
    // status. The error flag is fixed at 1, so errorLow is meant to be eight hex digits with some
    // bit set.
    return kStx + "\r\nPRINTER STATUS\r\n   ERRORS:         1 00000000 " + errorLow +
           "\r\n   WARNINGS:       0 00000000 00000000\r\n" + kEtx + "\r\n";
}

// A printer that answers a script: each read hands out the next piece
// (nothing once the script is done: the device's timeout).
struct scriptedPrinter {
    // The front piece is the next one. Reads use the script up, so a printer serves one query.
    std::deque<std::string> pieces;
    // Every write is appended here, so a test sees the bytes in order however many writes they
    // came in.
    std::string written;
    // The bytes still land in written; only the reported result is a failure.
    bool bWriteFails = false;
    bool bEndless = false;  // hands out 512 bytes of junk at every read
    // Slept at the start of every read, also of one that then has nothing to give.
    std::chrono::milliseconds delay{0};
    // Counts every read, those that return nothing as well, so one wait for a timeout shows up as
    // one more read.
    int reads = 0;

    // The lambdas capture nothing and find the printer again through the context pointer, so the
    // printer must outlive the channel and must not be moved while it is in use.
    statusChannel channel() {
        return statusChannel{this,
                             [](void* c, const void* data, std::size_t n) {
                                 auto* p = static_cast<scriptedPrinter*>(c);
                                 p->written.append(static_cast<const char*>(data), n);
                                 return !p->bWriteFails;
                             },
                             [](void* c, void* buffer, std::size_t n) -> ssize_t {
                                 auto* p = static_cast<scriptedPrinter*>(c);
                                 p->reads++;
                                 std::this_thread::sleep_for(p->delay);
                                 if (p->bEndless) {
                                     const std::size_t k = std::min<std::size_t>(n, 512);
                                     // The junk holds no STX, so no frame ever opens and only a
                                     // bound on bytes or time can end the reading.
                                     std::memset(buffer, 'x', k);
                                     return static_cast<ssize_t>(k);
                                 }
                                 if (p->pieces.empty()) {
                                     return 0;
                                 }
                                 std::string piece = p->pieces.front();
                                 p->pieces.pop_front();
                                 const std::size_t k = std::min(n, piece.size());
                                 std::memcpy(buffer, piece.data(), k);
                                 // A piece longer than the caller's buffer is split and its rest
                                 // goes back to the front, so no byte is lost or reordered: 82
                                 // bytes read through a 50-byte buffer come as 50, then 32.
                                 if (k < piece.size()) {
                                     p->pieces.push_front(piece.substr(k));
                                 }
                                 return static_cast<ssize_t>(k);
                             }};
    }
};

// One piece per byte makes each read return a single byte, whatever the size of the buffer. This
// puts a read boundary at every place in an answer.
std::deque<std::string> bytesOf(const std::string& text) {
    std::deque<std::string> bytes;
    for (const char c : text) {
        bytes.emplace_back(1, c);
    }
    return bytes;
}

TEST(StatusQuery, AsksForTheExtendedStatusFirstAndReadsTheAnswer) {
    scriptedPrinter printer;
    // Both answers arrive in one piece, the extended one first, so the scan has to tell them apart
    // by their content and not by the read they came with.
    printer.pieces = {extendedAnswer("00000008") + hostAnswer(true, false)};
    const queryResult r = queryPrinterStatus(printer.channel(), 2s);
    EXPECT_EQ(printer.written, "~HQES~HS");
    ASSERT_EQ(r.end, queryEnd::answered);
    ASSERT_TRUE(r.scan.host.has_value());
    EXPECT_TRUE(r.scan.host->paperOut);
    ASSERT_TRUE(r.scan.extended.has_value());
    // The cutter fault only the extended status tells is a media jam.
    const printerstatus::printerState state =
        printerstatus::mapStatus({r.scan.host, r.scan.extended}, false);
    // Each reason has its own source here: media empty comes from the host status, the jam from
    // the extended bits. Losing either answer on the way would drop one of them.
    EXPECT_EQ(state.reasons, printerstatus::reason::mediaEmpty | printerstatus::reason::mediaJam);
}

TEST(PrinterCare, TheConfigurationAnswerIsReadWithinItsFrameAndItsBounds) {
    // A frame in pieces of a byte, after noise: its text alone.
    scriptedPrinter printer;
    // The noise before STX and the CR LF after ETX must both be missing from the result, while the
    // line break inside the frame stays.
    printer.pieces = bytesOf("noise\x02  +10.0  DARKNESS\r\n\x03\r\n");
    EXPECT_EQ(readConfigurationAnswer(printer.channel(), 2s), "  +10.0  DARKNESS\r\n");
    // A frame that never ends, silence, and endless bytes: none, and the
    // reads stop at the answer's bound.
    scriptedPrinter unended;
    // The read after this piece returns nothing. The text so far is then dropped, not handed out
    // as a short configuration.
    unended.pieces = {"\x02half a configuration"};
    EXPECT_EQ(readConfigurationAnswer(unended.channel(), 2s), std::nullopt);
    scriptedPrinter silent;
    EXPECT_EQ(readConfigurationAnswer(silent.channel(), 2s), std::nullopt);
    scriptedPrinter endless;
    endless.bEndless = true;
    // The long budget makes sure that the byte bound ends this and not the clock.
    EXPECT_EQ(readConfigurationAnswer(endless.channel(), 60s), std::nullopt);
    // A read gives 512 bytes at most, so the bound is reached in this few reads only if the reader
    // offers room for 512 each time.
    EXPECT_LE(endless.reads, static_cast<int>(kMaxConfigurationBytes / 512));
    EXPECT_EQ(findCareChoice("calibrate")->command, std::string("~JC"));
    EXPECT_FALSE(findCareChoice("reboot").has_value());
}

TEST(StatusQuery, EachScriptEndsAsItShould) {
    struct row {
        const char* what;
        std::deque<std::string> pieces;
        queryEnd end;
        bool bPaperOut;  // when answered
        int reads;       // -1: any
    };
    const std::string answer = hostAnswer(false, true);
    // An answered row ends with the read that completed the host status. An incomplete one costs
    // one read more, which returns nothing: half an answer is 2 reads. Silent means that not one
    // byte came, so garbage alone is incomplete. No answered row has an extended status: the host
    // status is enough. Byte by byte it takes 82 - 2 = 80 reads, as the last CR LF is not fetched.
    const std::vector<row> rows{
        {"whole at once", {answer}, queryEnd::answered, false, 1},
        // A read per byte, and none after the last ETX: the bytes after it
        // are not waited for.
        {"byte by byte", [&] { auto b = bytesOf(answer); b.emplace_back("extra"); return b; }(),
         queryEnd::answered, false, static_cast<int>(answer.size() - 2)},
        {"garbage, then the answer", {"\x02garbage\x03\r\n??", answer}, queryEnd::answered, false, 2},
        {"the host status only", {hostAnswer(true, false)}, queryEnd::answered, true, 1},
        {"garbage only", {"not an answer at all\r\n"}, queryEnd::incomplete, false, 2},
        {"half an answer", {answer.substr(0, answer.size() / 2)}, queryEnd::incomplete, false, 2},
        {"the first string only", {framed("030,1,0,1218,000,0,0,0,000,0,0,0")}, queryEnd::incomplete, false, 2},
        {"nothing", {}, queryEnd::silent, false, 1},
    };
    for (const row& r : rows) {
        scriptedPrinter printer;
        // Copied, since the printer consumes its script and the row is const.
        printer.pieces = r.pieces;
        const queryResult result = queryPrinterStatus(printer.channel(), 2s);
        EXPECT_EQ(result.end, r.end) << r.what;
        if (r.reads >= 0) {
            EXPECT_EQ(printer.reads, r.reads) << r.what;
        }
        if (r.end == queryEnd::answered) {
            ASSERT_TRUE(result.scan.host.has_value()) << r.what;
            EXPECT_EQ(result.scan.host->paperOut, r.bPaperOut) << r.what;
        } else {
            // What was read of a partial answer must not show up as a host status, even when its
            // first string was whole.
            EXPECT_FALSE(result.scan.host.has_value()) << r.what;
        }
    }
}

TEST(StatusQuery, BytesWithoutEndAndSlowPiecesAreBounded) {
    scriptedPrinter endless;
    endless.bEndless = true;
    const queryResult flood = queryPrinterStatus(endless.channel(), 2s);
    EXPECT_EQ(flood.end, queryEnd::incomplete);
    // Exactly the bound: the answer is filled up to it and never past it.
    EXPECT_EQ(flood.nBytes, kMaxAnswerBytes);

    // An answer that drips in slower than the budget allows is given up
    // between two reads.
    scriptedPrinter slow;
    slow.pieces = bytesOf(hostAnswer(false, false));
    // At 20 ms a read, 100 ms is used up after about five reads. The answer needs 80 of them, at
    // least 1.6 s, so a limit of 40 proves an early end and leaves a wide margin.
    slow.delay = 20ms;
    const queryResult dripped = queryPrinterStatus(slow.channel(), 100ms);
    EXPECT_EQ(dripped.end, queryEnd::incomplete);
    EXPECT_LT(slow.reads, 40);

    scriptedPrinter broken;
    broken.bWriteFails = true;
    // An answer lies ready, yet no read may happen: a failed write ends the query before it
    // listens.
    broken.pieces = {hostAnswer(false, false)};
    EXPECT_EQ(queryPrinterStatus(broken.channel(), 2s).end, queryEnd::writeFailed);
    EXPECT_EQ(broken.reads, 0);
}

// --- what printers were sent ---------------------------------------------------

class SentLabels : public ::testing::Test {
   protected:
    // The test framework builds a new fixture for each test, so no test sees the jobs another one
    // kept.
    apptest::scratchDir dir_;
    std::string folder() const { return dir_.path("sent/3"); }

    // The caller states the size and the cut; they are not worked out from the copy. Tests that
    // don't look at them leave them at 0 and false.
    static sentJob jobOf(int id, const std::string& title, uint64_t bytes = 0, bool bCut = false) {
        sentJob job;
        job.jobId = id;
        job.title = title;
        job.totalBytes = bytes;
        job.cutShort = bCut;
        return job;
    }

    static streamCopy copyOf(const std::string& bytes) {
        streamCopy copy;
        copy.append(bytes.data(), bytes.size());
        return copy;
    }
};

// Two labels: a 100 x 50 dot label with a solid 20 x 30 box at 10,10, and a
// 60 x 40 label printed 3 times with a 4-dot frame round it.
const std::string kTwoLabels =
    "^XA^PW100^LL50^FO10,10^GB20,30,20^FS^XZ"
    "^XA^PW60^LL40^FO0,0^GB60,40,4^FS^PQ3^XZ";

TEST_F(SentLabels, TheNewestJobsAreKeptAndTheOldestRemoved) {
    std::string error;
    // Twelve jobs with room for ten: keeping 11 removes 1 and keeping 12 removes 2, which leaves
    // 12 down to 3. The line break in the title comes back as a space.
    for (int job = 1; job <= 12; job++) {
        ASSERT_TRUE(keepSentJob(folder(), jobOf(job, "Job\nnumber " + std::to_string(job)),
                                copyOf("^XA^XZ job " + std::to_string(job)), 10, 203, &error))
            << error;
    }
    // An empty copy counts as success but stores nothing. It takes no place either: job 3 is still
    // there afterwards.
    EXPECT_TRUE(keepSentJob(folder(), jobOf(13, "empty"), streamCopy{}, 10, 203, &error));
    // A foreign file in the folder must neither be listed nor upset the listing.
    std::ofstream(folder() + "/notes.txt") << "not a job";
    const std::vector<sentJob> jobs = listSentJobs(folder());
    ASSERT_EQ(jobs.size(), 10U);
    EXPECT_EQ(jobs.front().jobId, 12);
    EXPECT_EQ(jobs.back().jobId, 3);
    EXPECT_EQ(jobs.front().title, "Job number 12");
    EXPECT_EQ(readSentStream(folder(), 12).value_or(""), "^XA^XZ job 12");
    EXPECT_FALSE(readSentStream(folder(), 2).has_value());
    EXPECT_FALSE(readSentStream(folder(), 13).has_value());
    // The word struct is needed, as stat also names the function called below.
    struct stat info {};
    ASSERT_EQ(stat((folder() + "/job-12.zpl").c_str(), &info), 0);
    // Only the owner may read or write a copy, since it holds what somebody printed.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST_F(SentLabels, AJobBeyondTheBoundIsKeptCutShort) {
    streamCopy copy;
    const std::string block(1 << 20, 'A');
    // Five blocks of 1 MiB go beyond the bound. The copy stops growing there, while total() goes
    // on counting to 5 MiB, so the true size of the job stays known.
    for (int i = 0; i < 5; i++) {
        copy.append(block.data(), block.size());
    }
    EXPECT_EQ(copy.bytes().size(), kMaxSentBytes);
    EXPECT_EQ(copy.total(), 5U << 20);
    EXPECT_TRUE(copy.cutShort());
    std::string error;
    // The total and the cut travel in the job, because the stored bytes alone no longer tell them.
    ASSERT_TRUE(keepSentJob(folder(), jobOf(7, "big", copy.total(), true), copy, kKeptJobs, 203, &error));
    const std::vector<sentJob> jobs = listSentJobs(folder());
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_TRUE(jobs[0].cutShort);
    EXPECT_EQ(jobs[0].totalBytes, 5U << 20);
    EXPECT_EQ(readSentStream(folder(), 7)->size(), kMaxSentBytes);
}

TEST_F(SentLabels, TheLabelsOfAStreamAreListedAndDrawn) {
    const streamLabels all = readLabels(kTwoLabels, 10);
    ASSERT_EQ(all.count, 2U);
    ASSERT_EQ(all.labels.size(), 2U);
    EXPECT_EQ(all.labels[0].width, 100U);
    EXPECT_EQ(all.labels[0].height, 50U);
    EXPECT_EQ(all.labels[1].quantity, 3U);
    EXPECT_FALSE(all.faults);
    // The limit picks the labels listed, not those counted: with room for one, the last label
    // remains, still under its index 1 in the whole stream, and count stays 2.
    const streamLabels last = readLabels(kTwoLabels, 1);
    ASSERT_EQ(last.labels.size(), 1U);
    EXPECT_EQ(last.labels[0].index, 1U);
    EXPECT_EQ(last.count, 2U);

    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(drawLabelPng(kTwoLabels, 0, 203, &png, &error)) << error;
    const apptest::greyPicture first = apptest::readGreyPng(png.data(), png.size());
    ASSERT_EQ(first.width, 100U);
    ASSERT_EQ(first.height, 50U);
    for (uint32_t y = 0; y < first.height; y++) {
        for (uint32_t x = 0; x < first.width; x++) {
            // The line thickness of 20 fills the 20 x 30 box. Black is x 10 to 29 and y 10 to 39;
            // every other dot must not be black, so a shift by one dot fails.
            const bool bInBox = x >= 10 && x < 30 && y >= 10 && y < 40;
            EXPECT_EQ(first.grey[y * first.width + x] == 0, bInBox) << x << "," << y;
        }
    }
    ASSERT_TRUE(drawLabelPng(kTwoLabels, 1, 203, &png, &error)) << error;
    const apptest::greyPicture second = apptest::readGreyPng(png.data(), png.size());
    EXPECT_EQ(second.width, 60U);
    EXPECT_EQ(second.grey[0], 0);                        // the frame
    // Row 20, column 30: the middle of the 60 x 40 label, well inside the 4-dot frame.
    EXPECT_EQ(second.grey[20 * 60 + 30], 255);           // inside it
    // Labels are drawn by an index from 0 but named from 1 in the message, so index 2 is reported
    // as label 3.
    EXPECT_FALSE(drawLabelPng(kTwoLabels, 2, 203, &png, &error));
    EXPECT_NE(error.find("no label 3"), std::string::npos) << error;

    // The graphic announces 100 bytes and brings one.
    const streamLabels faulty = readLabels("~DGR:X.GRF,100,10,00\r\n^XA^FO0,0^XGR:X.GRF^FS^XZ", 10);
    EXPECT_TRUE(faulty.faults);
    EXPECT_FALSE(faulty.firstFault.empty());
    EXPECT_EQ(readLabels("no labels here", 10).count, 0U);
}

TEST_F(SentLabels, PicturesAreDrawnOnceWhenTheJobIsKeptAndGoWithIt) {
    // A wide label (a thumbnail of it is 240 dots at most), the two labels
    // above, and one too large to draw.
    const std::string wide = "^XA^PW1000^LL100^FO0,0^GB500,100,100^FS^XZ";
    // Over a thousand million dots. The label must still be counted and listed, marked as large,
    // so that the others keep their numbers.
    const std::string large = "^XA^PW32000^LL32000^FO0,0^GB100,100,10^FS^XZ";
    std::string error;
    ASSERT_TRUE(keepSentJob(folder(), jobOf(5, "pictures"), copyOf(wide + kTwoLabels + large), 3, 203, &error))
        << error;
    const std::vector<sentJob> jobs = listSentJobs(folder());
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].labelCount, 4U);
    ASSERT_EQ(jobs[0].labels.size(), 4U);
    EXPECT_EQ(jobs[0].labels[1].width, 100U);
    EXPECT_EQ(jobs[0].labels[2].quantity, 3U);
    EXPECT_EQ(jobs[0].labels[0].pictures, pictureState::drawn);
    EXPECT_EQ(jobs[0].labels[3].pictures, pictureState::large);
    // Pictures are asked for by a number from 1: number 4 is labels[3], the large one, which has
    // none.
    EXPECT_FALSE(readSentPicture(folder(), 5, 4, true).has_value());

    // The full picture is the label's own drawing; the thumbnail a quarter
    // of its width here (1000 dots in steps of 5), half black.
    std::vector<uint8_t> drawn;
    // Index 1 here and picture number 2 below are the same label, the first of kTwoLabels, as the
    // wide label comes before it.
    ASSERT_TRUE(drawLabelPng(wide + kTwoLabels, 1, 203, &drawn, &error)) << error;
    const std::optional<std::string> full = readSentPicture(folder(), 5, 2, true);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, std::string(drawn.begin(), drawn.end()));
    const std::optional<std::string> small = readSentPicture(folder(), 5, 1, false);
    ASSERT_TRUE(small.has_value());
    const apptest::greyPicture thumb = apptest::readGreyPng(small->data(), small->size());
    // 1000 / 240 is a little over 4, so the step is rounded up to 5: 200 x 20 dots.
    EXPECT_EQ(thumb.width, 200U);
    EXPECT_EQ(thumb.height, 20U);
    // The 500-dot box covers columns 0 to 99 of the thumbnail. Column 50 lies in the black half
    // and column 150 in the white one.
    EXPECT_EQ(thumb.grey[5 * 200 + 50], 0);
    EXPECT_EQ(thumb.grey[5 * 200 + 150], 255);

    // Removed with the job, pictures and all.
    for (int job = 6; job <= 9; job++) {
        ASSERT_TRUE(keepSentJob(folder(), jobOf(job, "next"), copyOf(kTwoLabels), 3, 203, &error)) << error;
    }
    EXPECT_FALSE(readSentPicture(folder(), 5, 1, false).has_value());
    EXPECT_FALSE(readSentPicture(folder(), 5, 2, true).has_value());
    EXPECT_TRUE(readSentPicture(folder(), 9, 2, true).has_value());
}

// --- the settings page's form ---------------------------------------------------

// Copies handed to the keeper are all kept, in the order they came, by
// its worker once stop() returns; with the worker busy and the queue full,
// the caller keeps its copy itself before keep() returns.
TEST_F(SentLabels, TheKeeperKeepsEveryCopyInOrderAndAFullQueueOnTheCaller) {
    // Guards kept and the two flags, which the worker and the test's thread both use until stop()
    // returns.
    std::mutex mutex;
    std::condition_variable changed;
    bool bFirstStarted = false;
    bool bRelease = false;
    std::vector<std::pair<int, std::thread::id>> kept;  // job, thread
    // The keeper gets room for two waiting copies and a function that notes the job and its thread
    // before it does the real keeping.
    sentKeeper keeper(2, [&](const sentWork& work, std::string* error) {
        std::unique_lock<std::mutex> lock(mutex);
        kept.emplace_back(work.job.jobId, std::this_thread::get_id());
        // Job 1 holds the worker up until the test lets go. The wait gives the mutex back
        // meanwhile; otherwise job 4, kept on the caller, could not note itself and both threads
        // would be stuck.
        if (work.job.jobId == 1) {
            bFirstStarted = true;
            changed.notify_all();
            changed.wait(lock, [&] { return bRelease; });
        }
        // The lock covers the notes only, not the writing of files and pictures.
        lock.unlock();
        return sentKeeper::keepSentWork(work, error);
    });
    const auto workOf = [this](int id) {
        sentWork work;
        work.folder = folder();
        work.job = jobOf(id, "job " + std::to_string(id));
        work.copy = copyOf("^XA^PW100^LL50^FO10,10^GB20,30,20^FS^XZ job " + std::to_string(id));
        return work;
    };
    keeper.start(nullptr);
    EXPECT_TRUE(keeper.keep(workOf(1)));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The worker must have taken job 1 before the queue is filled. If job 1 still waited
        // there, jobs 1 and 2 would take both places and job 3 would go to the caller.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return bFirstStarted; }));
    }
    // Jobs 2 and 3 take the two waiting places while the worker is held.
    EXPECT_TRUE(keeper.keep(workOf(2)));
    EXPECT_TRUE(keeper.keep(workOf(3)));
    // Two wait: the fourth is kept here, at once.
    EXPECT_FALSE(keeper.keep(workOf(4)));
    // The false returned by keep() tells who did the work and is no failure: job 4 is already on
    // disk, while job 2 still waits.
    EXPECT_EQ(readSentStream(folder(), 4).value_or(""), "^XA^PW100^LL50^FO10,10^GB20,30,20^FS^XZ job 4");
    EXPECT_FALSE(readSentStream(folder(), 2).has_value());
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the change can't slip in between the worker's check of the flag
        // and its going to sleep.
        bRelease = true;
    }
    changed.notify_all();
    keeper.stop();
    // Once stopped, a copy is kept by the caller.
    EXPECT_FALSE(keeper.keep(workOf(5)));

    // kept can be read without the lock from here on: the worker is done once stop() has returned.
    const std::thread::id caller = std::this_thread::get_id();
    ASSERT_EQ(kept.size(), 5U);
    // 4 overtakes 2 and 3, as the caller keeps it while they wait. Order holds only among the
    // copies the worker keeps.
    const std::vector<int> order{1, 4, 2, 3, 5};
    for (std::size_t i = 0; i < kept.size(); i++) {
        EXPECT_EQ(kept[i].first, order[i]) << i;
        const bool bOnCaller = order[i] == 4 || order[i] == 5;
        EXPECT_EQ(kept[i].second == caller, bOnCaller) << "job " << order[i];
    }
    const std::vector<sentJob> jobs = listSentJobs(folder());
    ASSERT_EQ(jobs.size(), 5U);
    for (std::size_t i = 0; i < jobs.size(); i++) {
        // Listed by falling job number, 5 to 1, although 4 was kept before 2 and 3.
        EXPECT_EQ(jobs[i].jobId, static_cast<int>(5 - i));
        // The text after ^XZ that tells the copies apart makes no label of its own.
        EXPECT_EQ(jobs[i].labelCount, 1U);
        EXPECT_TRUE(readSentPicture(folder(), jobs[i].jobId, 1, false).has_value()) << jobs[i].jobId;
    }
}

TEST(SettingsForm, AWholeFormIsRead) {
    const std::map<std::string, std::string> form{
        {"label-settings", "1"}, {"label-mode", "cutter-delayed"}, {"tear-offset", "-12"},
        {"top-offset", "40"},    {"darkness", "0"},                {"print-speed", "6"},
        {"media-tracking", "gap"}, {"media-type", "thermal-transfer"}, {"rotate-180", "on"}};
    ASSERT_TRUE(isLabelForm(form));
    labelDefaults read;
    std::string error;
    // The second argument gives the settings as they are now, the third receives the result.
    ASSERT_TRUE(readLabelForm(form, labelDefaults{}, &read, &error)) << error;
    EXPECT_EQ(read.mode, labelMode::delayedCut);
    EXPECT_EQ(read.tearOffsetDots, -12);
    EXPECT_EQ(read.topOffsetDots, 40);
    EXPECT_EQ(read.darkness, 0);
    EXPECT_EQ(read.speed, 6);
    EXPECT_EQ(read.tracking, mediaTracking::gap);
    EXPECT_EQ(read.stock, mediaStock::thermalTransfer);
    EXPECT_TRUE(read.bRotate180);

    // The printer's own choices, and a form without the rotation's box.
    const std::map<std::string, std::string> own{{"label-mode", ""},      {"darkness", "-1"},
                                                 {"print-speed", "0"},    {"media-tracking", ""},
                                                 {"media-type", "labels"}};
    // The same object is passed as the present settings and as the result, so fields missing from
    // the form have to survive being read and written in one place.
    ASSERT_TRUE(readLabelForm(own, read, &read, &error)) << error;
    EXPECT_EQ(read.mode, labelMode::none);
    EXPECT_EQ(read.darkness, -1);
    EXPECT_EQ(read.speed, 0);
    EXPECT_EQ(read.tracking, mediaTracking::none);
    EXPECT_EQ(read.stock, mediaStock::none);
    // A browser sends nothing for an unticked box, so a missing rotation means off. It can't mean
    // "keep", as it does for the offsets.
    EXPECT_FALSE(read.bRotate180);
    EXPECT_EQ(read.tearOffsetDots, -12);  // not in the form: kept
    EXPECT_EQ(read.topOffsetDots, 40);
    EXPECT_FALSE(isLabelForm({{"password", "x"}}));

    // Offsets left empty are the printer's own; 0 is too, as IPP keeps it.
    for (const char* none : {"", "0"}) {
        // Starts with the offsets -12 and 40, so the test sees them being cleared: an empty field
        // clears, while a missing one keeps.
        labelDefaults cleared = read;
        ASSERT_TRUE(readLabelForm({{"tear-offset", none}, {"top-offset", none}}, read, &cleared, &error)) << error;
        EXPECT_EQ(cleared.tearOffsetDots, std::nullopt) << none;
        EXPECT_EQ(cleared.topOffsetDots, std::nullopt) << none;
    }
}

TEST(SettingsForm, BadValuesAreRefusedWithTheirFieldAndChangeNothing) {
    // The offsets fail in different ways: 6 is no multiple of 4, 124 and -128 are multiples but
    // out of range, and "4x" has text after its number. Darkness goes from -1 to 30; 1 and 7 lie
    // just outside the speeds 2 to 6. The long speed doesn't fit in 32 bits and must not wrap into
    // a valid one.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"label-mode", "kiosk"},   {"label-mode", "TEAR-OFF"}, {"tear-offset", "6"},
        {"tear-offset", "124"},    {"tear-offset", " "},       {"top-offset", "-128"},
        {"top-offset", "4x"},      {"darkness", "31"},         {"darkness", "-2"},
        {"print-speed", "1"},      {"print-speed", "7"},       {"print-speed", "99999999999999"},
        {"media-tracking", "web"}, {"media-type", "plain"}};
    labelDefaults current;
    current.darkness = 12;
    for (const auto& [name, value] : bad) {
        labelDefaults read = current;
        // 99 is neither the present 12 nor the 3 in the form, so any write to the result shows,
        // even when the good field is read before the bad one.
        read.darkness = 99;
        std::string error;
        // In the darkness rows the key occurs twice. A map built from a list keeps the first
        // entry, so the bad value stands and the 3 is ignored.
        EXPECT_FALSE(readLabelForm({{name, value}, {"darkness", "3"}}, current, &read, &error))
            << name << "=" << value;
        EXPECT_EQ(read.darkness, 99) << name << "=" << value;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

TEST(SettingsForm, UnitsGoBackAndForthExactly) {
    for (const int32_t dpi : {203, 300, 600}) {
        // Goes through the offsets in steps of 4 dots. At 600 dpi, 4 dots are 16.93 hundredths of
        // a millimetre, stored as 17, and 17 gives 4.02 dots, which is 4 again. A hundredth is
        // about a quarter of a dot there, so the rounding can't reach the next dot.
        for (int32_t dots = -kMaxOffsetDots; dots <= kMaxOffsetDots; dots += 4) {
            EXPECT_EQ(offsetDots(offsetHundredths(dots, dpi), dpi), dots) << dots << " at " << dpi;
        }
    }
    // 1.5 mm at 203 dpi is 12 dots, a whole 4-dot step.
    EXPECT_EQ(offsetDots(150, 203), 12);
    // 31 levels spread over 0 to 100 percent lie about 3.3 apart, so each rounds to a percentage
    // of its own and can be found again.
    for (int32_t level = 0; level <= 30; level++) {
        EXPECT_EQ(darknessOfPercent(percentOfDarkness(level)), level);
    }
    EXPECT_EQ(percentOfDarkness(30), 100);
    // -1 stands for the printer's own darkness and passes through unscaled, as does a speed of 0
    // below.
    EXPECT_EQ(darknessOfPercent(-1), -1);
    for (int32_t ips = 2; ips <= 6; ips++) {
        EXPECT_EQ(speedOfDefault(defaultOfSpeed(ips)), ips);
    }
    EXPECT_EQ(speedOfDefault(0), 0);
    // Speeds are kept in hundredths of a millimetre per second: 3 in/s x 2540 = 7620.
    EXPECT_EQ(defaultOfSpeed(3), 7620);
}

}  // namespace
