// The tests' reference encoder against the format's worked examples, written
// out by hand: it is the yardstick for every other comparison, so it is
// checked against literals before it is trusted.
#include "grf_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Ends a row that is written out. A row that repeats the one before is a bare ":" with no break,
// so three equal rows end in "::".
const std::string kCrLf = "\r\n";

// The count is in bytes, and each byte holds two nibbles: 10 bytes of 0x55 make the "run of 20".
// The parentheses matter, as braces would select the vector's initializer-list constructor.
Bytes repeated(uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

// Takes `a` by value, so the append changes a copy. 409 bytes of 0x55 joined with 0x5A give 818 +
// 1 = 819 fives, then A.
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Passes the full byte count, so a partial last row reaches the encoder: 3 bytes at width 2 must
// yield one row.
std::string encoded(const Bytes& bitmap, uint32_t bytesPerRow) {
    return grfreference::encode(bitmap.data(), bitmap.size(), bytesPerRow);
}

// Expected strings follow from the nibbles. 12 00 05 00 00 reads 1, 2, three zeros ("I0"), 5, then
// "," for the zero tail. Width changes the answer: two zero bytes are "J0" at width 2, and "!" for
// FF appears only at width 1.
TEST(GrfReference, WorkedExamples) {
    const struct {
        const char* what;
        Bytes bitmap;
        uint32_t bytesPerRow;
        std::string expected;
    } cases[] = {
        {"zero row", {0x00, 0x00, 0x00, 0x00}, 4, "," + kCrLf},
        {"32 zero rows", repeated(0x00, 4 * 32), 4, "," + kCrLf + std::string(31, ':')},
        {"2-byte zero row: no fill", {0x00, 0x00}, 2, "J0" + kCrLf},
        {"3-byte zero row", {0x00, 0x00, 0x00}, 3, "," + kCrLf},
        {"no ones fill in wide rows", {0xFF, 0xFF, 0xFF, 0xFF}, 4, "NF" + kCrLf},
        {"fill covers a zero low nibble", {0x80, 0x00, 0x00, 0x00}, 4, "8," + kCrLf},
        {"non-zero low nibble before the fill", {0x01, 0x00, 0x00, 0x00}, 4, "01," + kCrLf},
        {"no zero tail", {0x00, 0x00, 0x00, 0x01}, 4, "M01" + kCrLf},
        {"no zero tail, zero last nibble", {0x00, 0x00, 0x00, 0x10}, 4, "L010" + kCrLf},
        {"first boundary of the tail", {0x12, 0x00, 0x05, 0x00, 0x00}, 5, "12I05," + kCrLf},
        {"the bound of a 4-byte row", {0x12, 0x12, 0x12, 0x12}, 4, "12121212" + kCrLf},
        {"last rows repeat", {0x12, 0x34, 0x12, 0x34, 0x12, 0x34}, 2, "1234" + kCrLf + "::"},
        {"a row after a repeat",
         {0x12, 0x34, 0x12, 0x34, 0x56, 0x78},
         2,
         "1234" + kCrLf + ":5678" + kCrLf},
        {"run of 20", repeated(0x55, 10), 10, "g5" + kCrLf},
        {"run of 22", repeated(0x55, 11), 11, "gH5" + kCrLf},
        {"run of 400", repeated(0x55, 200), 200, "z5" + kCrLf},
        {"run of 402", repeated(0x55, 201), 201, "zH5" + kCrLf},
        {"run of 800", repeated(0x55, 400), 400, "zz5" + kCrLf},
        {"run of 819, then A", join(repeated(0x55, 409), {0x5A}), 410, "zzY5A" + kCrLf},
        {"run of 600 F", repeated(0xFF, 300), 300, "zpF" + kCrLf},
        {"1-byte row 00", {0x00}, 1, "," + kCrLf},
        {"1-byte row FF", {0xFF}, 1, "!" + kCrLf},
        {"1-byte row 11", {0x11}, 1, "H1" + kCrLf},
        {"1-byte row 22", {0x22}, 1, "H2" + kCrLf},
        {"1-byte row 12", {0x12}, 1, "12" + kCrLf},
        {"1-byte rows 11 22 22 00",
         {0x11, 0x22, 0x22, 0x00},
         1,
         "H1" + kCrLf + "H2" + kCrLf + ":," + kCrLf},
        {"a partial last row is dropped", {0x12, 0x34, 0x56}, 2, "1234" + kCrLf},
        {"less than one row", {0x12}, 2, ""},
    };
    for (const auto& c : cases) {
        // Names the failing case, since EXPECT_EQ lets the loop go on.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encoded(c.bitmap, c.bytesPerRow), c.expected);
    }
}

// Letters add up: "z" is 400, "g" to "y" are 20 to 380, "G" to "Y" are 1 to 19. So 1234 = 3 * 400
// + 20 + 14 gives "zzzgT". Length 1 gives "G" here, although an encoded row writes a lone nibble
// as its digit alone.
TEST(GrfReference, RunLetters) {
    const struct {
        uint32_t length;
        const char* letters;
    } cases[] = {
        {2, "H"},   {19, "Y"},   {20, "g"},   {21, "gG"},   {39, "gY"},  {40, "h"}, {399, "yY"},
        {400, "z"}, {401, "zG"}, {420, "zg"}, {799, "zyY"}, {800, "zz"}, {1, "G"},  {1234, "zzzgT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grfreference::runLetters(c.length), c.letters) << c.length;
    }
}

}  // namespace
