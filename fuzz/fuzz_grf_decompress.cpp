// The whole-buffer decoder on arbitrary bytes, held against the reference
// decoder: same result, same count, same buffer contents (bytes the decoder
// did not produce keep their canary), and nothing written past the capacity.
//
// Input: 1 byte of mode (low nibble 15: pass a null source, destination or
// count pointer, or all three, as the high nibble mod 4 says; 0xFE: a large
// buffer, kept rare because it is slow), 3 bytes of capacity (0 .. 4 KiB, or
// 0 .. 64 KiB for a large buffer), a selector byte and 4 bytes of row
// width (0 .. capacity, or any 32-bit value for an odd selector), then the
// data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "GRFDataCompress.h"
#include "fuzz_input.h"
#include "grf_reference_decoder.h"

namespace {

constexpr uint32_t kMaxCapacity = 1u << 16;
constexpr uint32_t kUnwritten = 0xFFFFFFFFu;

bool isNamedResult(int32_t r) {
    return r == kGRFOk || r == kGRFBadInput || r == kGRFOutputFull || r == kGRFRowRepeatTooEarly;
}

constexpr uint32_t kModeNullArgument = 15;
constexpr uint32_t kModeLargeBuffer = 0xFE;

// A null pointer is refused before anything is read or written.
void checkNullArguments(uint32_t nWhich, const uint8_t* pbSrc, uint32_t nSrcLen,
                        uint32_t nBytesPerRow, uint8_t* pbDest, uint32_t nCapacity) {
    uint32_t nLen = kUnwritten;
    const bool bAll = nWhich == 3;
    const int32_t r = GRFDataDecompress(bAll || nWhich == 0 ? nullptr : pbSrc, nSrcLen,
                                        nBytesPerRow, bAll || nWhich == 1 ? nullptr : pbDest,
                                        bAll || nWhich == 2 ? nullptr : &nLen, nCapacity);
    FUZZ_CHECK(r == kGRFBadInput);
    FUZZ_CHECK(nLen == kUnwritten);
    for (uint32_t i = 0; i < nCapacity; i++) {
        FUZZ_CHECK(pbDest[i] == fuzzinput::kCanary);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Cursor in{data, size};
    const uint32_t nMode = fuzzinput::takeU32(in, 1);
    const uint32_t nCapacity = fuzzinput::takeCapacity(in, nMode == kModeLargeBuffer, kMaxCapacity);
    const uint32_t nBytesPerRow = fuzzinput::takeMostlyUpTo(in, nCapacity);
    size_t nSrc = 0;
    const auto pbSrc = fuzzinput::takeRest(in, &nSrc);
    const auto nSrcLen = static_cast<uint32_t>(nSrc);

    auto pbDest = fuzzinput::exactBuffer(nCapacity);
    fuzzinput::fillCanary(pbDest.get(), nCapacity);

    if (nMode % 16 == kModeNullArgument) {
        checkNullArguments((nMode >> 4) % 4, pbSrc.get(), nSrcLen, nBytesPerRow, pbDest.get(),
                           nCapacity);
        return 0;
    }

    uint32_t nLen = kUnwritten;
    const int32_t r =
        GRFDataDecompress(pbSrc.get(), nSrcLen, nBytesPerRow, pbDest.get(), &nLen, nCapacity);
    FUZZ_CHECK(isNamedResult(r));
    if (nLen != kUnwritten) {
        FUZZ_CHECK(nLen <= nCapacity);
    }

    auto pbExpected = fuzzinput::exactBuffer(nCapacity);
    fuzzinput::fillCanary(pbExpected.get(), nCapacity);
    const grfrefdecode::Whole e =
        grfrefdecode::decodeAll(pbSrc.get(), nSrcLen, nBytesPerRow, pbExpected.get(), nCapacity);
    FUZZ_CHECK(r == e.nResult);
    FUZZ_CHECK(nLen == (e.bLenWritten ? e.nLen : kUnwritten));
    FUZZ_CHECK(nCapacity == 0 || std::memcmp(pbDest.get(), pbExpected.get(), nCapacity) == 0);
    return 0;
}
