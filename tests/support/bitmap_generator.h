// Bitmaps for the codec tests, drawn from a fixed seed so that a failure
// reproduces: random and mostly-one-value bytes, runs of equal nibbles,
// zero tails of every length, rows drawn from a small pool, alternating
// nibbles.
#ifndef TESTS_SUPPORT_BITMAP_GENERATOR_H
#define TESTS_SUPPORT_BITMAP_GENERATOR_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

class bitmapGenerator {
   public:
    using bytes = std::vector<uint8_t>;

    // The shape of nibbleRuns(): one in `longOdds` runs is a long one of
    // `longFrom` to `longFrom + longSpan - 1` nibbles, the others 1 to
    // `shortMost`; a run's value is 0, F, or (with one of `valueKinds`
    // kinds past those two) any.
    struct runShape {
        uint32_t valueKinds;
        uint32_t longOdds;
        uint32_t longFrom;
        uint32_t longSpan;
        uint32_t shortMost;
    };

    explicit bitmapGenerator(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    uint8_t byte() { return static_cast<uint8_t>(rng_()); }

    bytes random(std::size_t length);
    // Each byte `common`, except with probability 1 / odds a random one.
    bytes mostly(uint8_t common, uint32_t odds, std::size_t length);
    // Runs of equal nibbles of the given shape.
    bytes nibbleRuns(std::size_t length, const runShape& shape);
    // Runs of equal nibbles whose lengths sweep 1 to `longest` (so every
    // length up to it occurs, at every nibble offset as the row width
    // changes), with the value changing after every run.
    static bytes runsOfEveryLength(std::size_t length, uint32_t longest);
    // One row of `n` bytes per zero-tail length 0..n (for rows wider than
    // 300 bytes, the shortest and the longest few); the bytes before the
    // tail are random non-zero, the last of them with a zero low nibble in
    // every other row.
    bytes zeroTails(uint32_t n);
    // Rows from a pool of four (zero, 0xFF, mostly zero, random), often the
    // same one several times running.
    bytes repeatedRows(uint32_t n, uint32_t rows);
    // Rows drawn from a pool of three (zero, mostly zero, mostly 0xFF): many
    // row repeats.
    bytes pooledRows(uint32_t n, uint32_t rows);
    // Nibbles that alternate (12 12 ... / 21 21 ...), with pairs and triples
    // of equal nibbles dropped in here and there.
    bytes alternatingWithPairs(uint32_t n, uint32_t rows);
    // No two neighbouring nibbles equal and no row equal to the one before:
    // every row takes exactly 2n + 2 characters.
    static bytes alternating(uint32_t n, uint32_t rows);

   private:
    std::mt19937 rng_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_BITMAP_GENERATOR_H
