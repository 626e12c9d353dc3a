// The status answer parser on arbitrary bytes: every count and offset it
// reports stays within the input, every field it hands out within its
// range, a pending answer reads the same on its own (as when the caller
// keeps the tail for the next read), and the mapping and the length check
// take whatever it gives.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_input.h"
#include "host_status.h"
#include "printer_state.h"

namespace {

void checkHost(const printerstatus::hostStatus& h) {
    FUZZ_CHECK(h.interfaceSettings <= 255 && h.functionSettings <= 255);
    FUZZ_CHECK(h.labelLengthDots <= 9999 && h.formatsInBuffer <= 999);
    FUZZ_CHECK(h.modeDigit <= 9 && h.printWidthMode <= 9);
    FUZZ_CHECK(h.labelsRemaining <= 99999999 && h.graphicsStored <= 999 && h.password <= 9999);
    FUZZ_CHECK((h.modeDigit <= 5) == (h.mode != printerstatus::printMode::unknown));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exactly sized copy, so that a read past the end is seen.
    fuzzinput::Cursor in{data, size};
    size_t nSize = 0;
    const auto pbCopy = fuzzinput::takeRest(in, &nSize);
    const std::span<const uint8_t> bytes(pbCopy.get(), nSize);

    const printerstatus::answerScan scan = printerstatus::parseStatusAnswers(bytes);
    FUZZ_CHECK(scan.ignoredBytes <= nSize);
    FUZZ_CHECK(scan.pendingFrom <= nSize);
    FUZZ_CHECK(scan.cutShort == (scan.pendingFrom < nSize));
    FUZZ_CHECK(scan.pendingStrings <= 2);
    FUZZ_CHECK(scan.firstFault.what == nullptr || scan.firstFault.offset < nSize);
    FUZZ_CHECK(scan.host.has_value() == (scan.hostAnswers > 0));
    FUZZ_CHECK(scan.extended.has_value() == (scan.extendedAnswers > 0));
    FUZZ_CHECK((scan.hostAnswers + scan.extendedAnswers) * 8 <= nSize);
    if (scan.host) {
        checkHost(*scan.host);
    }

    if (scan.cutShort) {
        const printerstatus::answerScan tail =
            printerstatus::parseStatusAnswers(bytes.subspan(scan.pendingFrom));
        FUZZ_CHECK(tail.cutShort && tail.pendingFrom == 0);
        FUZZ_CHECK(tail.pendingStrings == scan.pendingStrings);
        FUZZ_CHECK(!tail.host && !tail.extended && tail.ignoredBytes == 0);
    }

    const printerstatus::statusSnapshot snapshot{scan.host, scan.extended};
    const printerstatus::printerState st = printerstatus::mapStatus(snapshot, nSize % 2 == 0);
    FUZZ_CHECK(st.message.size() < 1024);
    FUZZ_CHECK(st.ribbonLevel == 0 || st.ribbonLevel == printerstatus::kLevelUnknown);
    if (scan.host) {
        const printerstatus::lengthCheck check = printerstatus::checkLabelLength(
            scan.host->labelLengthDots, static_cast<int32_t>(nSize * 100), 203,
            printerstatus::defaultLengthTolerance(203));
        FUZZ_CHECK(check.mismatch == !check.warning.empty());
    }
    return 0;
}
