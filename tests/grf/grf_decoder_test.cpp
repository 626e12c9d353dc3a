// Decoders: each symbol's effect on the bitmap, the results of both entry
// points, and bounded output (nothing written or read outside the buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "GRFDataCompress.h"
#include "grf_test_util.h"

namespace {

using grftest::Bytes;
using grftest::CharState;
using grftest::hexBytes;
using grftest::kUntouched;
using grftest::kUnwritten;

// More room than any case decoded with it needs, so a full buffer cannot be the cause of a result.
constexpr uint32_t kRoomy = 64;

// Letters worth 2^32 - 1 in all: the repeat count (started at 1) wraps to 0.
std::string lettersWrappingToZero() {
    // A "z" adds 400, "j" 80 and "U" 15: 10737418 * 400 = 4294967200, and 95 more make 4294967295.
    return std::string(10737418, 'z') + "jU";
}

// Checks that the buffer starts with `expected` and is untouched after it.
void expectWritten(const Bytes& buffer, const Bytes& expected) {
    // Without this check an `expected` longer than the buffer would move the iterator below past
    // the end.
    ASSERT_LE(expected.size(), buffer.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    for (size_t i = expected.size(); i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], kUntouched) << "byte " << i << " written";
    }
}

// One input for both entry points. An early row repeat leaves the length at kUnwritten, while a
// character that is no symbol stores the count of whole bytes decoded before it.
struct DecodeCase {
    const char* name;
    std::string input;
    uint32_t nBytesPerRow;
    Bytes expected;  // bytes in the buffer after the call
    int32_t result;
    uint32_t nLen;  // *pnDestLen, or kUnwritten
};

TEST(GRFDataDecompress, DecodesSymbols) {
    // The repeat count starts at 1 and letters add to it; a count above 1 applies the next digit
    // count - 1 times, so "G1" (count 2) and "1" both give one digit, and "H1" (count 3) two. Two
    // digits make a byte, high half first, and a half byte left at the end is not counted. In
    // "121234:" with 2-byte rows the colon stands at byte 3 and copies bytes 1 and 2, giving 12
    // 34. In "H,1" the fill writes 4 zero bytes and the count of 3 waits for the 1.
    const DecodeCase cases[] = {
        {"two digits make a byte", "12", 2, hexBytes("12"), kGRFOk, 1},
        {"H doubles a digit", "H1", 2, hexBytes("11"), kGRFOk, 1},
        {"lone G applies once, half byte dropped", "G1", 2, {}, kGRFOk, 0},
        {"lone G at the end", "G", 2, {}, kGRFOk, 0},
        {"I applies three times", "I5", 4, hexBytes("55"), kGRFOk, 1},
        {"g gives ten bytes", "g0", 16, Bytes(10, 0x00), kGRFOk, 10},
        {"letters add up", "HI1", 4, hexBytes("11 11"), kGRFOk, 2},
        {"two G letters", "GG1", 4, hexBytes("11"), kGRFOk, 1},
        {"every digit value", "0123456789ABCDEF", 8, hexBytes("01 23 45 67 89 AB CD EF"), kGRFOk,
         8},
        {"zero fill at position 0", ",", 4, hexBytes("00 00 00 00"), kGRFOk, 4},
        {"zero fill completes half byte", "1,", 4, hexBytes("10 00 00 00"), kGRFOk, 4},
        {"ones fill completes half byte", "1!", 4, hexBytes("1F FF FF FF"), kGRFOk, 4},
        {"completed byte ends the row, fill takes the next", "1,", 1, hexBytes("10 00"), kGRFOk, 2},
        {"same for the ones fill", "1!", 1, hexBytes("1F FF"), kGRFOk, 2},
        {"fill at a boundary after a whole byte", "12,", 1, hexBytes("12 00"), kGRFOk, 2},
        {"fill at a boundary fills a whole row", "1234,", 2, hexBytes("12 34 00 00"), kGRFOk, 4},
        {"two fills, two rows", ",,", 3, Bytes(6, 0x00), kGRFOk, 6},
        {"letters outlive a fill", "H,1", 4, hexBytes("00 00 00 00 11"), kGRFOk, 5},
        {"letters outlive a row repeat and a line break", "12H:\r\n3", 1, hexBytes("12 12 33"),
         kGRFOk, 3},
        {"row repeat", "1234:", 2, hexBytes("12 34 12 34"), kGRFOk, 4},
        {"row repeat mid-row copies the last row's worth", "121234:", 2, hexBytes("12 12 34 12 34"),
         kGRFOk, 5},
        {"row repeat drops a half byte", "12343:", 2, hexBytes("12 34 12 34"), kGRFOk, 4},
        {"line breaks are skipped", "12\r\n34", 2, hexBytes("12 34"), kGRFOk, 2},
        {"encoder's 1-byte rows", "H1\r\nH2\r\n:,\r\n", 1, hexBytes("11 22 22 00"), kGRFOk, 4},
        {"row repeat at position 0", ":", 2, {}, kGRFRowRepeatTooEarly, kUnwritten},
        {"row repeat after one byte", "12:", 2, hexBytes("12"), kGRFRowRepeatTooEarly, kUnwritten},
        {"row repeat after a byte and a half", "123:", 2, hexBytes("12"), kGRFRowRepeatTooEarly,
         kUnwritten},
        {"non-symbol stops", "12#34", 2, hexBytes("12"), kGRFBadInput, 1},
        {"lower-case a is no digit", "12a4", 2, hexBytes("12"), kGRFBadInput, 1},
        {"Z is no letter", "Z1", 2, {}, kGRFBadInput, 0},
        {"repeat count wrapping to 0 applies nothing", lettersWrappingToZero() + "5H5", 2,
         hexBytes("55"), kGRFOk, 1},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const grftest::Decoded d = grftest::decodeAll(c.input, c.nBytesPerRow, kRoomy);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.nLen, c.nLen);
        expectWritten(d.buffer, c.expected);

        // Inputs that fail are not fed on: for a character that is no symbol the single-character
        // variant answers kGRFNeedMore and goes on where the whole-buffer call stops, so the two
        // cannot be compared.
        if (c.result != kGRFOk) {
            continue;
        }
        // The single-character variant decodes the same symbols the same way.
        CharState s;
        Bytes buffer(kRoomy, kUntouched);
        for (char ch : c.input) {
            // The state carries the position, half byte and repeat count from one character to the
            // next. The answers are not checked here, because they depend on the expected length
            // and change along the way.
            grftest::feed(s, static_cast<uint8_t>(ch), c.nBytesPerRow, buffer.data(), c.nLen,
                          kRoomy);
        }
        EXPECT_EQ(s.nDestLen, c.nLen);
        EXPECT_EQ(s.nDestPos, c.nLen);
        expectWritten(buffer, c.expected);
    }
}

