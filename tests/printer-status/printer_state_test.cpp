// What status answers mean to the print system: the reasons and messages of
// each condition, the poll tracker's patience with a silent printer, and the
// label length check.
#include "printer_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace printerstatus;

// Checks how a printer's answers turn into reason bits, a message and a ribbon level, and when
// they hold up printing. Table rows each start from a fresh plain() snapshot, change it through a
// callback and hand it to mapStatus or blocksPrinting. The poll tracker tests feed whole snapshots
// or scans into one tracker, so there the order of answers and misses is what is tested. The label
// length tests stand apart and work on bare numbers: dots, hundredths of a millimetre and dpi.
struct mappingCase {
    const char* name;
    // Edits a snapshot whose host part is already present; a callback may also reset host to leave
    // the extended status alone.
    std::function<void(statusSnapshot&)> set;
    // Adds mediaNeeded when the media is out; with paper in, a waiting job changes nothing.
    bool jobWaits;
    // Compared for equality, so a surplus reason bit fails the row just as a lacking one does.
    reasonSet reasons;
    // Texts are joined with "; ". Error bits without a name are shown as 16 hex digits after the
    // named ones are taken out: 0x100000001 gives "Out of media" for 0x1 and leaves
    // 0x0000000100000000.
    const char* message;
    // 0 in the rows where the ribbon is out, kLevelUnknown elsewhere, since a ribbon that is
    // merely present tells nothing about how much is left.
    int ribbonLevel;
};

// Host is filled in because the callbacks write through s.host-> without checking it; extended
// stays empty until a row sets it.
statusSnapshot plain() {
    statusSnapshot s;
    s.host = hostStatus{};
    return s;
}

const std::vector<mappingCase>& mappingCases() {
    static const std::vector<mappingCase> cases = {
        {"nothing wrong", [](statusSnapshot&) {}, false, reason::none, "", kLevelUnknown},
        {"paper out", [](statusSnapshot& s) { s.host->paperOut = true; }, false, reason::mediaEmpty,
         "Out of media", kLevelUnknown},
        {"paper out, a job waiting", [](statusSnapshot& s) { s.host->paperOut = true; }, true,
         reason::mediaEmpty | reason::mediaNeeded, "Out of media", kLevelUnknown},
        {"a job waiting, paper in", [](statusSnapshot&) {}, true, reason::none, "", kLevelUnknown},
        {"head up", [](statusSnapshot& s) { s.host->headUp = true; }, false, reason::coverOpen,
         "Print head open", kLevelUnknown},
        {"ribbon out",
         [](statusSnapshot& s) {
             // Both flags are needed for a ribbon fault that counts: the blocksPrinting table
             // shows ribbonOut without thermalTransfer holding nothing up.
             s.host->thermalTransfer = true;
             s.host->ribbonOut = true;
         },
         false, reason::markerSupplyEmpty, "Out of ribbon", 0},
        {"paused", [](statusSnapshot& s) { s.host->paused = true; }, false, reason::other, "Paused",
         kLevelUnknown},
        {"head too hot", [](statusSnapshot& s) { s.host->overTemperature = true; }, false,
         reason::other, "Print head too hot", kLevelUnknown},
        {"head too cold", [](statusSnapshot& s) { s.host->underTemperature = true; }, false,
         reason::other, "Print head too cold", kLevelUnknown},
        {"corrupt RAM", [](statusSnapshot& s) { s.host->corruptRam = true; }, false, reason::other,
         "Printer memory corrupt, settings lost", kLevelUnknown},
        {"label waiting", [](statusSnapshot& s) { s.host->labelWaiting = true; }, false,
         reason::none, "Label waiting to be taken", kLevelUnknown},
        {"buffer full and partial format say nothing",
         [](statusSnapshot& s) {
             s.host->bufferFull = true;
             s.host->partialFormat = true;
         },
         false, reason::none, "", kLevelUnknown},
        {"several at once",
         [](statusSnapshot& s) {
             // The expected message fixes the order of the texts, media before head before paused,
             // and the waiting job adds mediaNeeded to the four reasons.
             s.host->paperOut = true;
             s.host->headUp = true;
             s.host->paused = true;
         },
         true, reason::mediaEmpty | reason::mediaNeeded | reason::coverOpen | reason::other,
         "Out of media; Print head open; Paused", kLevelUnknown},
        {"cutter fault", [](statusSnapshot& s) { s.extended = extendedStatus{0x8, 0}; }, false,
         reason::mediaJam, "Cutter fault or media jam", kLevelUnknown},
        {"motor too hot", [](statusSnapshot& s) { s.extended = extendedStatus{0x20, 0}; }, false,
         reason::other, "Motor too hot", kLevelUnknown},
        {"head too hot in both answers, said once",
         [](statusSnapshot& s) {
             // Host flag and extended bit 0x10 report the same condition, and the text must not
             // appear twice.
             s.host->overTemperature = true;
             s.extended = extendedStatus{0x10, 0};
         },
         false, reason::other, "Print head too hot", kLevelUnknown},
        {"extended alone: media, ribbon, head",
         [](statusSnapshot& s) {
             // 0x7 is media 0x1, ribbon 0x2 and head 0x4. The message puts the head before the
             // ribbon, so its order is not bit order. The ribbon level is 0 although no host
             // status is there to report thermal transfer.
             s.host.reset();
             s.extended = extendedStatus{0x7, 0};
         },
         false, reason::mediaEmpty | reason::markerSupplyEmpty | reason::coverOpen,
         "Out of media; Print head open; Out of ribbon", 0},
        {"head element fault", [](statusSnapshot& s) { s.extended = extendedStatus{0x40, 0}; },
         false, reason::other, "Print head fault", kLevelUnknown},
        {"an error bit without a name",
         [](statusSnapshot& s) { s.extended = extendedStatus{0x100000001ull, 0}; }, false,
         reason::mediaEmpty | reason::other, "Out of media; Printer error 0x0000000100000000",
         kLevelUnknown},
        {"media near its end", [](statusSnapshot& s) { s.extended = extendedStatus{0, 0x8}; },
         false, reason::mediaLow, "Media running low", kLevelUnknown},
        {"warnings that are only words",
         [](statusSnapshot& s) { s.extended = extendedStatus{0, 0x7}; }, false, reason::none,
         "Media needs calibrating; Print head needs cleaning; Print head needs replacing",
         kLevelUnknown},
        {"unknown warning bits say nothing",
         [](statusSnapshot& s) { s.extended = extendedStatus{0, 0xf0}; }, false, reason::none, "",
         kLevelUnknown},
        {"no answer at all", [](statusSnapshot& s) { s.host.reset(); }, true, reason::none, "",
         kLevelUnknown},
    };
    return cases;
}

