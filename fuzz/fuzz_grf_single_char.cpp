// The single-character decoder fed one character after another, the way a
// streaming reader does (going on after every answer), held against the
// reference decoder at every character: same answer, same five state values,
// and in the end the same buffer, with nothing written past the capacity.
// From the start state it must also agree with the whole-buffer decoder up
// to the point where that one stops.
//
// Input: 1 byte of flags (bit 0: start from the state given below instead of
// the start values; all other bits set: a large buffer, kept rare because it
// is slow), 3 bytes of capacity (0 .. 4 KiB, or 0 .. 64 KiB for a large
// buffer), the row width and then the expected length, each a
// selector byte and 4 bytes (0 .. capacity, or 0 .. capacity + 1 for the
// length, or any 32-bit value for an odd selector; a width of 0 counts as 1),
// 3 bytes set above the low 8 bits of every character passed; with bit 0,
// 4 bytes of repeat count, 3 of write position (0 .. capacity) and 4 of
// bytes produced. Then the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "GRFDataCompress.h"
#include "fuzz_input.h"
#include "grf_reference_decoder.h"

namespace {

constexpr uint32_t kMaxCapacity = 1u << 16;
constexpr uint32_t kUnwritten = 0xFFFFFFFFu;

bool isNamedResult(int32_t r) {
    return r == kGRFOk || r == kGRFNeedMore || r == kGRFTooMuch || r == kGRFOutputFull ||
           r == kGRFRowRepeatTooEarly;
}

struct Params {
    uint32_t nCapacity;
    uint32_t nBytesPerRow;
    uint32_t nExpectedLen;
    uint32_t nHighBits;
    bool bCustomStart;
    grfrefdecode::State start;
};

Params takeParams(fuzzinput::Cursor& in) {
    Params p{};
    const uint32_t nFlags = fuzzinput::takeU32(in, 1);
    p.bCustomStart = (nFlags & 1) != 0;
    p.nCapacity = fuzzinput::takeCapacity(in, (nFlags | 1) == 0xFF, kMaxCapacity);
    p.nBytesPerRow = fuzzinput::takeMostlyUpTo(in, p.nCapacity);
    if (p.nBytesPerRow == 0) {
        p.nBytesPerRow = 1;
    }
    p.nExpectedLen = fuzzinput::takeMostlyUpTo(in, p.nCapacity + 1);
    p.nHighBits = fuzzinput::takeU32(in, 3) << 8;
    if (p.bCustomStart) {
        p.start.nRepeat = fuzzinput::takeU32(in, 4);
        p.start.nPos = fuzzinput::takeUpTo(in, 3, p.nCapacity);
        p.start.nLen = fuzzinput::takeU32(in, 4);
    }
    return p;
}

// Where the whole-buffer decoder stops, as the single-character decoder saw it.
struct Stop {
    bool bSeen = false;
    grfrefdecode::Step step = grfrefdecode::Step::kApplied;
    uint32_t nLen = 0;
    std::vector<uint8_t> dest;
};

// Records the first character that the whole-buffer decoder would stop at:
// one it cannot apply (row repeat too early, no room) or one outside the
// format (answered "need more", nothing changed).
void noteStop(Stop& stop, int32_t r, uint8_t ch, uint32_t nLen, const uint8_t* pbDest,
              uint32_t nCapacity) {
    if (r == kGRFRowRepeatTooEarly) {
        stop.step = grfrefdecode::Step::kRowRepeatEarly;
    } else if (r == kGRFOutputFull) {
        stop.step = grfrefdecode::Step::kOutputFull;
    } else if (!grfrefdecode::isSymbol(ch)) {
        stop.step = grfrefdecode::Step::kNotSymbol;
    } else {
        return;
    }
    stop.bSeen = true;
    stop.nLen = nLen;
    stop.dest.assign(pbDest, pbDest + nCapacity);
}

// The whole-buffer decoder on the same characters must end where the
// single-character decoder first met a character it could not apply, with the
// same bytes and count.
void checkAgainstWhole(const uint8_t* pbSrc, uint32_t nSrcLen, const Params& p, const Stop& stop,
                       uint32_t nFinalLen, const uint8_t* pbFinal) {
    auto pbWhole = fuzzinput::exactBuffer(p.nCapacity);
    fuzzinput::fillCanary(pbWhole.get(), p.nCapacity);
    uint32_t nLen = kUnwritten;
    const int32_t r =
        GRFDataDecompress(pbSrc, nSrcLen, p.nBytesPerRow, pbWhole.get(), &nLen, p.nCapacity);
    if (p.nCapacity == 0) {
        FUZZ_CHECK(r == kGRFBadInput && nLen == kUnwritten);
        return;
    }
    const uint8_t* pbSingle = pbFinal;
    if (!stop.bSeen) {
        FUZZ_CHECK(r == kGRFOk && nLen == nFinalLen);
    } else {
        pbSingle = stop.dest.data();
        switch (stop.step) {
            case grfrefdecode::Step::kNotSymbol:
                FUZZ_CHECK(r == kGRFBadInput && nLen == stop.nLen);
                break;
            case grfrefdecode::Step::kOutputFull:
                FUZZ_CHECK(r == kGRFOutputFull && nLen == stop.nLen);
                break;
            default:
                FUZZ_CHECK(r == kGRFRowRepeatTooEarly && nLen == kUnwritten);
                break;
        }
    }
    FUZZ_CHECK(std::memcmp(pbWhole.get(), pbSingle, p.nCapacity) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Cursor in{data, size};
    const Params p = takeParams(in);
    size_t nSrc = 0;
    const auto pbSrc = fuzzinput::takeRest(in, &nSrc);
    const auto nSrcLen = static_cast<uint32_t>(nSrc);

    auto pbDest = fuzzinput::exactBuffer(p.nCapacity);
    fuzzinput::fillCanary(pbDest.get(), p.nCapacity);
    auto pbExpected = fuzzinput::exactBuffer(p.nCapacity);
    fuzzinput::fillCanary(pbExpected.get(), p.nCapacity);

    grfrefdecode::State s = p.start;
    grfrefdecode::State ref = p.start;
    Stop stop;
    for (uint32_t i = 0; i < nSrcLen; i++) {
        const uint8_t ch = pbSrc[i];
        const grfrefdecode::State before = s;
        const int32_t r = GRFDataDecompressSingleCharProcess(
            ch | p.nHighBits, p.nBytesPerRow, &s.nPos, &s.btCur, &s.nRepeat, &s.nLen, &s.nBits,
            pbDest.get(), p.nExpectedLen, p.nCapacity);
        FUZZ_CHECK(isNamedResult(r));
        FUZZ_CHECK(s.nPos <= p.nCapacity);
        FUZZ_CHECK(s.nBits == 0 || s.nBits == 4);
        FUZZ_CHECK(s.nBits != 0 || s.btCur == 0);

        const int32_t e = grfrefdecode::decodeOne(ref, ch, p.nBytesPerRow, pbExpected.get(),
                                                  p.nExpectedLen, p.nCapacity);
        FUZZ_CHECK(r == e);
        FUZZ_CHECK(grfrefdecode::sameState(s, ref));
        // Characters that are refused, and those that carry no data, change nothing.
        if (r == kGRFRowRepeatTooEarly || r == kGRFOutputFull || !grfrefdecode::isSymbol(ch) ||
            ch == '\r' || ch == '\n') {
            FUZZ_CHECK(grfrefdecode::sameState(s, before));
        }
        if (!stop.bSeen) {
            noteStop(stop, r, ch, s.nLen, pbDest.get(), p.nCapacity);
        }
    }
    FUZZ_CHECK(p.nCapacity == 0 || std::memcmp(pbDest.get(), pbExpected.get(), p.nCapacity) == 0);

    if (!p.bCustomStart && nSrcLen > 0) {
        checkAgainstWhole(pbSrc.get(), nSrcLen, p, stop, s.nLen, pbDest.get());
    }
    return 0;
}