TEST(GRFDataDecompress, LowerCaseAToFAreNotDigits) {
    for (char ch : std::string("abcdef")) {
        SCOPED_TRACE(ch);
        // Taken as a digit, the letter would pair with the 4 into a second byte and make the
        // length 2.
        const grftest::Decoded d = grftest::decodeAll(std::string("12") + ch + "4", 2, kRoomy);
        EXPECT_EQ(d.result, kGRFBadInput);
        EXPECT_EQ(d.nLen, 1u);
        expectWritten(d.buffer, hexBytes("12"));
    }
}

TEST(GRFDataDecompress, RejectsNullAndZeroArgumentsWithoutWriting) {
    const uint8_t abSrc[] = {'1', '2'};
    std::unique_ptr<uint8_t[]> pbDest(
        new uint8_t[4]{kUntouched, kUntouched, kUntouched, kUntouched});
    uint32_t nLen = kUnwritten;
    EXPECT_EQ(GRFDataDecompress(nullptr, 2, 2, pbDest.get(), &nLen, 4), kGRFBadInput);
    EXPECT_EQ(GRFDataDecompress(abSrc, 0, 2, pbDest.get(), &nLen, 4), kGRFBadInput);
    EXPECT_EQ(GRFDataDecompress(abSrc, 2, 0, pbDest.get(), &nLen, 4), kGRFBadInput);
    EXPECT_EQ(GRFDataDecompress(abSrc, 2, 2, nullptr, &nLen, 4), kGRFBadInput);
    EXPECT_EQ(GRFDataDecompress(abSrc, 2, 2, pbDest.get(), nullptr, 4), kGRFBadInput);
    EXPECT_EQ(GRFDataDecompress(abSrc, 2, 2, pbDest.get(), &nLen, 0), kGRFBadInput);
    // A call refused for its arguments leaves the length alone, unlike one that stops at a bad
    // character, which also returns kGRFBadInput but stores a length. The result code by itself
    // does not tell the two apart.
    EXPECT_EQ(nLen, kUnwritten);
    EXPECT_EQ(pbDest[0], kUntouched);
}