TEST(MapStatus, EachConditionGivesItsReasonsAndMessage) {
    for (const mappingCase& c : mappingCases()) {
        // The EXPECT checks let the loop run on after a failure, so the trace is what tells which
        // row failed.
        SCOPED_TRACE(c.name);
        statusSnapshot s = plain();
        c.set(s);
        const printerState st = mapStatus(s, c.jobWaits);
        EXPECT_EQ(st.reasons, c.reasons);
        EXPECT_EQ(st.message, c.message);
        EXPECT_EQ(st.ribbonLevel, c.ribbonLevel);
    }
}

// The same snapshot is mapped before and after thermalTransfer is set. A ribbon in use but not out
// gives no reason, and its level stays unknown rather than 0.
TEST(MapStatus, RibbonIsUsedInThermalTransferModeOnly) {
    statusSnapshot s = plain();
    EXPECT_FALSE(mapStatus(s, false).ribbonUsed);
    s.host->thermalTransfer = true;
    const printerState loaded = mapStatus(s, false);
    EXPECT_TRUE(loaded.ribbonUsed);
    EXPECT_EQ(loaded.ribbonLevel, kLevelUnknown);
    EXPECT_EQ(loaded.reasons, reason::none);
}

// A condition can carry a reason and still not block: paused and an overheated head both map to
// reason::other, yet blocksPrinting must return false for them.
TEST(BlocksPrinting, MediaHeadAndARibbonInUse) {
    const struct {
        const char* name;
        std::function<void(statusSnapshot&)> set;
        bool bBlocks;
    } rows[] = {
        {"ready", [](statusSnapshot&) {}, false},
        {"paper out", [](statusSnapshot& s) { s.host->paperOut = true; }, true},
        {"head up", [](statusSnapshot& s) { s.host->headUp = true; }, true},
        {"ribbon out, thermal transfer",
         [](statusSnapshot& s) {
             s.host->thermalTransfer = true;
             s.host->ribbonOut = true;
         },
         true},
        {"ribbon out, direct thermal", [](statusSnapshot& s) { s.host->ribbonOut = true; }, false},
        {"ribbon out in the extended status alone",
         [](statusSnapshot& s) {
             // Without a host status the print mode is unknown, so the extended ribbon bit has to
             // block by itself.
             s.host.reset();
             s.extended = extendedStatus{errorBit::ribbonOut, 0};
         },
         true},
        {"paused", [](statusSnapshot& s) { s.host->paused = true; }, false},
        {"head too hot", [](statusSnapshot& s) { s.host->overTemperature = true; }, false},
    };
    for (const auto& r : rows) {
        statusSnapshot s = plain();
        r.set(s);
        EXPECT_EQ(blocksPrinting(s), r.bBlocks) << r.name;
    }
}

