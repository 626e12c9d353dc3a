// Small helpers shared by the codec tests: hex literals for bitmaps, the
// encoder's implementations, and calls of the encoder and decoder that watch
// for writes outside what they report.
#ifndef TESTS_GRF_GRF_TEST_UTIL_H
#define TESTS_GRF_GRF_TEST_UTIL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "GRFDataCompress.h"

namespace grftest {

using Bytes = std::vector<uint8_t>;

// "12 34 0A" -> {0x12, 0x34, 0x0A}; spaces are ignored.
inline Bytes hexBytes(std::string_view hex) {
    Bytes out;
    int nHigh = -1;
    for (char c : hex) {
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        }
        if (v < 0) {
            continue;
        }
        if (nHigh < 0) {
            nHigh = v;
        } else {
            out.push_back(static_cast<uint8_t>(nHigh << 4 | v));
            nHigh = -1;
        }
    }
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

constexpr uint8_t kGuard = 0xA5;
constexpr uint32_t kGuardLen = 64;
constexpr uint32_t kUnwritten = 0xDEADBEEF;

struct Encoded {
    int32_t result = -100;
    uint32_t nLen = kUnwritten;
    std::string text;
    bool bStayedInside = true;  // nothing written past *pnDestLen (and the bound)
    bool bSrcUnchanged = true;
};

// Every implementation of the encoder, and its name for test output.
inline constexpr GRFEncoder kEncoders[] = {GRFEncoder::kPortable, GRFEncoder::kSse2,
                                           GRFEncoder::kAvx2};

inline std::string encoderName(GRFEncoder encoder) {
    switch (encoder) {
        case GRFEncoder::kPortable:
            return "Portable";
        case GRFEncoder::kSse2:
            return "Sse2";
        case GRFEncoder::kAvx2:
            return "Avx2";
    }
    return "Unknown";
}

// Encodes with `encoder` (or GRFDataCompress() when there is none) into a
// buffer of exactly the size bound followed by a guard region.
inline Encoded encode(const Bytes& bitmap, uint32_t nBytesPerRow, uint32_t nSrcLen,
                      std::optional<GRFEncoder> encoder = std::nullopt) {
    const uint64_t nBound = GRFCompressBound(nSrcLen, nBytesPerRow);
    Bytes dest(nBound + kGuardLen, kGuard);
    const Bytes before = bitmap;
    Encoded e;
    e.result = encoder
                   ? GRFDataCompressWith(*encoder, bitmap.data(), nSrcLen, nBytesPerRow,
                                         dest.data(), &e.nLen)
                   : GRFDataCompress(bitmap.data(), nSrcLen, nBytesPerRow, dest.data(), &e.nLen);
    e.bSrcUnchanged = bitmap == before;
    const uint64_t nUsed = (e.result == kGRFOk) ? e.nLen : 0;
    if (nUsed > nBound) {
        e.bStayedInside = false;
        return e;
    }
    e.text.assign(dest.begin(), dest.begin() + static_cast<std::ptrdiff_t>(nUsed));
    for (uint64_t i = nUsed; i < dest.size(); ++i) {
        if (dest[i] != kGuard) {
            e.bStayedInside = false;
        }
    }
    return e;
}

inline Encoded encode(const Bytes& bitmap, uint32_t nBytesPerRow,
                      std::optional<GRFEncoder> encoder = std::nullopt) {
    return encode(bitmap, nBytesPerRow, static_cast<uint32_t>(bitmap.size()), encoder);
}

constexpr uint8_t kUntouched = 0xEE;

struct Decoded {
    int32_t result = -100;
    uint32_t nLen = kUnwritten;
    Bytes buffer;  // the whole output buffer after the call
};

// Whole-buffer decoding into an exactly sized heap buffer (so the sanitizer
// sees any write past its end), pre-filled with kUntouched.
inline Decoded decodeAll(std::string_view text, uint32_t nBytesPerRow, uint32_t nCapacity) {
    std::unique_ptr<uint8_t[]> pbDest(new uint8_t[nCapacity]);
    std::fill(pbDest.get(), pbDest.get() + nCapacity, kUntouched);
    Decoded d;
    d.result = GRFDataDecompress(reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<uint32_t>(text.size()), nBytesPerRow, pbDest.get(),
                                 &d.nLen, nCapacity);
    d.buffer.assign(pbDest.get(), pbDest.get() + nCapacity);
    return d;
}

// The caller's variables of the single-character decoder.
struct CharState {
    uint32_t nDestPos = 0;
    uint8_t btCurByte = 0;
    uint32_t nRepeat = 1;
    uint32_t nDestLen = 0;
    uint32_t nBitCount = 0;

    bool operator==(const CharState&) const = default;
};

inline int32_t feed(CharState& s, uint32_t btChar, uint32_t nBytesPerRow, uint8_t* pbDest,
                    uint32_t nExpectedLen, uint32_t nCapacity) {
    return GRFDataDecompressSingleCharProcess(btChar, nBytesPerRow, &s.nDestPos, &s.btCurByte,
                                              &s.nRepeat, &s.nDestLen, &s.nBitCount, pbDest,
                                              nExpectedLen, nCapacity);
}

}  // namespace grftest

// GoogleTest's name for an encoder in its messages (found beside the type).
inline void PrintTo(GRFEncoder encoder, std::ostream* pOut) {
    *pOut << grftest::encoderName(encoder);
}

#endif  // TESTS_GRF_GRF_TEST_UTIL_H
