// Helpers shared by the fuzz targets: reading parameters off the front of the
// fuzzer's input, exactly sized heap copies, and a check that survives NDEBUG.
#ifndef FUZZ_SUPPORT_FUZZ_INPUT_H
#define FUZZ_SUPPORT_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Aborts with the failed condition, which libFuzzer reports as a crash and
// saves the input for.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace fuzzinput {

// The part of the input not yet taken.
struct Cursor {
    const uint8_t* pbData;
    size_t nSize;
};

// Takes up to `nBytes` (at most 4) bytes as a little-endian number; bytes
// missing at the end of the input count as 0.
inline uint32_t takeU32(Cursor& in, size_t nBytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < nBytes && i < 4; i++) {
        if (in.nSize > 0) {
            v |= static_cast<uint32_t>(in.pbData[0]) << (8 * i);
            in.pbData++;
            in.nSize--;
        }
    }
    return v;
}

// A value in 0 .. nLimit taken from `nBytes` bytes.
inline uint32_t takeUpTo(Cursor& in, size_t nBytes, uint32_t nLimit) {
    const uint32_t v = takeU32(in, nBytes);
    return nLimit == UINT32_MAX ? v : v % (nLimit + 1);
}

// A selector byte, then 4 bytes: any 32-bit value when the selector is odd
// (so that widths and counts the 32-bit arithmetic must survive are tried),
// otherwise a value in 0 .. nLimit.
inline uint32_t takeMostlyUpTo(Cursor& in, uint32_t nLimit) {
    const uint32_t nSelector = takeU32(in, 1);
    const uint32_t v = takeU32(in, 4);
    if ((nSelector & 1) != 0 || nLimit == UINT32_MAX) {
        return v;
    }
    return v % (nLimit + 1);
}

// A heap buffer of exactly `nSize` bytes (new[] of 0 is a valid, empty
// block), so that AddressSanitizer sees the first byte past the end.
inline std::unique_ptr<uint8_t[]> exactBuffer(size_t nSize) {
    return std::unique_ptr<uint8_t[]>(new uint8_t[nSize]);
}

// The rest of the input in a buffer of exactly its size.
inline std::unique_ptr<uint8_t[]> takeRest(Cursor& in, size_t* pnSize) {
    auto pb = exactBuffer(in.nSize);
    if (in.nSize > 0) {
        std::memcpy(pb.get(), in.pbData, in.nSize);
    }
    *pnSize = in.nSize;
    in.pbData += in.nSize;
    in.nSize = 0;
    return pb;
}

// What output buffers hold before a call, so that bytes written where
// nothing was due show up in a comparison.
inline constexpr uint8_t kCanary = 0xA5;

inline void fillCanary(uint8_t* pb, size_t nSize) {
    if (nSize > 0) {
        std::memset(pb, kCanary, nSize);
    }
}

// Capacity for an output buffer: up to 4 KiB, or up to `nLargeLimit` when
// `bLarge`; small buffers are where the boundaries are, and they keep the
// executions fast.
inline uint32_t takeCapacity(Cursor& in, bool bLarge, uint32_t nLargeLimit) {
    return takeUpTo(in, 3, bLarge ? nLargeLimit : 4096);
}

}  // namespace fuzzinput

#endif  // FUZZ_SUPPORT_FUZZ_INPUT_H