struct BoundedCase {
    const char* name;
    std::string input;
    uint32_t nBytesPerRow;
    uint32_t nCapacity;
    Bytes expected;  // bytes in the buffer after the call
    int32_t result;
    // Output that does not fit still stores a length: the whole bytes produced before the refused
    // symbol.
    uint32_t nLen;
};

// Each buffer is allocated with exactly nCapacity bytes.
TEST(GRFDataDecompress, NeverWritesPastTheCapacity) {
    // A symbol is applied whole or not at all. "J1" asks for four digits, 2 bytes, and with room
    // for 1 writes none, while "I1" makes 1 byte and a pending half that takes no room yet. "1,"
    // in 8-byte rows needs 8 bytes, so the pending 1 is not stored either. "1!" in 1-byte rows
    // needs 2, as 1F ends its row and the fill takes the next. The huge count is 4294967200 + 80 +
    // 14 on top of the starting 1, that is 2^32 - 2 digits or 2^31 - 1 bytes.
    const BoundedCase cases[] = {
        {"run longer than the buffer", "z0", 4, 100, {}, kGRFOutputFull, 0},
        {"run after a byte", "12z0", 4, 100, hexBytes("12"), kGRFOutputFull, 1},
        {"a pending half byte needs no room", "I1", 4, 1, hexBytes("11"), kGRFOk, 1},
        {"run whose last byte would not fit", "J1", 4, 1, {}, kGRFOutputFull, 0},
        {"fill longer than the buffer", ",", 8, 7, {}, kGRFOutputFull, 0},
        {"half byte not stored when its fill is refused", "1,", 8, 4, {}, kGRFOutputFull, 0},
        {"ones fill after the half byte's row", "1!", 1, 1, {}, kGRFOutputFull, 0},
        {"row repeat past the end", "1234:", 2, 3, hexBytes("12 34"), kGRFOutputFull, 2},
        {"second row repeat past the end", "1234::", 2, 5, hexBytes("12 34 12 34"), kGRFOutputFull,
         4},
        {"letters kept across a fill, then refused", "H,1", 4, 4, hexBytes("00 00 00 00"),
         kGRFOutputFull, 4},
        {"huge repeat count refused at once",
         std::string(10737418, 'z') + "jT0",
         4,
         16,
         {},
         kGRFOutputFull,
         0},
        {"exact fit: run", "z0", 4, 200, Bytes(200, 0x00), kGRFOk, 200},
        {"exact fit: row repeat", "1234:", 2, 4, hexBytes("12 34 12 34"), kGRFOk, 4},
        {"exact fit: fill", "1,", 4, 4, hexBytes("10 00 00 00"), kGRFOk, 4},
        {"exact fit: ones fill over two rows", "1!", 1, 2, hexBytes("1F FF"), kGRFOk, 2},
    };
    for (const BoundedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const grftest::Decoded d = grftest::decodeAll(c.input, c.nBytesPerRow, c.nCapacity);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.nLen, c.nLen);
        expectWritten(d.buffer, c.expected);
    }
}

// ---- single-character variant ------------------------------------------------

struct Feed {
    char ch;
    int32_t result;
};

// Feeds the characters in order and leaves the final state in s, so a test can go on from it with
// another call. nExpectedLen decides the answer only; nCapacity is the limit on writing, and
// pbDest must have that many bytes.
void expectAnswers(CharState& s, const std::vector<Feed>& feeds, uint32_t nBytesPerRow,
                   uint8_t* pbDest, uint32_t nExpectedLen, uint32_t nCapacity) {
    for (const Feed& f : feeds) {
        SCOPED_TRACE(f.ch);
        const CharState before = s;
        const int32_t result = grftest::feed(s, static_cast<uint8_t>(f.ch), nBytesPerRow, pbDest,
                                             nExpectedLen, nCapacity);
        EXPECT_EQ(result, f.result);
        // These two answers mean that the symbol was not applied. kGRFTooMuch does not: its symbol
        // has been decoded, so a changed state is expected there.
        if (result == kGRFRowRepeatTooEarly || result == kGRFOutputFull) {
            EXPECT_EQ(s, before) << "state changed by a refused symbol";
        }
    }
}

