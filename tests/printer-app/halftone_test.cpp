// Grey to one bit per dot: the threshold prints exactly the dark pixels,
// the error diffusion keeps an area's mean grey, and both stay within their
// rows whatever the grey.
#include "halftone.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(HalftoneThreshold, EveryImplementationWritesThePortableBits) {
    // Random rows of every width up to 100 dots and a few long ones, at
    // every threshold, grey and ink, each row written over a buffer of
    // ones: the portable threshold against the rule itself, the vector
    // ones against the portable one, and no byte past the row touched.
    std::mt19937 random(3);
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 100; w++) {
        widths.push_back(w);
    }
    for (const uint32_t w : {255U, 256U, 257U, 812U, 1001U}) {
        widths.push_back(w);
    }
    const std::vector<thresholdCode> codes{thresholdCode::sse2, thresholdCode::avx2};
    for (const uint32_t width : widths) {
        std::vector<uint8_t> values(width);
        for (auto& v : values) {
            v = static_cast<uint8_t>(random() & 0xFF);
        }
        for (const toneValues kind : {toneValues::grey, toneValues::ink}) {
            for (int t = 0; t < 256; t += width > 100 ? 1 : 17) {
                const auto threshold = static_cast<uint8_t>(t);
                std::vector<uint8_t> portable(toneRowBytes(width) + 1, 0xFF);
                thresholdRowWith(thresholdCode::portable, values.data(), kind, width, threshold,
                                 portable.data());
                for (uint32_t x = 0; x < toneRowBytes(width) * 8; x++) {
                    const int grey = kind == toneValues::ink ? 255 - values[std::min(x, width - 1)]
                                                             : values[std::min(x, width - 1)];
                    const bool bDot = x < width && grey < t;
                    ASSERT_EQ(dotAt(portable, x), bDot) << width << " dots, dot " << x << ", threshold " << t;
                }
                ASSERT_EQ(portable.back(), 0xFF);
                for (const thresholdCode code : codes) {
                    if (!thresholdAvailable(code)) {
                        continue;
                    }
                    std::vector<uint8_t> bits(toneRowBytes(width) + 1, 0xFF);
                    thresholdRowWith(code, values.data(), kind, width, threshold, bits.data());
                    ASSERT_EQ(bits, portable) << "code " << static_cast<int>(code) << ", " << width
                                              << " dots, threshold " << t;
                }
            }
        }
    }
    // x86-64 always has SSE2; the chosen one is one that runs.
#if defined(__x86_64__)
    EXPECT_TRUE(thresholdAvailable(thresholdCode::sse2));
#endif
    EXPECT_TRUE(thresholdAvailable(thresholdChosen()));
}

TEST(HalftoneThreshold, InkRowsPrintTheirDarkerHalf) {
    // Device black: 128 and more prints.
    const std::vector<uint8_t> ink{255, 128, 127, 0, 200, 1, 129, 0, 130};
    toneConverter converter;
    ASSERT_TRUE(startTone(&converter, toneMethod::threshold, static_cast<uint32_t>(ink.size())));
    std::vector<uint8_t> bits(2, 0xFF);
    toneInkRow(&converter, ink.data(), bits.data());
    EXPECT_EQ(bits[0], 0b11001010);
    EXPECT_EQ(bits[1], 0b10000000);
}