// Literal numbers are used on purpose: the other tests compare these constants with themselves and
// would still pass if a value changed.
TEST(MapStatus, ReasonBitsAreTheLibrarysOwn) {
    // The values of the printer application library's pappl_preason_t.
    EXPECT_EQ(reason::other, 0x0001u);
    EXPECT_EQ(reason::coverOpen, 0x0002u);
    EXPECT_EQ(reason::markerSupplyEmpty, 0x0008u);
    EXPECT_EQ(reason::mediaEmpty, 0x0080u);
    EXPECT_EQ(reason::mediaJam, 0x0100u);
    EXPECT_EQ(reason::mediaLow, 0x0200u);
    EXPECT_EQ(reason::mediaNeeded, 0x0400u);
    EXPECT_EQ(reason::offline, 0x0800u);
}

statusSnapshot paperOut() {
    statusSnapshot s = plain();
    s.host->paperOut = true;
    return s;
}

// Uses the default limit of three. Before any answer or miss the tracker is neither silent nor
// holding a reason.
TEST(PollTracker, NotRespondingOnlyAfterThreeMissedPolls) {
    pollTracker t;
    EXPECT_FALSE(t.notResponding());
    EXPECT_EQ(t.state(false).reasons, reason::none);
    t.answered(paperOut());
    for (uint32_t miss = 1; miss <= 2; ++miss) {
        t.missed();
        EXPECT_FALSE(t.notResponding()) << miss;
        const printerState st = t.state(false);
        EXPECT_EQ(st.reasons, reason::mediaEmpty) << "the last good status is kept";
        EXPECT_EQ(st.message, "Out of media");
    }
    t.missed();
    EXPECT_TRUE(t.notResponding());
    // At the limit offline is added to the last good status, not put in its place. That status is
    // mapped with the job flag given now, so state(true) brings in mediaNeeded, which state(false)
    // above did not have.
    const printerState st = t.state(true);
    EXPECT_EQ(st.reasons, reason::offline | reason::mediaEmpty | reason::mediaNeeded);
    EXPECT_EQ(st.message, "Printer not responding; last reported: Out of media");
    // An ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(t.lastGood());
    EXPECT_TRUE(t.lastGood()->host->paperOut);

    // Missing on does not count past the limit; one answer is enough again.
    for (int i = 0; i < 10; ++i) t.missed();
    // Three misses and ten more still read 3.
    EXPECT_EQ(t.missedPolls(), 3u);
    t.answered(plain());
    EXPECT_FALSE(t.notResponding());
    EXPECT_EQ(t.missedPolls(), 0u);
    // The plain answer has replaced the paper-out one, so even a waiting job raises nothing.
    EXPECT_EQ(t.state(true).reasons, reason::none);
}

TEST(PollTracker, NeverAnsweredAndUnusableAnswers) {
    // With a limit of 2, a scan holding just ignored bytes and a scan cut short each count as a
    // miss, and together they reach it.
    pollTracker t(2);
    answerScan garbage;
    garbage.ignoredBytes = 10;
    t.record(garbage);
    EXPECT_FALSE(t.notResponding());
    answerScan cut;
    cut.cutShort = true;
    t.record(cut);
    EXPECT_TRUE(t.notResponding());
    const printerState st = t.state(false);
    EXPECT_EQ(st.reasons, reason::offline);
    // Nothing good was ever stored, so the "last reported" part is left off.
    EXPECT_EQ(st.message, "Printer not responding");
    EXPECT_FALSE(t.lastGood());

    // An extended status without a host status is a usable answer: it ends the silence, and its
    // bit 0x4 maps to coverOpen.
    answerScan extendedOnly;
    extendedOnly.extended = extendedStatus{0x4, 0};
    t.record(extendedOnly);
    EXPECT_FALSE(t.notResponding());
    EXPECT_EQ(t.state(false).reasons, reason::coverOpen);
}