TEST(GRFDataDecompressSingleCharProcess, AnswersAgainstTheExpectedLength) {
    Bytes buffer(kRoomy, kUntouched);
    CharState s;
    // The first digit only fills a half byte, so the length is still 0; the second makes it 1,
    // equal to the expected length.
    expectAnswers(s, {{'1', kGRFNeedMore}, {'2', kGRFOk}}, 2, buffer.data(), 1, kRoomy);

    const CharState afterByte = s;
    // The length already equals the expected one, yet these answer kGRFNeedMore: the answer for a
    // character that is no symbol does not depend on the length.
    expectAnswers(s,
                  {{'\r', kGRFNeedMore},
                   {'\n', kGRFNeedMore},
                   {'#', kGRFNeedMore},
                   {'a', kGRFNeedMore},
                   {'Z', kGRFNeedMore}},
                  2, buffer.data(), 1, kRoomy);
    EXPECT_EQ(s, afterByte);  // non-symbols change nothing

    // A letter produces no byte but is a symbol, so it answers by the length, still 1 of 1.
    expectAnswers(s, {{'G', kGRFOk}}, 2, buffer.data(), 1, kRoomy);
    EXPECT_EQ(s.nRepeat, 2u);
    // Decoding goes on after 0; once past the expected length every symbol answers 6.
    expectAnswers(s,
                  {{'3', kGRFOk},
                   {'4', kGRFTooMuch},
                   {'H', kGRFTooMuch},
                   {'#', kGRFNeedMore},
                   {':', kGRFTooMuch}},
                  2, buffer.data(), 1, kRoomy);
    // Four bytes stand in the buffer though 1 was expected: G's count of 2 applies the 3 once, the
    // 4 completes 34, and the colon copies 12 34.
    expectWritten(buffer, hexBytes("12 34 12 34"));
}

// The whole state after one character of every kind, from a state with
// bytes already written and a half byte pending (0x5_), and from one on a
// byte boundary. Rows are 2 bytes; bytes 0-3 hold 12 34 56 78. A symbol that
// ends at a byte or row boundary leaves no current byte and no bits pending,
// whatever was pending before: a stale current byte would be ORed into the
// next digits.
TEST(GRFDataDecompressSingleCharProcess, StateAfterEveryKindOfSymbol) {
    const CharState kHalf{4, 0x50, 1, 4, 4};   // pos, current byte, repeat, length, bits
    const CharState kWhole{4, 0x00, 1, 4, 0};  // on a byte boundary
    struct StateCase {
        const char* name;
        CharState before;
        char ch;
        int32_t result;
        CharState after;
        Bytes written;  // bytes 4 on after the call
    };
    // A digit uses up the repeat count and sets it back to 1, while a fill or row repeat leaves it
    // for a later digit. With count 3 the first 7 completes 57 and the second opens 0x70 at
    // position 5. The fills turn the pending 5 into 50 or 5F and go on to the end of the row at
    // byte 6; the colon drops the 5 and copies bytes 2 and 3, 56 78, to bytes 4 and 5.
    const StateCase cases[] = {
        {"digit completes the byte", kHalf, '7', kGRFNeedMore, {5, 0x00, 1, 5, 0}, hexBytes("57")},
        {"digit starts a byte", kWhole, '7', kGRFNeedMore, {4, 0x70, 1, 4, 4}, {}},
        {"repeat letter adds to the count", kHalf, 'I', kGRFNeedMore, {4, 0x50, 4, 4, 4}, {}},
        {"count 3 applies a digit twice",
         {4, 0x50, 3, 4, 4},
         '7',
         kGRFNeedMore,
         {5, 0x70, 1, 5, 4},
         hexBytes("57")},
        {"zero fill completes the byte and the row",
         kHalf,
         ',',
         kGRFNeedMore,
         {6, 0x00, 1, 6, 0},
         hexBytes("50 00")},
        {"ones fill completes the byte and the row",
         kHalf,
         '!',
         kGRFNeedMore,
         {6, 0x00, 1, 6, 0},
         hexBytes("5F FF")},
        {"fill keeps the letters",
         {4, 0x50, 3, 4, 4},
         ',',
         kGRFNeedMore,
         {6, 0x00, 3, 6, 0},
         hexBytes("50 00")},
        {"row repeat drops the half byte",
         kHalf,
         ':',
         kGRFNeedMore,
         {6, 0x00, 1, 6, 0},
         hexBytes("56 78")},
        {"row repeat on a byte boundary",
         kWhole,
         ':',
         kGRFNeedMore,
         {6, 0x00, 1, 6, 0},
         hexBytes("56 78")},
        {"row repeat keeps the letters",
         {4, 0x50, 3, 4, 4},
         ':',
         kGRFNeedMore,
         {6, 0x00, 3, 6, 0},
         hexBytes("56 78")},
        {"carriage return changes nothing", kHalf, '\r', kGRFNeedMore, kHalf, {}},
        {"line feed changes nothing", kHalf, '\n', kGRFNeedMore, kHalf, {}},
        {"non-symbol changes nothing", kHalf, '#', kGRFNeedMore, kHalf, {}},
    };
    const Bytes head = hexBytes("12 34 56 78");
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(kRoomy, kUntouched);
        // The state says that 4 bytes are written, so they have to be there: a row repeat reads
        // the last 2 of them.
        std::copy(head.begin(), head.end(), buffer.begin());
        CharState s = c.before;
        // An expected length of 100 is out of reach, so all these characters answer kGRFNeedMore.
        EXPECT_EQ(grftest::feed(s, static_cast<uint8_t>(c.ch), 2, buffer.data(), 100, kRoomy),
                  c.result);
        EXPECT_EQ(s.nDestPos, c.after.nDestPos);
        EXPECT_EQ(s.btCurByte, c.after.btCurByte);
        EXPECT_EQ(s.nRepeat, c.after.nRepeat);
        EXPECT_EQ(s.nDestLen, c.after.nDestLen);
        EXPECT_EQ(s.nBitCount, c.after.nBitCount);
        expectWritten(buffer, grftest::concat({head, c.written}));
    }
}

