// Encoder: exact output for the row encodings, run letters, fills and row
// repeats from every implementation, and the answers to bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "GRFDataCompress.h"
#include "grf_test_util.h"

namespace {

using grftest::Bytes;
using grftest::concat;
using grftest::hexBytes;

// Ends an encoded row, except that a row equal to the one before is a single colon with no line
// break after it.
const std::string kCrLf = "\r\n";

Bytes repeated(uint8_t bt, size_t n) {
    return Bytes(n, bt);
}

struct EncodeCase {
    const char* name;
    Bytes bitmap;
    uint32_t nBytesPerRow;
    std::string expected;
};

TEST(GRFDataCompress, EncodesRowsExactly) {
    // Runs are counted in digits, across byte boundaries: 12 00 05 00 00 is 1, 2, three zeros as
    // "I0", 5, then the fill. A fill may start at a half byte, so 80 00 00 00 becomes "8,". 00 00
    // in a 2-byte row stays the run "J0", as only one zero byte follows byte 0, yet a 1-byte zero
    // row is a fill. FF is "!" in a 1-byte row but part of the run "NF" in a 4-byte one. 819 fives
    // are 400 + 400 + 19, "zzY5". A run of one has no letter.
    const EncodeCase cases[] = {
        {"zero row is a fill", hexBytes("00 00 00 00"), 4, "," + kCrLf},
        {"32 zero rows: fill then 31 colons", repeated(0, 4 * 32), 4,
         "," + kCrLf + std::string(31, ':')},
        {"fill needs two zero bytes after byte 0", hexBytes("00 00"), 2, "J0" + kCrLf},
        {"3-byte zero row", hexBytes("00 00 00"), 3, "," + kCrLf},
        {"no ones fill in wide rows", hexBytes("FF FF FF FF"), 4, "NF" + kCrLf},
        {"fill covers zero low nibble", hexBytes("80 00 00 00"), 4, "8," + kCrLf},
        {"non-zero low nibble before fill", hexBytes("01 00 00 00"), 4, "01," + kCrLf},
        {"no zero tail", hexBytes("00 00 00 01"), 4, "M01" + kCrLf},
        {"no zero tail, zero last nibble", hexBytes("00 00 00 10"), 4, "L010" + kCrLf},
        {"first boundary of the tail is used", hexBytes("12 00 05 00 00"), 5, "12I05," + kCrLf},
        {"alternating nibbles take the bound", hexBytes("12 12 12 12"), 4, "12121212" + kCrLf},
        {"repeated rows, last row a repeat", hexBytes("12 34 12 34 12 34"), 2,
         "1234" + kCrLf + "::"},
        {"row after a repeat follows the colon", hexBytes("12 34 12 34 56 78"), 2,
         "1234" + kCrLf + ":5678" + kCrLf},
        {"run of 20", repeated(0x55, 10), 10, "g5" + kCrLf},
        {"run of 22", repeated(0x55, 11), 11, "gH5" + kCrLf},
        {"run of 400", repeated(0x55, 200), 200, "z5" + kCrLf},
        {"run of 402", repeated(0x55, 201), 201, "zH5" + kCrLf},
        {"run of 800", repeated(0x55, 400), 400, "zz5" + kCrLf},
        {"run of 819 then a digit", concat({repeated(0x55, 409), hexBytes("5A")}), 410,
         "zzY5A" + kCrLf},
        {"run of 600 F", repeated(0xFF, 300), 300, "zpF" + kCrLf},
        {"1-byte row 00", hexBytes("00"), 1, "," + kCrLf},
        {"1-byte row FF", hexBytes("FF"), 1, "!" + kCrLf},
        {"1-byte row 11", hexBytes("11"), 1, "H1" + kCrLf},
        {"1-byte row 22", hexBytes("22"), 1, "H2" + kCrLf},
        {"1-byte row 12", hexBytes("12"), 1, "12" + kCrLf},
        {"1-byte rows 11 22 22 00", hexBytes("11 22 22 00"), 1,
         "H1" + kCrLf + "H2" + kCrLf + ":," + kCrLf},
        {"zero row after a different row", hexBytes("12 34 56 00 00 00"), 3,
         "123456" + kCrLf + "," + kCrLf},
        {"zero run before the tail is absorbed", hexBytes("10 00 00 00 00"), 5, "1," + kCrLf},
        {"pending zero nibble before the fill is dropped", hexBytes("00 10 00 00"), 4,
         "H01," + kCrLf},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // GRFDataCompress() itself, then every implementation by name.
        std::vector<std::optional<GRFEncoder>> encoders{std::nullopt};
        // An implementation that is not available is left out here; naming it would only give
        // kGRFEncoderUnavailable.
        for (GRFEncoder encoder : grftest::kEncoders) {
            if (GRFEncoderAvailable(encoder)) {
                encoders.emplace_back(encoder);
            }
        }
        for (const std::optional<GRFEncoder>& encoder : encoders) {
            SCOPED_TRACE(encoder ? grftest::encoderName(*encoder) : "GRFDataCompress");
            const grftest::Encoded e = grftest::encode(c.bitmap, c.nBytesPerRow, encoder);
            EXPECT_EQ(e.result, kGRFOk);
            EXPECT_EQ(e.text, c.expected);
            EXPECT_EQ(e.nLen, c.expected.size());
            // The right text does not rule out a stray write elsewhere, so that is checked apart
            // from it.
            EXPECT_TRUE(e.bStayedInside);
            EXPECT_TRUE(e.bSrcUnchanged);
        }
    }
}

TEST(GRFDataCompress, IgnoresBytesAfterTheLastWholeRow) {
    // 3 bytes hold one whole 2-byte row; the 56 is dropped, leaving four digits and the line
    // break, 6 characters.
    const grftest::Encoded e = grftest::encode(hexBytes("12 34 56"), 2);
    EXPECT_EQ(e.result, kGRFOk);
    EXPECT_EQ(e.text, "1234" + kCrLf);
    EXPECT_EQ(e.nLen, 6u);

    // A bitmap shorter than one row is a success with length 0, whereas a size of 0 is
    // kGRFBadInput.
    const grftest::Encoded none = grftest::encode(hexBytes("12"), 2);
    EXPECT_EQ(none.result, kGRFOk);
    EXPECT_EQ(none.nLen, 0u);
    EXPECT_TRUE(none.bStayedInside);
}

TEST(GRFDataCompress, RejectsNullAndZeroArgumentsWithoutWriting) {
    const uint8_t abSrc[4] = {0x12, 0x34, 0x56, 0x78};
    uint8_t abDest[16];
    std::fill(std::begin(abDest), std::end(abDest), grftest::kGuard);
    // An arbitrary start value, which shows at the end that no refused call stored a length.
    uint32_t nLen = 77;
    EXPECT_EQ(GRFDataCompress(nullptr, 4, 2, abDest, &nLen), kGRFBadInput);
    EXPECT_EQ(GRFDataCompress(abSrc, 4, 2, nullptr, &nLen), kGRFBadInput);
    EXPECT_EQ(GRFDataCompress(abSrc, 4, 2, abDest, nullptr), kGRFBadInput);
    EXPECT_EQ(GRFDataCompress(abSrc, 0, 2, abDest, &nLen), kGRFBadInput);
    EXPECT_EQ(GRFDataCompress(abSrc, 4, 0, abDest, &nLen), kGRFBadInput);
    // Output that could pass the 32-bit character count is refused before any
    // byte is read: one row of 2^31 bytes, or 2^30 one-byte rows.
    EXPECT_EQ(GRFDataCompress(abSrc, 0x80000000u, 0x80000000u, abDest, &nLen), kGRFBadInput);
    // Each 1-byte row may take 2 digits and a line break, so the bound is 2^30 * 4 = 2^32, one
    // more than a uint32_t can hold. The array has only 4 bytes, so reading up to the declared
    // size would run past it.
    EXPECT_EQ(GRFDataCompress(abSrc, 0x40000000u, 1, abDest, &nLen), kGRFBadInput);
    EXPECT_EQ(nLen, 77u);
    for (uint8_t bt : abDest) {
        EXPECT_EQ(bt, grftest::kGuard);
    }
}

// The same refusals from every implementation named, and a refusal of one
// that is not there before anything else is looked at.
TEST(GRFDataCompressWith, RejectsBadArgumentsAndUnavailableEncodersWithoutWriting) {
    const uint8_t abSrc[4] = {0x12, 0x34, 0x56, 0x78};
    uint8_t abDest[16];
    std::fill(std::begin(abDest), std::end(abDest), grftest::kGuard);
    uint32_t nLen = 77;
    for (GRFEncoder encoder : grftest::kEncoders) {
        SCOPED_TRACE(grftest::encoderName(encoder));
        if (!GRFEncoderAvailable(encoder)) {
            // The other arguments are good here, so the encoder is the sole cause of the refusal.
            EXPECT_EQ(GRFDataCompressWith(encoder, abSrc, 4, 2, abDest, &nLen),
                      kGRFEncoderUnavailable);
            continue;
        }
        EXPECT_EQ(GRFDataCompressWith(encoder, nullptr, 4, 2, abDest, &nLen), kGRFBadInput);
        EXPECT_EQ(GRFDataCompressWith(encoder, abSrc, 4, 2, nullptr, &nLen), kGRFBadInput);
        EXPECT_EQ(GRFDataCompressWith(encoder, abSrc, 4, 2, abDest, nullptr), kGRFBadInput);
        EXPECT_EQ(GRFDataCompressWith(encoder, abSrc, 0, 2, abDest, &nLen), kGRFBadInput);
        EXPECT_EQ(GRFDataCompressWith(encoder, abSrc, 4, 0, abDest, &nLen), kGRFBadInput);
        EXPECT_EQ(GRFDataCompressWith(encoder, abSrc, 0x40000000u, 1, abDest, &nLen), kGRFBadInput);
    }
    // A value outside the list stands for an encoder this build lacks.
    const auto unknown = static_cast<GRFEncoder>(200);
    EXPECT_FALSE(GRFEncoderAvailable(unknown));
    // The null source and zero sizes are bad arguments too, and the answer is still about the
    // encoder: availability is checked before them.
    EXPECT_EQ(GRFDataCompressWith(unknown, nullptr, 0, 0, abDest, &nLen), kGRFEncoderUnavailable);
    EXPECT_EQ(nLen, 77u);
    for (uint8_t bt : abDest) {
        EXPECT_EQ(bt, grftest::kGuard);
    }
}

// The portable encoder is always there, SSE2 on every x86-64 build, and
// GRFDataCompress() runs the widest one available.
TEST(GRFEncoderChosen, IsTheWidestAvailable) {
    EXPECT_TRUE(GRFEncoderAvailable(GRFEncoder::kPortable));
#if defined(__x86_64__)
    EXPECT_TRUE(GRFEncoderAvailable(GRFEncoder::kSse2));
#endif
    const GRFEncoder chosen = GRFEncoderChosen();
    EXPECT_TRUE(GRFEncoderAvailable(chosen));
    // The branches go from the widest encoder to the narrowest, so the first one found available
    // has to be the chosen one.
    if (GRFEncoderAvailable(GRFEncoder::kAvx2)) {
        EXPECT_EQ(chosen, GRFEncoder::kAvx2);
    } else if (GRFEncoderAvailable(GRFEncoder::kSse2)) {
        EXPECT_EQ(chosen, GRFEncoder::kSse2);
    } else {
        EXPECT_EQ(chosen, GRFEncoder::kPortable);
    }
}

TEST(GRFCompressBound, IsRowsTimesTwiceTheWidthPlusTwo) {
    // Two rows of at most 2 * 4 digits and a 2-character line break each: 2 * 10 = 20.
    EXPECT_EQ(GRFCompressBound(8, 4), 20u);
    EXPECT_EQ(GRFCompressBound(11, 4), 20u);  // partial row not counted
    EXPECT_EQ(GRFCompressBound(3, 4), 0u);
    // A zero width gives 0 rather than a division by zero.
    EXPECT_EQ(GRFCompressBound(8, 0), 0u);
    // 4x6 in label at 203 dpi: 104 bytes x 1248 rows
    EXPECT_EQ(GRFCompressBound(104 * 1248, 104), 1248u * 210u);
    // Does not wrap at 32 bits.
    EXPECT_EQ(GRFCompressBound(0xFFFFFFFFu, 1), 0xFFFFFFFFull * 4);
}

TEST(GRFWriteData, WritesLettersInFixedOrderThenTheDigit) {
    struct RunCase {
        uint32_t nRepeat;
        std::string letters;
    };
    // The count is split into one z for each 400, then one letter from g to y for the 20s, then
    // one from G to Y for the rest: 1234 = 3 * 400 + 20 + 14 is "zzzgT". A part that is 0 writes
    // no letter, as in 420, "zg". A count of 1 does write G, so a caller that wants the bare digit
    // has to pass 0.
    const RunCase cases[] = {
        {0, ""},     {1, "G"},    {2, "H"},     {19, "Y"},   {20, "g"},
        {21, "gG"},  {39, "gY"},  {40, "h"},    {399, "yY"}, {400, "z"},
        {401, "zG"}, {420, "zg"}, {799, "zyY"}, {800, "zz"}, {1234, "zzzgT"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.nRepeat);
        std::string buf(32, '.');
        // Starting at 3 shows that writing begins at the given position, leaves the bytes before
        // it alone and moves the position on past the digit.
        uint32_t nPos = 3;
        EXPECT_EQ(GRFWriteData('7', c.nRepeat, reinterpret_cast<uint8_t*>(buf.data()), &nPos),
                  kGRFOk);
        const std::string expected = c.letters + "7";
        EXPECT_EQ(nPos, 3 + expected.size());
        // The dots after the digit show that nothing is written there, not even a terminating
        // zero.
        EXPECT_EQ(buf, "..." + expected + std::string(32 - 3 - expected.size(), '.'));
    }
}

TEST(GRFWriteData, RejectsNullPointers) {
    uint8_t abDest[4] = {0, 0, 0, 0};
    uint32_t nPos = 0;
    EXPECT_EQ(GRFWriteData('1', 5, nullptr, &nPos), kGRFBadInput);
    EXPECT_EQ(GRFWriteData('1', 5, abDest, nullptr), kGRFBadInput);
    // The call without a buffer must not have moved the position, nor the one without a position
    // have stored a character.
    EXPECT_EQ(nPos, 0u);
    EXPECT_EQ(abDest[0], 0);
}

}  // namespace