// Serpentine error diffusion written plainly from its rule, over the whole
// page at once: errors in sixteenths of a grey level, a dot where the grey
// and the error carried to it are below the middle, the error shared 7
// ahead, 3 behind below, 5 below and the rest ahead below (each share
// rounded toward zero, the last taking what is left), shares that fall off
// the page dropped, and every other row from right to left.
std::vector<std::vector<bool>> diffusedByTheRule(const std::vector<std::vector<uint8_t>>& grey) {
    const auto height = static_cast<int>(grey.size());
    const auto width = static_cast<int>(grey[0].size());
    std::vector<std::vector<int>> error(grey.size() + 1, std::vector<int>(grey[0].size(), 0));
    std::vector<std::vector<bool>> dots(grey.size(), std::vector<bool>(grey[0].size(), false));
    auto share = [&](int y, int x, int amount) {
        if (x >= 0 && x < width) {
            error[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] += amount;
        }
    };
    for (int y = 0; y < height; y++) {
        const int ahead = y % 2 == 0 ? 1 : -1;
        for (int i = 0; i < width; i++) {
            const int x = y % 2 == 0 ? i : width - 1 - i;
            const auto ux = static_cast<std::size_t>(x);
            const auto uy = static_cast<std::size_t>(y);
            const int wanted = grey[uy][ux] * 16 + error[uy][ux];
            dots[uy][ux] = wanted < 128 * 16;
            const int e = wanted - (dots[uy][ux] ? 0 : 255 * 16);
            share(y, x + ahead, e * 7 / 16);
            share(y + 1, x - ahead, e * 3 / 16);
            share(y + 1, x, e * 5 / 16);
            share(y + 1, x + ahead, e - e * 7 / 16 - e * 3 / 16 - e * 5 / 16);
        }
    }
    return dots;
}

std::vector<std::vector<bool>> diffused(const std::vector<std::vector<uint8_t>>& grey) {
    const auto width = static_cast<uint32_t>(grey[0].size());
    toneConverter converter;
    EXPECT_TRUE(startTone(&converter, toneMethod::diffusion, width));
    std::vector<std::vector<bool>> dots;
    std::vector<uint8_t> bits(toneRowBytes(width));
    for (const std::vector<uint8_t>& row : grey) {
        toneRow(&converter, row.data(), bits.data());
        dots.emplace_back();
        for (uint32_t x = 0; x < width; x++) {
            dots.back().push_back(dotAt(bits, x));
        }
    }
    return dots;
}

TEST(HalftoneDiffusion, FollowsTheSerpentineRuleExactly) {
    // Worked by hand: two dots of grey 100. The first row, left to right,
    // prints its first dot (1600 sixteenths) and not its second (1600 plus
    // 700 carried); the second row starts with 167 and -456 carried and,
    // right to left, prints its second dot (1144) and not its first (1600
    // + 167 + 500). Left to right it would print both.
    EXPECT_EQ(diffused({{100, 100}, {100, 100}}),
              (std::vector<std::vector<bool>>{{true, false}, {false, true}}));
    // Random pages of odd widths against the rule written out.
    std::mt19937 random(9);
    for (const uint32_t width : {1U, 3U, 17U, 203U}) {
        std::vector<std::vector<uint8_t>> grey(40, std::vector<uint8_t>(width));
        for (auto& row : grey) {
            for (auto& g : row) {
                g = static_cast<uint8_t>(random() & 0xFF);
            }
        }
        EXPECT_EQ(diffused(grey), diffusedByTheRule(grey)) << width << " dots wide";
    }
}

TEST(HalftoneDiffusion, InkRowsDiffuseAsTheirGrey) {
    std::mt19937 random(4);
    const uint32_t width = 97;
    toneConverter greyConverter;
    toneConverter inkConverter;
    ASSERT_TRUE(startTone(&greyConverter, toneMethod::diffusion, width));
    ASSERT_TRUE(startTone(&inkConverter, toneMethod::diffusion, width));
    std::vector<uint8_t> grey(width);
    std::vector<uint8_t> ink(width);
    std::vector<uint8_t> fromGrey(toneRowBytes(width));
    std::vector<uint8_t> fromInk(toneRowBytes(width));
    for (int y = 0; y < 20; y++) {
        for (uint32_t x = 0; x < width; x++) {
            grey[x] = static_cast<uint8_t>(random() & 0xFF);
            ink[x] = static_cast<uint8_t>(255 - grey[x]);
        }
        toneRow(&greyConverter, grey.data(), fromGrey.data());
        toneInkRow(&inkConverter, ink.data(), fromInk.data());
        ASSERT_EQ(fromInk, fromGrey) << "row " << y;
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