TEST(GRFDataDecompressSingleCharProcess, FillPassesTheExpectedLength) {
    Bytes buffer(kRoomy, kUntouched);
    CharState s;
    // The fill takes the length from 1 to 4 in one step, past the expected 2, so kGRFOk is not
    // seen on the way. The row is still filled to its end.
    expectAnswers(s, {{'1', kGRFNeedMore}, {'2', kGRFNeedMore}, {',', kGRFTooMuch}}, 4,
                  buffer.data(), 2, kRoomy);
    EXPECT_EQ(s.nDestLen, 4u);
    expectWritten(buffer, hexBytes("12 00 00 00"));
}

TEST(GRFDataDecompressSingleCharProcess, RepeatCountStartedAtZero) {
    Bytes buffer(kRoomy, kUntouched);
    CharState s;
    s.nRepeat = 0;
    // A count of 0 applies the digit no times, where counts 1 and 2 both apply it once. Letters
    // that wrap the count lead to the same state.
    expectAnswers(s, {{'5', kGRFNeedMore}}, 2, buffer.data(), 1, kRoomy);
    EXPECT_EQ(s, CharState{});  // nothing produced, count back to 1
    expectAnswers(s, {{'H', kGRFNeedMore}, {'5', kGRFOk}}, 2, buffer.data(), 1, kRoomy);
    expectWritten(buffer, hexBytes("55"));
}

TEST(GRFDataDecompressSingleCharProcess, EarlyRowRepeatChangesNothing) {
    Bytes buffer(kRoomy, kUntouched);
    CharState s;
    // With 4-byte rows a row repeat needs 4 bytes before it. The second colon comes at position 2:
    // 12 is written, H doubles the 3 into 33, and the 4 waits as a half byte, which an accepted
    // row repeat would have dropped.
    expectAnswers(s,
                  {{':', kGRFRowRepeatTooEarly},
                   {'1', kGRFNeedMore},
                   {'2', kGRFNeedMore},
                   {'H', kGRFNeedMore},
                   {'3', kGRFNeedMore},
                   {'4', kGRFNeedMore},
                   {':', kGRFRowRepeatTooEarly}},
                  4, buffer.data(), 8, kRoomy);
    EXPECT_EQ(s.nDestPos, 2u);
    EXPECT_EQ(s.nBitCount, 4u);
    expectWritten(buffer, hexBytes("12 33"));
}

TEST(GRFDataDecompressSingleCharProcess, UsesOnlyTheLowEightBits) {
    Bytes buffer(kRoomy, kUntouched);
    CharState s;
    // Calls feed directly because a Feed holds a char, which cannot carry the upper bits.
    EXPECT_EQ(grftest::feed(s, 0x100u + '1', 2, buffer.data(), 1, kRoomy), kGRFNeedMore);
    EXPECT_EQ(grftest::feed(s, 0xFFFF0000u + 'A', 2, buffer.data(), 1, kRoomy), kGRFOk);
    expectWritten(buffer, hexBytes("1A"));
}

