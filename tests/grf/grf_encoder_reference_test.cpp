// The production encoder (each implementation this processor runs) against
// the tests' reference encoder, character for character, on structured and
// random bitmaps of every row width from 1 to 80 bytes and a few wide rows
// for the long repeat letters. The reference is
// a separate, plain walk over the format's rules (and is itself checked
// against the worked examples), so an encoder that still decodes but writes
// the wrong symbols fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "GRFDataCompress.h"
#include "grf_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The production encoding, in a buffer of the format's size bound plus a
// guard area that must stay untouched.
std::string production(GRFEncoder encoder, const Bytes& bitmap, uint32_t bytesPerRow) {
    const std::size_t rows = bitmap.size() / bytesPerRow;
    const std::size_t bound = rows * (2 * static_cast<std::size_t>(bytesPerRow) + 2);
    constexpr std::size_t kGuard = 64;
    std::vector<uint8_t> out(bound + kGuard, 0xA5);
    uint32_t length = 0;
    const int32_t result =
        GRFDataCompressWith(encoder, bitmap.data(), static_cast<uint32_t>(bitmap.size()),
                            bytesPerRow, out.data(), &length);
    EXPECT_EQ(result, kGRFOk);
    EXPECT_LE(length, bound);
    for (std::size_t i = bound; i < out.size(); i++) {
        EXPECT_EQ(out[i], 0xA5) << "write past the size bound at " << i;
    }
    return std::string(reinterpret_cast<const char*>(out.data()), length <= bound ? length : 0);
}

// The first row whose encoding differs, for a readable failure.
std::string firstDifference(const std::string& got, const std::string& want) {
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        at++;
    }
    const std::size_t from = at < 20 ? 0 : at - 20;
    return "first difference at character " + std::to_string(at) + ": got \"" +
           got.substr(from, 40) + "\", want \"" + want.substr(from, 40) + "\"";
}

// Every implementation this processor runs.
std::vector<GRFEncoder> availableEncoders() {
    std::vector<GRFEncoder> encoders;
    for (GRFEncoder encoder : {GRFEncoder::kPortable, GRFEncoder::kSse2, GRFEncoder::kAvx2}) {
        if (GRFEncoderAvailable(encoder)) {
            encoders.push_back(encoder);
        }
    }
    return encoders;
}

void expectSameEncoding(const Bytes& bitmap, uint32_t bytesPerRow, const std::string& what) {
    const std::string want = grfreference::encode(bitmap.data(), bitmap.size(), bytesPerRow);
    for (GRFEncoder encoder : availableEncoders()) {
        const std::string got = production(encoder, bitmap, bytesPerRow);
        EXPECT_TRUE(got == want) << what << ", encoder " << static_cast<int>(encoder) << ", "
                                 << bytesPerRow << " bytes per row, " << bitmap.size()
                                 << " bytes: " << firstDifference(got, want);
    }
}

// Rows that walk the format's corners: empty and full rows, zero tails that
// start at every byte, single set nibbles, equal-nibble bytes, runs that
// stop one short of or one past a byte, and repeats of the row before.
std::vector<Bytes> structuredRows(uint32_t n) {
    std::vector<Bytes> rows;
    rows.emplace_back(n, 0x00);
    rows.emplace_back(n, 0xFF);
    rows.emplace_back(n, 0x11);
    rows.emplace_back(n, 0x12);
    rows.emplace_back(n, 0x0F);
    rows.emplace_back(n, 0xF0);
    static constexpr uint8_t kValues[] = {0x80, 0x01, 0x10, 0x08, 0xFF};
    for (uint32_t b = 0; b < n; b++) {
        for (uint8_t value : kValues) {
            Bytes tail(n, 0x00);  // value at byte b, zeros after it
            tail[b] = value;
            rows.push_back(tail);
            Bytes head(n, 0x00);  // value at bytes 0..b, zeros after them
            for (uint32_t i = 0; i <= b; i++) {
                head[i] = value;
            }
            rows.push_back(head);
        }
        Bytes hole(n, 0xFF);  // ones with one zero byte
        hole[b] = 0x00;
        rows.push_back(hole);
    }
    return rows;
}

