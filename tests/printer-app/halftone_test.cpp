// Grey to one bit per dot: the threshold prints exactly the dark pixels,
// the error diffusion keeps an area's mean grey, and both stay within their
// rows whatever the grey.
#include "halftone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

bool dotAt(const std::vector<uint8_t>& bits, uint32_t x) {
    return ((bits[x / 8] >> (7 - x % 8)) & 1) != 0;
}

// Converts a page of `height` rows of `width` values of `grey` and counts
// the printed dots.
uint64_t dotsOfUniformPage(toneMethod method, uint8_t grey, uint32_t width, uint32_t height) {
    toneConverter converter;
    EXPECT_TRUE(startTone(&converter, method, width));
    const std::vector<uint8_t> row(width, grey);
    std::vector<uint8_t> bits(toneRowBytes(width));
    uint64_t dots = 0;
    for (uint32_t y = 0; y < height; y++) {
        toneRow(&converter, row.data(), bits.data());
        for (uint32_t x = 0; x < width; x++) {
            dots += dotAt(bits, x) ? 1 : 0;
        }
    }
    return dots;
}

TEST(HalftoneThreshold, PrintsExactlyTheDarkerHalfAndClearsThePadBits) {
    // Grey 127 and darker prints, 128 and lighter does not; 13 dots leave
    // three pad bits in the second byte, which must stay 0 even under a
    // buffer that held ones.
    const std::vector<uint8_t> grey{0, 1, 127, 128, 129, 255, 64, 200, 127, 128, 0, 0, 0};
    std::vector<uint8_t> bits(2, 0xFF);
    thresholdRow(grey.data(), static_cast<uint32_t>(grey.size()), bits.data());
    EXPECT_EQ(bits[0], 0b11100010);
    EXPECT_EQ(bits[1], 0b10111000);
}

TEST(HalftoneThreshold, ConverterWithoutDiffusionIsTheThreshold) {
    std::mt19937 random(7);
    const uint32_t width = 203;
    std::vector<uint8_t> grey(width);
    for (auto& g : grey) {
        g = static_cast<uint8_t>(random() & 0xFF);
    }
    toneConverter converter;
    ASSERT_TRUE(startTone(&converter, toneMethod::threshold, width));
    std::vector<uint8_t> viaConverter(toneRowBytes(width));
    std::vector<uint8_t> direct(toneRowBytes(width));
    for (int y = 0; y < 3; y++) {
        toneRow(&converter, grey.data(), viaConverter.data());
        thresholdRow(grey.data(), width, direct.data());
        EXPECT_EQ(viaConverter, direct);
    }
}

TEST(HalftoneDiffusion, KeepsTheMeanGreyOfUniformAreas) {
    const uint32_t width = 200;
    const uint32_t height = 200;
    for (const int grey : {0, 1, 16, 64, 100, 127, 128, 160, 192, 230, 254, 255}) {
        const uint64_t dots =
            dotsOfUniformPage(toneMethod::diffusion, static_cast<uint8_t>(grey), width, height);
        const double inked = static_cast<double>(dots) / (width * height);
        const double wanted = 1.0 - grey / 255.0;
        EXPECT_NEAR(inked, wanted, 0.005) << "grey " << grey;
    }
    // The ends print as they are, without a stray dot.
    EXPECT_EQ(dotsOfUniformPage(toneMethod::diffusion, 0, width, height), uint64_t{width} * height);
    EXPECT_EQ(dotsOfUniformPage(toneMethod::diffusion, 255, width, height), 0U);
}

TEST(HalftoneDiffusion, MeanGreyOfAGradientFollowsEachColumnBand) {
    // A left-to-right ramp: every band of 32 columns keeps its own mean, so
    // diffusion does not smear density across the page.
    const uint32_t width = 256;
    const uint32_t height = 256;
    std::vector<uint8_t> row(width);
    for (uint32_t x = 0; x < width; x++) {
        row[x] = static_cast<uint8_t>(x);
    }
    toneConverter converter;
    ASSERT_TRUE(startTone(&converter, toneMethod::diffusion, width));
    std::vector<uint8_t> bits(toneRowBytes(width));
    std::vector<uint64_t> bandDots(width / 32, 0);
    for (uint32_t y = 0; y < height; y++) {
        toneRow(&converter, row.data(), bits.data());
        for (uint32_t x = 0; x < width; x++) {
            bandDots[x / 32] += dotAt(bits, x) ? 1 : 0;
        }
    }
    for (uint32_t band = 0; band < bandDots.size(); band++) {
        const double meanGrey = band * 32 + 15.5;
        const double wanted = 1.0 - meanGrey / 255.0;
        const double inked = static_cast<double>(bandDots[band]) / (32.0 * height);
        EXPECT_NEAR(inked, wanted, 0.02) << "band " << band;
    }
}

TEST(HalftoneDiffusion, StaysBoundedOnHostileGreyAndWritesOnlyItsRow) {
    // Alternating extremes and noise: the carried error stays within a few
    // grey levels' worth, and nothing past the row's bytes is touched.
    std::mt19937 random(11);
    const uint32_t width = 1001;
    toneConverter converter;
    ASSERT_TRUE(startTone(&converter, toneMethod::diffusion, width));
    std::vector<uint8_t> grey(width);
    std::vector<uint8_t> bits(toneRowBytes(width) + 4, 0xA5);
    for (int y = 0; y < 500; y++) {
        for (uint32_t x = 0; x < width; x++) {
            grey[x] = y % 3 == 0 ? static_cast<uint8_t>((x & 1) != 0 ? 255 : 0)
                                 : static_cast<uint8_t>(random() & 0xFF);
        }
        toneRow(&converter, grey.data(), bits.data());
        for (const int32_t e : converter.errorThisRow) {
            ASSERT_LE(e < 0 ? -e : e, 2 * 255 * 16);
        }
        for (std::size_t i = toneRowBytes(width); i < bits.size(); i++) {
            ASSERT_EQ(bits[i], 0xA5);
        }
        ASSERT_EQ(bits[toneRowBytes(width) - 1] & 0x7F, 0) << "pad bits of row " << y;
    }
}

TEST(HalftoneDiffusion, RefusesPagesWiderThanAPrinterTakes) {
    toneConverter converter;
    EXPECT_TRUE(startTone(&converter, toneMethod::diffusion, 32000));
    EXPECT_FALSE(startTone(&converter, toneMethod::diffusion, 32001));
    EXPECT_FALSE(startTone(&converter, toneMethod::threshold, 32001));
}

}  // namespace
