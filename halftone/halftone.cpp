#include "halftone.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "label_sizes.h"

// The vector thresholds: SSE2 wherever the compiler targets it (every
// x86-64 build), AVX2 on x86 with GCC or Clang, built with the target
// attribute and run only where the processor has it.
#if defined(__SSE2__)
#include <emmintrin.h>
#define TONE_HAVE_SSE2 1
#else
#define TONE_HAVE_SSE2 0
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define TONE_HAVE_AVX2 1
#else
#define TONE_HAVE_AVX2 0
#endif

namespace {

// The value a row's byte is xor-ed with so that a signed comparison with
// the threshold (itself xor-ed with 0x80) tells grey below it: 0x80 for
// grey, 0x7F for ink (ink turned to grey, 255 - ink, is ink xor 0xFF).
constexpr uint8_t flipOf(toneValues kind) {
    return kind == toneValues::ink ? 0x7F : 0x80;
}

// Eight values from `values` into one byte of dots, the first value in the
// most significant bit.
inline uint8_t thresholdByte(const uint8_t* values, uint32_t count, uint8_t flip, uint8_t threshold) {
    const auto limit = static_cast<int8_t>(threshold ^ 0x80U);
    uint32_t byte = 0;
    for (uint32_t k = 0; k < count; k++) {
        const auto value = static_cast<int8_t>(values[k] ^ flip);
        byte |= value < limit ? 0x80U >> k : 0U;
    }
    return static_cast<uint8_t>(byte);
}

// The portable threshold, from dot `x` on; `x` is a multiple of 8.
void thresholdFrom(uint32_t x, const uint8_t* values, toneValues kind, uint32_t width,
                   uint8_t threshold, uint8_t* bits) {
    const uint8_t flip = flipOf(kind);
    for (; x < width; x += 8) {
        bits[x >> 3] = thresholdByte(values + x, std::min<uint32_t>(8, width - x), flip, threshold);
    }
}

#if TONE_HAVE_SSE2
namespace sse2 {

// A byte's bits in the opposite order: movemask gives the first value in
// the least significant bit, the printer wants it in the most significant.
constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = 0;
        for (uint32_t b = 0; b < 8; b++) {
            r |= ((i >> b) & 1U) << (7 - b);
        }
        table[i] = static_cast<uint8_t>(r);
    }
    return table;
}();

void threshold(const uint8_t* values, toneValues kind, uint32_t width, uint8_t threshold,
               uint8_t* bits) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(flipOf(kind)));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold ^ 0x80U));
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i v =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + x)), flip);
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(v, limit)));
        bits[x >> 3] = kReversed[mask & 0xFFU];
        bits[(x >> 3) + 1] = kReversed[mask >> 8];
    }
    thresholdFrom(x, values, kind, width, threshold, bits);
}

}  // namespace sse2
#endif  // TONE_HAVE_SSE2

#if TONE_HAVE_AVX2
namespace avx2 {

// Each group of eight values turned end to end before the comparison, so
// that movemask puts the first value of a group in its byte's most
// significant bit.
[[gnu::target("avx2")]] void threshold(const uint8_t* values, toneValues kind, uint32_t width,
                                       uint8_t threshold, uint8_t* bits) {
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(flipOf(kind)));
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold ^ 0x80U));
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + x));
        v = _mm256_shuffle_epi8(_mm256_xor_si256(v, flip), reverse);
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, v)));
        std::memcpy(bits + (x >> 3), &mask, sizeof(mask));  // little-endian: first group first
    }
    thresholdFrom(x, values, kind, width, threshold, bits);
}

}  // namespace avx2
#endif  // TONE_HAVE_AVX2

// The widest implementation this processor runs.
thresholdCode chosenCode() {
    for (thresholdCode code : {thresholdCode::avx2, thresholdCode::sse2}) {
        if (thresholdAvailable(code)) {
            return code;
        }
    }
    return thresholdCode::portable;
}

inline void setDot(uint8_t* bits, uint32_t x) {
    bits[x >> 3] = static_cast<uint8_t>(bits[x >> 3] | (0x80U >> (x & 7U)));
}