// The second snapshot has no extended part. If answers were merged part by part, the cutter fault
// 0x8 from the first would linger as mediaJam.
TEST(PollTracker, ASnapshotReplacesTheLastWhole) {
    pollTracker t;
    statusSnapshot both = paperOut();
    both.extended = extendedStatus{0x8, 0};
    t.answered(both);
    t.answered(plain());
    EXPECT_EQ(t.state(false).reasons, reason::none);
}

TEST(LabelLength, MatchWithinTheToleranceMismatchBeyond) {
    // 4 x 6 in media: 152.4 mm = 15240 hundredths; 1218 dots at 203 dpi.
    const uint32_t tol = defaultLengthTolerance(203);
    // The three tolerances fit 2 mm rounded to the nearest dot: 203 * 2 / 25.4 is 15.98, so 16;
    // 600 dpi gives 47.24, so 47.
    EXPECT_EQ(tol, 16u);
    EXPECT_EQ(defaultLengthTolerance(300), 24u);
    EXPECT_EQ(defaultLengthTolerance(600), 47u);

    // Hundredths of a millimetre become dots as length * dpi / 2540: 15240 * 203 / 2540 is exactly
    // 1218.
    const lengthCheck same = checkLabelLength(1218, 15240, 203, tol);
    EXPECT_TRUE(same.checked);
    EXPECT_FALSE(same.mismatch);
    EXPECT_EQ(same.mediaDots, 1218u);
    EXPECT_TRUE(same.warning.empty());

    // The tolerance is inclusive on both sides: 1202 and 1234 dots still match, 1235 does not.
    EXPECT_FALSE(checkLabelLength(1218 + 16, 15240, 203, tol).mismatch);
    EXPECT_FALSE(checkLabelLength(1218 - 16, 15240, 203, tol).mismatch);
    EXPECT_TRUE(checkLabelLength(1218 + 17, 15240, 203, tol).mismatch);

    // 4 x 4 in labels loaded, the printer set for 6 in.
    const lengthCheck other = checkLabelLength(1218, 10160, 203, tol);
    EXPECT_TRUE(other.mismatch);
    // 10160 * 203 / 2540 is 812, which is 406 dots away from the set length.
    EXPECT_EQ(other.mediaDots, 812u);
    EXPECT_EQ(other.warning,
              "The printer's label length is 1218 dots (152.4 mm) but the loaded media is "
              "101.6 mm long (812 dots): check the media size or calibrate the printer");

    // 600 dpi: 25 mm = 590.55 dots.
    EXPECT_EQ(checkLabelLength(591, 2500, 600, 0).mediaDots, 591u);
}

// A zero printer length, a zero or negative media length, and a dpi of zero or above kMaxDpi all
// skip the check. Callers must read checked, since mismatch is false here as well as for a real
// match.
TEST(LabelLength, UnknownLengthsAreNotChecked) {
    for (const lengthCheck& c :
         {checkLabelLength(0, 15240, 203, 16), checkLabelLength(1218, 0, 203, 16),
          checkLabelLength(1218, -5, 203, 16), checkLabelLength(1218, 15240, 0, 16),
          checkLabelLength(1218, 15240, kMaxDpi + 1, 16)}) {
        EXPECT_FALSE(c.checked);
        EXPECT_FALSE(c.mismatch);
        EXPECT_TRUE(c.warning.empty());
    }
    // The largest lengths do not overflow.
    const lengthCheck big = checkLabelLength(9999, INT32_MAX, kMaxDpi, 0);
    EXPECT_TRUE(big.mismatch);
    // The expected value fits a kMaxDpi of 2400: INT32_MAX * 2400 is about 5.15e12, far beyond 32
    // bits, so the product needs 64-bit arithmetic before the division by 2540.
    EXPECT_EQ(big.mediaDots, 2029118407u);
}

}  // namespace
