/*
 * Fills byte vectors with patterns that exercise a run-length encoder of bitmaps. The random
 * shapes all draw from the one generator in the object, so a buffer depends on the seed and also
 * on the calls made before it; adding or reordering calls changes later data. The static shapes
 * draw nothing and depend on their arguments alone.
 */
#include "bitmap_generator.h"

namespace testsupport {

namespace {

// ORs the value in, so the target nibble must still be zero; callers start from a zero-filled
// vector and visit each nibble once. An even index is the high half: nibble 5 is the low half of
// byte 2.
void setNibble(bitmapGenerator::bytes& out, std::size_t nibble, uint8_t v) {
    out[nibble / 2] |= static_cast<uint8_t>(nibble % 2 == 0 ? v << 4 : v);
}

}  // namespace

bitmapGenerator::bytes bitmapGenerator::random(std::size_t length) {
    bytes out(length);
    for (uint8_t& b : out) {
        b = byte();
    }
    return out;
}

bitmapGenerator::bytes bitmapGenerator::mostly(uint8_t common, uint32_t odds, std::size_t length) {
    bytes out(length);
    for (uint8_t& b : out) {
        // odds must not be 0, as below() takes a remainder by it. The random byte can happen to
        // equal common.
        b = below(odds) == 0 ? byte() : common;
    }
    return out;
}

bitmapGenerator::bytes bitmapGenerator::nibbleRuns(std::size_t length, const runShape& shape) {
    bytes out(length, 0);
    std::size_t nibble = 0;
    while (nibble < 2 * length) {
        const uint32_t pick = below(shape.valueKinds);
        // With valueKinds 2 only 0 and F occur; with 5, three runs in five take any of the sixteen
        // values, 0 and F included.
        const uint8_t v = pick == 0 ? 0x0 : pick == 1 ? 0xF : static_cast<uint8_t>(below(16));
        const uint32_t run = below(shape.longOdds) == 0 ? shape.longFrom + below(shape.longSpan)
                                                        : 1 + below(shape.shortMost);
        for (uint32_t i = 0; i < run && nibble < 2 * length; ++i, ++nibble) {
            setNibble(out, nibble, v);
        }
    }
    return out;
}

bitmapGenerator::bytes bitmapGenerator::runsOfEveryLength(std::size_t length, uint32_t longest) {
    bytes out(length, 0);
    std::size_t nibble = 0;
    uint32_t run = 1;
    uint8_t v = 0;
    while (nibble < 2 * length) {
        for (uint32_t i = 0; i < run && nibble < 2 * length; ++i, ++nibble) {
            setNibble(out, nibble, v);
        }
        // Adding 7 modulo 16 gives 0, 7, 14, 5 and so on through all sixteen values, and
        // neighbours differ, so two runs never merge into a longer one.
        v = static_cast<uint8_t>((v + 7) % 16);
        // Wraps after longest: with 3 the lengths go 1, 2, 3, 1. A longest of 0 would divide by
        // zero.
        run = run % longest + 1;
    }
    return out;
}

bitmapGenerator::bytes bitmapGenerator::zeroTails(uint32_t n) {
    bytes out;
    for (uint32_t t = 0; t <= n; ++t) {
        // A row of 400 bytes keeps tails 0 to 16 and 384 to 400, which is 34 rows instead of 401.
        if (n > 300 && t > 16 && t < n - 16) {
            continue;
        }
        for (uint32_t i = 0; i < n - t; ++i) {
            uint8_t b = static_cast<uint8_t>(1 + below(255));
            // For odd tails the zeros begin in the middle of a byte: 0x50 before a tail of 3 bytes
            // gives seven zero nibbles. The high nibble stays non-zero, so the byte tail keeps its
            // length.
            if (i == n - t - 1 && t % 2 == 1) {
                b = static_cast<uint8_t>((1 + below(15)) << 4);
            }
            out.push_back(b);
        }
        out.insert(out.end(), t, 0);
    }
    return out;
}

bitmapGenerator::bytes bitmapGenerator::repeatedRows(uint32_t n, uint32_t rows) {
    const bytes pool[4] = {bytes(n, 0), bytes(n, 0xFF), mostly(0, 3, n), random(n)};
    bytes out;
    uint32_t pick = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        // A third of the rows draw again, and a quarter of those draws hit the same entry, so
        // about three rows in four repeat the previous one.
        if (below(3) == 0) {
            pick = below(4);
        }
        out.insert(out.end(), pool[pick].begin(), pool[pick].end());
    }
    return out;
}

bitmapGenerator::bytes bitmapGenerator::pooledRows(uint32_t n, uint32_t rows) {
    const bytes pool[3] = {bytes(n, 0), mostly(0, 3, n), mostly(0xFF, 4, n)};
    bytes out;
    for (uint32_t r = 0; r < rows; ++r) {
        const bytes& row = pool[below(3)];
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

bitmapGenerator::bytes bitmapGenerator::alternatingWithPairs(uint32_t n, uint32_t rows) {
    bytes out;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t b = r % 2 == 0 ? 0x12 : 0x21;
            // The first two rows stay purely alternating. Later, a 0x11 between two 0x12 bytes
            // reads 1 2 1 1 1 2, a run of three.
            if (r >= 2 && below(8) == 0) {
                b = below(2) == 0 ? 0x11 : 0x22;
            }
            out.push_back(b);
        }
    }
    return out;
}

bitmapGenerator::bytes bitmapGenerator::alternating(uint32_t n, uint32_t rows) {
    bytes out;
    for (uint32_t r = 0; r < rows; ++r) {
        out.insert(out.end(), n, r % 2 == 0 ? 0x12 : 0x21);
    }
    return out;
}

}  // namespace testsupport