// One row of error diffusion. Errors are kept in sixteenths of a grey level,
// so that the weights 7, 3, 5 and 1 (over 16) split each pixel's error
// exactly: the four shares always add up to the whole error, and the mean
// grey is carried on without drift.
void diffuseRow(toneConverter* c, const uint8_t* grey, uint8_t* bits) {
    const auto width = static_cast<int64_t>(c->width);
    const int step = c->bLeftToRight ? 1 : -1;
    int32_t* here = c->errorThisRow.data() + 1;  // index -1 and width are margins
    int32_t* next = c->errorNextRow.data() + 1;
    std::fill(c->errorNextRow.begin(), c->errorNextRow.end(), 0);
    for (int64_t i = 0; i < width; i++) {
        const int64_t x = c->bLeftToRight ? i : width - 1 - i;
        const int32_t wanted = static_cast<int32_t>(grey[x]) * 16 + here[x];
        const bool bDot = wanted < static_cast<int32_t>(kThresholdGrey) * 16;
        if (bDot) {
            setDot(bits, static_cast<uint32_t>(x));
        }
        const int32_t error = wanted - (bDot ? 0 : 255 * 16);
        const int32_t ahead = error * 7 / 16;
        const int32_t behindBelow = error * 3 / 16;
        const int32_t below = error * 5 / 16;
        const int32_t aheadBelow = error - ahead - behindBelow - below;
        here[x + step] += ahead;
        next[x - step] += behindBelow;
        next[x] += below;
        next[x + step] += aheadBelow;
    }
    // The margins took shares that fall outside the page: dropped.
    c->errorThisRow.swap(c->errorNextRow);
    c->errorThisRow.front() = 0;
    c->errorThisRow.back() = 0;
    c->bLeftToRight = !c->bLeftToRight;
}

}  // namespace

bool thresholdAvailable(thresholdCode code) {
    switch (code) {
        case thresholdCode::portable:
            return true;
        case thresholdCode::sse2:
            return TONE_HAVE_SSE2 != 0;
        case thresholdCode::avx2:
#if TONE_HAVE_AVX2
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

thresholdCode thresholdChosen() {
    return chosenCode();
}

void thresholdRowWith(thresholdCode code, const uint8_t* values, toneValues kind, uint32_t width,
                      uint8_t threshold, uint8_t* bits) {
    switch (thresholdAvailable(code) ? code : thresholdCode::portable) {
        case thresholdCode::portable:
            break;
        case thresholdCode::sse2:
#if TONE_HAVE_SSE2
            sse2::threshold(values, kind, width, threshold, bits);
            return;
#else
            break;
#endif
        case thresholdCode::avx2:
#if TONE_HAVE_AVX2
            avx2::threshold(values, kind, width, threshold, bits);
            return;
#else
            break;
#endif
    }
    thresholdFrom(0, values, kind, width, threshold, bits);
}

void thresholdRow(const uint8_t* grey, uint32_t width, uint8_t* bits) {
    thresholdRowWith(chosenCode(), grey, toneValues::grey, width, kThresholdGrey, bits);
}

bool startTone(toneConverter* converter, toneMethod method, uint32_t width) {
    if (width > zplmedia::kMaxLabelDots) {
        return false;
    }
    converter->method = method;
    converter->code = chosenCode();
    converter->width = width;
    converter->bLeftToRight = true;
    converter->errorThisRow.clear();
    converter->errorNextRow.clear();
    converter->greyRow.clear();
    if (method != toneMethod::diffusion) {
        return true;
    }
    try {
        converter->errorThisRow.assign(static_cast<std::size_t>(converter->width) + 2, 0);
        converter->errorNextRow.assign(static_cast<std::size_t>(converter->width) + 2, 0);
        converter->greyRow.assign(converter->width, 0);
    } catch (const std::bad_alloc&) {
        converter->errorThisRow.clear();
        return false;
    }
    return true;
}

void toneRow(toneConverter* converter, const uint8_t* grey, uint8_t* bits) {
    if (converter->method != toneMethod::diffusion || converter->errorThisRow.empty()) {
        thresholdRowWith(converter->code, grey, toneValues::grey, converter->width, kThresholdGrey,
                         bits);
        return;
    }
    std::memset(bits, 0, toneRowBytes(converter->width));
    diffuseRow(converter, grey, bits);
}

void toneInkRow(toneConverter* converter, const uint8_t* ink, uint8_t* bits) {
    if (converter->method != toneMethod::diffusion || converter->errorThisRow.empty()) {
        thresholdRowWith(converter->code, ink, toneValues::ink, converter->width, kThresholdGrey,
                         bits);
        return;
    }
    for (uint32_t x = 0; x < converter->width; x++) {
        converter->greyRow[x] = static_cast<uint8_t>(255 - ink[x]);
    }
    std::memset(bits, 0, toneRowBytes(converter->width));
    diffuseRow(converter, converter->greyRow.data(), bits);
}