TEST(GRFDataCompressAgainstReference, StructuredRowsOfEveryWidth) {
    for (uint32_t n = 1; n <= 80; n++) {
        const std::vector<Bytes> rows = structuredRows(n);
        // Each row alone, and all of them as one bitmap, each row twice so
        // that repeats follow every kind of row.
        Bytes all;
        for (const Bytes& row : rows) {
            expectSameEncoding(row, n, "one structured row");
            all.insert(all.end(), row.begin(), row.end());
            all.insert(all.end(), row.begin(), row.end());
        }
        expectSameEncoding(all, n, "structured rows, each repeated");
        // A partial row after the last whole one is not encoded.
        if (n > 1) {
            all.resize(all.size() - 1);
            expectSameEncoding(all, n, "structured rows, last one partial");
        }
        if (HasFailure()) {
            return;  // one width's report is enough
        }
    }
}

// Bytes drawn mostly from a few values, so that runs, zero tails, fills and
// repeated rows are common, with noise in between.
Bytes randomBitmap(std::mt19937& rng, uint32_t n, uint32_t rows) {
    static constexpr uint8_t kCommon[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x0F, 0xF0, 0x55};
    std::uniform_int_distribution<uint32_t> pick(0, 15);
    std::uniform_int_distribution<uint32_t> byte(0, 255);
    Bytes bitmap;
    for (uint32_t r = 0; r < rows; r++) {
        const uint32_t kind = pick(rng);
        if (r > 0 && kind < 3) {  // a repeat of the row before
            bitmap.insert(bitmap.end(), bitmap.end() - n, bitmap.end());
            continue;
        }
        Bytes row(n);
        uint8_t current = kCommon[pick(rng) % 8];
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t roll = pick(rng);
            if (roll < 2) {
                current = static_cast<uint8_t>(byte(rng));
            } else if (roll < 5) {
                current = kCommon[pick(rng) % 8];
            }
            row[i] = current;
        }
        if (kind == 3) {  // a zero tail of random length
            const uint32_t from = byte(rng) % n;
            for (uint32_t i = from; i < n; i++) {
                row[i] = 0x00;
            }
        }
        bitmap.insert(bitmap.end(), row.begin(), row.end());
    }
    return bitmap;
}

TEST(GRFDataCompressAgainstReference, RandomBitmapsOfEveryWidth) {
    std::mt19937 rng(20261220);
    for (uint32_t n = 1; n <= 80; n++) {
        for (int sample = 0; sample < 12; sample++) {
            const Bytes bitmap = randomBitmap(rng, n, 40);
            expectSameEncoding(bitmap, n, "random bitmap " + std::to_string(sample));
        }
        std::uniform_int_distribution<uint32_t> byte(0, 255);
        Bytes noise(static_cast<std::size_t>(n) * 8);
        for (uint8_t& b : noise) {
            b = static_cast<uint8_t>(byte(rng));
        }
        expectSameEncoding(noise, n, "uniform noise");
        if (HasFailure()) {
            return;
        }
    }
}

// Runs long enough for every kind of repeat letter, up to several "z".
TEST(GRFDataCompressAgainstReference, WideRowsWithLongRuns) {
    std::mt19937 rng(7);
    for (uint32_t n : {100u, 199u, 200u, 201u, 209u, 399u, 400u, 410u, 812u, 1000u}) {
        Bytes row(n, 0x55);
        expectSameEncoding(row, n, "one run");
        row.back() = 0x5A;
        expectSameEncoding(row, n, "one run, then another digit");
        std::fill(row.begin() + n / 2, row.end(), 0x00);
        expectSameEncoding(row, n, "run, then a zero tail");
        expectSameEncoding(randomBitmap(rng, n, 16), n, "random rows");
    }
}

}  // namespace