TEST(GRFDataDecompressSingleCharProcess, BytesProducedMayStartApartFromThePosition) {
    Bytes buffer(kRoomy, kUntouched);
    CharState s;
    s.nDestLen = 10;
    // The answer follows nDestLen, which goes from 10 to 12, while writing follows nDestPos, which
    // starts at 0.
    expectAnswers(s, {{'1', kGRFNeedMore}, {'2', kGRFNeedMore}, {'3', kGRFNeedMore}, {'4', kGRFOk}},
                  2, buffer.data(), 12, kRoomy);
    EXPECT_EQ(s.nDestPos, 2u);
    expectWritten(buffer, hexBytes("12 34"));
}

TEST(GRFDataDecompressSingleCharProcess, RefusesSymbolsPastTheCapacity) {
    std::unique_ptr<uint8_t[]> pbDest(new uint8_t[1]{kUntouched});
    CharState s;
    // The 12 fills the only byte. The 3 is accepted because a half byte needs no room, but each
    // symbol that would store a byte after it is refused. H writes nothing, so it still raises the
    // count from 1 to 3, and the last refused 4 leaves that count in place.
    expectAnswers(s,
                  {{'1', kGRFNeedMore},
                   {'2', kGRFNeedMore},
                   {'3', kGRFNeedMore},
                   {'4', kGRFOutputFull},
                   {',', kGRFOutputFull},
                   {'!', kGRFOutputFull},
                   {':', kGRFOutputFull},
                   {'H', kGRFNeedMore},
                   {'4', kGRFOutputFull}},
                  1, pbDest.get(), 4, 1);
    EXPECT_EQ(pbDest[0], 0x12);
    EXPECT_EQ(s.nDestPos, 1u);
    EXPECT_EQ(s.btCurByte, 0x30);
    EXPECT_EQ(s.nBitCount, 4u);
    EXPECT_EQ(s.nRepeat, 3u);
}

TEST(GRFDataDecompressSingleCharProcess, RefusesAHugeRepeatCountAtOnce) {
    std::unique_ptr<uint8_t[]> pbDest(new uint8_t[8]);
    CharState s;
    s.nRepeat = 0xFFFFFFFFu;  // 2^32 - 2 applications
    const CharState before = s;
    // The digits would take 2^31 - 1 bytes against a capacity of 8. The unchanged state shows that
    // the run was not counted as partly done.
    EXPECT_EQ(grftest::feed(s, '0', 4, pbDest.get(), 8, 8), kGRFOutputFull);
    EXPECT_EQ(s, before);
}

// The byte routines copy and fill one byte at a time from the first byte up;
// where a copy's ranges overlap that effect is what counts: a destination
// above the source repeats the bytes between them, one below it shifts.
TEST(ByteRoutines, CopyAndFillForwardOneByteAtATime) {
    struct CopyCase {
        const char* name;
        size_t nDest;
        size_t nSrc;
        uint32_t nCount;
        std::string expected;
    };
    // Copying nine bytes from offset 1 to offset 2 spreads the B over positions 2 to 10, as each
    // byte read was written one step earlier; memmove would leave ABBCDEFGHIJ at the start
    // instead. At a distance of 3 it is ABC that repeats.
    const CopyCase cases[] = {
        {"apart", 12, 0, 4, "ABCDEFGHIJKLABCDQRST"},
        {"adjacent, as the row repeat copies", 4, 0, 4, "ABCDABCDIJKLMNOPQRST"},
        {"destination 3 above the source", 3, 0, 14, "ABCABCABCABCABCABRST"},
        {"destination 1 above the source", 2, 1, 9, "ABBBBBBBBBBLMNOPQRST"},
        {"destination 5 below the source", 0, 5, 10, "FGHIJKLMNOKLMNOPQRST"},
        {"onto itself", 4, 4, 8, "ABCDEFGHIJKLMNOPQRST"},
        {"nothing", 1, 0, 0, "ABCDEFGHIJKLMNOPQRST"},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buf = "ABCDEFGHIJKLMNOPQRST";
        EXPECT_EQ(memcpyEx(buf.data() + c.nDest, buf.data() + c.nSrc, c.nCount), 0);
        EXPECT_EQ(buf, c.expected);
    }
    std::string buf = "ABCDEFGH";
    EXPECT_EQ(memsetEx(buf.data() + 2, 'x', 5), 0);
    EXPECT_EQ(buf, "ABxxxxxH");
    // A count of 0 is no error: the call returns 0 and writes nothing.
    EXPECT_EQ(memsetEx(buf.data(), 'y', 0), 0);
    EXPECT_EQ(buf, "ABxxxxxH");
}

}  // namespace
