// Encode then decode any bitmap with any row width. The encoder, and each of
// its implementations this processor runs, must write exactly what the
// tests' plain reference encoder writes, inside a buffer of exactly the size
// bound, and write nothing past the characters it reports; both decoders,
// into buffers of exactly the bitmap's whole rows, must give those rows back.
//
// Input: 2 bytes of row width (taken as 0 .. bitmap size + 1), then the bitmap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "GRFDataCompress.h"
#include "fuzz_input.h"
#include "grf_reference.h"

namespace {

constexpr uint32_t kUnwritten = 0xFFFFFFFFu;

void checkWholeDecoder(const uint8_t* pbText, uint32_t nTextLen, uint32_t nBytesPerRow,
                       const uint8_t* pbRows, uint32_t nRowBytes) {
    auto pbOut = fuzzinput::exactBuffer(nRowBytes);
    uint32_t nLen = kUnwritten;
    const int32_t r =
        GRFDataDecompress(pbText, nTextLen, nBytesPerRow, pbOut.get(), &nLen, nRowBytes);
    FUZZ_CHECK(r == kGRFOk);
    FUZZ_CHECK(nLen == nRowBytes);
    FUZZ_CHECK(std::memcmp(pbOut.get(), pbRows, nRowBytes) == 0);
}

// Fed one character at a time and expecting the bitmap's size, the decoder
// answers "need more" until the symbol that completes it, then 0; after that
// only the closing line break can follow.
void checkSingleCharDecoder(const uint8_t* pbText, uint32_t nTextLen, uint32_t nBytesPerRow,
                            const uint8_t* pbRows, uint32_t nRowBytes) {
    auto pbOut = fuzzinput::exactBuffer(nRowBytes);
    uint32_t nPos = 0, nRepeat = 1, nLen = 0, nBits = 0;
    uint8_t btCur = 0;
    bool bComplete = false;
    for (uint32_t i = 0; i < nTextLen; i++) {
        const uint8_t ch = pbText[i];
        const int32_t r =
            GRFDataDecompressSingleCharProcess(ch, nBytesPerRow, &nPos, &btCur, &nRepeat, &nLen,
                                               &nBits, pbOut.get(), nRowBytes, nRowBytes);
        if (bComplete) {
            FUZZ_CHECK((ch == '\r' || ch == '\n') && r == kGRFNeedMore);
        } else if (r == kGRFOk) {
            bComplete = true;
        } else {
            FUZZ_CHECK(r == kGRFNeedMore);
        }
    }
    FUZZ_CHECK(bComplete);
    FUZZ_CHECK(nLen == nRowBytes && nPos == nRowBytes);
    FUZZ_CHECK(std::memcmp(pbOut.get(), pbRows, nRowBytes) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Cursor in{data, size};
    const uint32_t nRaw = fuzzinput::takeU32(in, 2);
    size_t nBitmap = 0;
    const auto pbBitmap = fuzzinput::takeRest(in, &nBitmap);
    const auto nSrcLen = static_cast<uint32_t>(nBitmap);
    const uint32_t nBytesPerRow = nRaw % (nSrcLen + 2);
    const auto pbOriginal = fuzzinput::exactBuffer(nBitmap);
    if (nBitmap > 0) {
        std::memcpy(pbOriginal.get(), pbBitmap.get(), nBitmap);
    }

    // The bound from the format: every row at most two digits a byte plus CR LF.
    const uint64_t nRows = nBytesPerRow == 0 ? 0 : nSrcLen / nBytesPerRow;
    const uint64_t nBound = nRows * (2 * static_cast<uint64_t>(nBytesPerRow) + 2);
    FUZZ_CHECK(GRFCompressBound(nSrcLen, nBytesPerRow) == nBound);

    auto pbText = fuzzinput::exactBuffer(static_cast<size_t>(nBound));
    uint32_t nTextLen = kUnwritten;
    const int32_t r =
        GRFDataCompress(pbBitmap.get(), nSrcLen, nBytesPerRow, pbText.get(), &nTextLen);
    FUZZ_CHECK(nBitmap == 0 || std::memcmp(pbBitmap.get(), pbOriginal.get(), nBitmap) == 0);
    if (nSrcLen == 0 || nBytesPerRow == 0) {
        FUZZ_CHECK(r == kGRFBadInput && nTextLen == kUnwritten);
        return 0;
    }
    FUZZ_CHECK(r == kGRFOk);

    const std::string expected = grfreference::encode(pbBitmap.get(), nBitmap, nBytesPerRow);
    FUZZ_CHECK(nTextLen == expected.size());
    FUZZ_CHECK(nTextLen <= nBound);
    FUZZ_CHECK(nTextLen == 0 || std::memcmp(pbText.get(), expected.data(), nTextLen) == 0);

    // Every implementation by name, its buffer's unused part pre-filled so
    // that a store past the characters reported shows.
    constexpr uint8_t kFill = 0xA5;
    for (GRFEncoder encoder : {GRFEncoder::kPortable, GRFEncoder::kSse2, GRFEncoder::kAvx2}) {
        if (!GRFEncoderAvailable(encoder)) {
            continue;
        }
        auto pbOther = fuzzinput::exactBuffer(static_cast<size_t>(nBound));
        if (nBound > 0) {
            std::memset(pbOther.get(), kFill, static_cast<size_t>(nBound));
        }
        uint32_t nOtherLen = kUnwritten;
        FUZZ_CHECK(GRFDataCompressWith(encoder, pbBitmap.get(), nSrcLen, nBytesPerRow,
                                       pbOther.get(), &nOtherLen) == kGRFOk);
        FUZZ_CHECK(nOtherLen == nTextLen);
        FUZZ_CHECK(nTextLen == 0 || std::memcmp(pbOther.get(), pbText.get(), nTextLen) == 0);
        for (uint64_t i = nOtherLen; i < nBound; i++) {
            FUZZ_CHECK(pbOther[i] == kFill);
        }
    }
    FUZZ_CHECK(nBitmap == 0 || std::memcmp(pbBitmap.get(), pbOriginal.get(), nBitmap) == 0);
    if (nRows == 0) {
        return 0;
    }

    const auto nRowBytes = static_cast<uint32_t>(nRows * nBytesPerRow);
    checkWholeDecoder(pbText.get(), nTextLen, nBytesPerRow, pbBitmap.get(), nRowBytes);
    checkSingleCharDecoder(pbText.get(), nTextLen, nBytesPerRow, pbBitmap.get(), nRowBytes);
    return 0;
}
