#include "halftone.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "label_sizes.h"

namespace {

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

void thresholdRow(const uint8_t* grey, uint32_t width, uint8_t* bits) {
    std::memset(bits, 0, toneRowBytes(width));
    for (uint32_t x = 0; x < width; x++) {
        if (grey[x] < kThresholdGrey) {
            setDot(bits, x);
        }
    }
}

bool startTone(toneConverter* converter, toneMethod method, uint32_t width) {
    if (width > zplmedia::kMaxLabelDots) {
        return false;
    }
    converter->method = method;
    converter->width = width;
    converter->bLeftToRight = true;
    converter->errorThisRow.clear();
    converter->errorNextRow.clear();
    if (method != toneMethod::diffusion) {
        return true;
    }
    try {
        converter->errorThisRow.assign(static_cast<std::size_t>(converter->width) + 2, 0);
        converter->errorNextRow.assign(static_cast<std::size_t>(converter->width) + 2, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void toneRow(toneConverter* converter, const uint8_t* grey, uint8_t* bits) {
    if (converter->method != toneMethod::diffusion || converter->errorThisRow.empty()) {
        thresholdRow(grey, converter->width, bits);
        return;
    }
    std::memset(bits, 0, toneRowBytes(converter->width));
    diffuseRow(converter, grey, bits);
}
