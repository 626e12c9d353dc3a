#include "GRFDataCompress.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// The vector encoders: SSE2 wherever the compiler targets it (every x86-64
// build), AVX2 on x86 with GCC or Clang, built with the target attribute and
// run only where the processor has it.
#if defined(__SSE2__)
#include <emmintrin.h>
#define GRF_HAVE_SSE2 1
#else
#define GRF_HAVE_SSE2 0
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define GRF_HAVE_AVX2 1
#else
#define GRF_HAVE_AVX2 0
#endif

namespace {

constexpr uint8_t kCrLf[2] = {'\r', '\n'};
constexpr uint8_t kHexDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                    '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
constexpr uint64_t kEveryByte = 0x0101010101010101u;

// Eight bytes as one word in host order; memcpy, so any alignment will do.
uint64_t load64(const uint8_t* pb) {
    uint64_t w;
    std::memcpy(&w, pb, sizeof w);
    return w;
}

// Index, in memory order, of the first / last non-zero byte of a non-zero word.
uint32_t firstByteSet(uint64_t x) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<uint32_t>(std::countr_zero(x)) / 8;
    } else {
        return static_cast<uint32_t>(std::countl_zero(x)) / 8;
    }
}
uint32_t lastByteSet(uint64_t x) {
    if constexpr (std::endian::native == std::endian::little) {
        return 7 - static_cast<uint32_t>(std::countl_zero(x)) / 8;
    } else {
        return 7 - static_cast<uint32_t>(std::countr_zero(x)) / 8;
    }
}

// First index in [b, e) whose byte is not bt, or e. Eight bytes at a time
// while eight remain, so a long run costs one compare per word.
uint32_t skipRepeats(const uint8_t* pbRow, uint32_t b, uint32_t e, uint8_t bt) {
    const uint64_t wRun = bt * kEveryByte;
    while (e - b >= 8) {
        const uint64_t x = load64(pbRow + b) ^ wRun;
        if (x != 0) {
            return b + firstByteSet(x);
        }
        b += 8;
    }
    while (b < e && pbRow[b] == bt) {
        ++b;
    }
    return b;
}

// Index of the first byte of the row's zero tail (n when the last byte is
// not 0, 0 when the row is all zero), scanning back a word at a time.
uint32_t zeroTailStart(const uint8_t* pbRow, uint32_t n) {
    uint32_t t = n;
    while (t >= 8) {
        const uint64_t x = load64(pbRow + t - 8);
        if (x != 0) {
            return t - 8 + lastByteSet(x) + 1;
        }
        t -= 8;
    }
    while (t > 0 && pbRow[t - 1] == 0) {
        --t;
    }
    return t;
}

// Repeat letters for a run of nRepeat nibbles: "z" per full 400, then at most
// one of "g"-"y", then at most one of "G"-"Y". Returns the next write position.
uint8_t* putLetters(uint8_t* pb, uint32_t nRepeat) {
    for (uint32_t i = nRepeat / 400; i > 0; --i) {
        *pb++ = 'z';
    }
    const uint32_t r = nRepeat % 400;
    if (r >= 20) {
        *pb++ = static_cast<uint8_t>('f' + r / 20);
    }
    if (r % 20 != 0) {
        *pb++ = static_cast<uint8_t>('F' + r % 20);
    }
    return pb;
}

// The run being collected while a row is walked: a nibble value and the
// number of consecutive nibbles that have it (at least 1).
struct Run {
    uint32_t v;
    uint32_t nLength;
};

// A run of nLength nibbles with the digit btDigit: a bare digit for one
// nibble, the letters and the digit for more. A run shorter than 20, which
// takes at most one letter, is written without a branch: the letter is
// stored anyway and the digit goes over it when the run is one nibble long.
// (In text and noise most runs are that short; putRunLetters() is no faster
// on them.)
inline uint8_t* putRunOf(uint8_t* pb, uint32_t nLength, uint8_t btDigit) {
    if (nLength >= 20) {
        pb = putLetters(pb, nLength);
    } else {
        *pb = static_cast<uint8_t>('F' + nLength);
        pb += nLength >= 2 ? 1 : 0;
    }
    *pb++ = btDigit;
    return pb;
}

inline uint8_t* putRun(uint8_t* pb, const Run& run) {
    return putRunOf(pb, run.nLength, kHexDigits[run.v]);
}

// Extends the run with nibble v, or writes it out and starts a new one.
uint8_t* addNibble(uint8_t* pb, Run& run, uint32_t v) {
    if (v == run.v) {
        ++run.nLength;
        return pb;
    }
    pb = putRun(pb, run);
    run = {v, 1};
    return pb;
}

// ---- eight bytes at once ------------------------------------------------
//
// In a word of 16 nibbles in which no run is longer than 2, every nibble but
// the last gives exactly one character: a nibble that ends its run its digit,
// a nibble that the next one repeats the letter "H" (a run of two is "H" and
// the digit). The characters are thus the word in hex with "H" put in place of
// the first nibble of every equal pair, computed here in two 64-bit halves.

constexpr uint64_t kNibbleLow3 = 0x7777777777777777u;
constexpr uint64_t kNibbleTop = 0x8888888888888888u;

// A word between memory order and "first byte highest", in which nibble i of
// the word, counted from the top, is nibble i of the row's walk.
uint64_t bigEndian(uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(w);
    } else {
        return w;
    }
}

uint64_t loadBigEndian64(const uint8_t* pb) {
    return bigEndian(load64(pb));
}

void storeBigEndian64(uint8_t* pb, uint64_t w) {
    const uint64_t m = bigEndian(w);
    std::memcpy(pb, &m, sizeof m);
}

// Bit 3 of every nibble of x that is 0, and no other bit.
uint64_t zeroNibbles(uint64_t x) {
    return ~(((x & kNibbleLow3) + kNibbleLow3) | x) & kNibbleTop;
}

// The eight nibbles of h, each in its own byte, the top nibble in the top byte.
uint64_t spreadNibbles(uint64_t h) {
    uint64_t x = h & 0xFFFFFFFFu;
    x = (x | x << 16) & 0x0000FFFF0000FFFFu;
    x = (x | x << 8) & 0x00FF00FF00FF00FFu;
    return (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu;
}

// Bytes of value 0-15 to their hex digits: "0" + v, and 7 more from 10 on.
uint64_t hexDigits(uint64_t x) {
    const uint64_t nFromTen = ((x + 0x0606060606060606u) & 0x1010101010101010u) >> 4;
    return x + 0x3030303030303030u + nFromTen * 7;
}

// Eight characters: the digits of the nibbles spread in x, with "H" where
// the byte of pairs is 1.
uint64_t pairChars(uint64_t x, uint64_t pairs) {
    const uint64_t mask = pairs * 0xFF;
    return (hexDigits(x) & ~mask) | (0x4848484848484848u & mask);
}

// Encodes the eight bytes at pbWord when that can be done in one step: the
// first nibble ends the pending run, and no three neighbouring nibbles of the
// word are equal. Writes the pending run and the characters of the first 15
// nibbles, makes the last nibble the pending run and returns true; otherwise
// changes nothing and returns false. It stores 16 characters after the run,
// of which the last one or two are written again later: the row's output
// still holds the new pending run and the line break after them.
bool addWord(uint8_t*& pb, Run& run, const uint8_t* pbWord) {
    const uint64_t w = loadBigEndian64(pbWord);
    // Bit 3 of nibble i (i >= 1) set when nibble i equals nibble i - 1.
    const uint64_t same = zeroNibbles(w ^ w >> 4) & 0x0888888888888888u;
    if ((w >> 60) == run.v || (same & same >> 4) != 0) {
        return false;
    }
    pb = putRun(pb, run);
    // Bit 0 of nibble i set when nibble i + 1 repeats it: nibble i is "H".
    const uint64_t first = same << 1;
    storeBigEndian64(pb, pairChars(spreadNibbles(w >> 32), spreadNibbles(first >> 32)));
    storeBigEndian64(pb + 8, pairChars(spreadNibbles(w), spreadNibbles(first)));
    const uint32_t bLastPair = static_cast<uint32_t>(same >> 3) & 1u;
    pb += 15 - bLastPair;
    run = {static_cast<uint32_t>(w & 0x0Fu), 1 + bLastPair};
    return true;
}

// The byte after which the row's nibbles give way to the zero fill: the start
// of a zero tail of at least two bytes that begins at byte 1 or later, or n
// when the row has no such tail. nTail is zeroTailStart(pbRow, n).
inline uint32_t fillStart(uint32_t n, uint32_t nTail) {
    if (nTail == 0) {
        nTail = 1;
    }
    return (n - nTail >= 2) ? nTail : n;
}

// Closes a row: the run of its last nibble before the fill (none when the
// fill covers it), the fill, the line break. A row of one byte 0x00 or 0xFF
// is a fill alone.
inline uint8_t* finishRow(uint8_t* pb, const Run& run, uint32_t nFillByte, uint32_t n) {
    if (nFillByte < n) {
        // A pending run of zeros is covered by the fill.
        if (run.v != 0) {
            pb = putRun(pb, run);
        }
        *pb++ = ',';
    } else if (n == 1 && run.nLength == 2 && (run.v == 0x0 || run.v == 0xF)) {
        *pb++ = run.v == 0x0 ? ',' : '!';
    } else {
        pb = putRun(pb, run);
    }
    *pb++ = kCrLf[0];
    *pb++ = kCrLf[1];
    return pb;
}

// Encodes one row that does not repeat its predecessor, line break included.
// Nibbles go high first; bytes that continue the pending run are skipped
// over in whole words.
uint8_t* compressRow(const uint8_t* pbRow, uint32_t n, uint8_t* pb) {
    const uint32_t nFillByte = fillStart(n, zeroTailStart(pbRow, n));
    Run run{static_cast<uint32_t>(pbRow[0] >> 4), 1};
    pb = addNibble(pb, run, pbRow[0] & 0x0Fu);
    uint32_t b = 1;
    // The word step pays in busy stretches and costs a little where runs
    // are long; after each try that fails it waits twice as long (8 to 64
    // bytes) before it tries again.
    uint32_t nNextWord = 1;
    uint32_t nBackOff = 8;
    while (b < nFillByte) {
        if (b >= nNextWord && nFillByte - b >= 8) {
            if (addWord(pb, run, pbRow + b)) {
                b += 8;
                nNextWord = b;
                nBackOff = 8;
                continue;
            }
            nNextWord = b + nBackOff;
            nBackOff = nBackOff < 64 ? 2 * nBackOff : 64;
        }
        const uint8_t bt = pbRow[b];
        if (bt == run.v * 0x11u) {
            const uint32_t e = skipRepeats(pbRow, b + 1, nFillByte, bt);
            run.nLength += 2 * (e - b);
            b = e;
        } else {
            pb = addNibble(pb, run, static_cast<uint32_t>(bt >> 4));
            pb = addNibble(pb, run, bt & 0x0Fu);
            ++b;
        }
    }
    return finishRow(pb, run, nFillByte, n);
}

// The portable encoder's rows: nRows rows of n bytes from pbSrc, at pb
// upward; returns the end of what was written.
uint8_t* compressRowsPortable(const uint8_t* pbSrc, uint32_t nRows, uint32_t n, uint8_t* pb) {
    for (uint32_t r = 0; r < nRows; ++r) {
        const uint8_t* pbRow = pbSrc + static_cast<size_t>(r) * n;
        if (r > 0 && std::memcmp(pbRow, pbRow - n, n) == 0) {
            *pb++ = ':';
        } else {
            pb = compressRow(pbRow, n, pb);
        }
    }
    return pb;
}

// ---- vector encoders ------------------------------------------------------
//
// Each instruction set gives the handful of operations GRFVectorRows.inc is
// written against, then includes it. A block is one vector of row bytes;
// its nibbles are laid out in row order (high nibble of each byte first), as
// many bytes as the vector holds in each of two vectors.

#if GRF_HAVE_SSE2 || GRF_HAVE_AVX2
// Index of the highest set bit of a non-zero word.
inline uint32_t highestBit(uint32_t x) {
    return 31 - static_cast<uint32_t>(std::countl_zero(x));
}
#endif

#if GRF_HAVE_SSE2
namespace sse2 {

#define GRF_VECTOR_FN
#define GRF_VECTOR_OP [[gnu::always_inline]] inline

using V = __m128i;
constexpr uint32_t kBlockBytes = 16;
constexpr uint64_t kBlockMask = 0xFFFFFFFFu;

GRF_VECTOR_OP V load(const uint8_t* pb) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
}

GRF_VECTOR_OP V shiftDownOneByte(V x) {
    return _mm_srli_si128(x, 1);
}

GRF_VECTOR_OP V differ(V a, V b) {
    return _mm_xor_si128(a, b);
}

GRF_VECTOR_OP V orVector(V a, V b) {
    return _mm_or_si128(a, b);
}

GRF_VECTOR_OP bool isZero(V x) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF;
}

GRF_VECTOR_OP uint32_t zeroMask(V x) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
}

// The block's nibbles (n0: the first 16, n1: the next 16) and, byte for
// byte, 0xFF where the nibble equals the one after it (e0, e1).
struct Block {
    V n0, n1, e0, e1;
};

GRF_VECTOR_OP Block scanBlock(V x, V y) {
    const V low = _mm_set1_epi8(0x0F);
    const V hx = _mm_and_si128(_mm_srli_epi16(x, 4), low);
    const V lx = _mm_and_si128(x, low);
    const V hy = _mm_and_si128(_mm_srli_epi16(y, 4), low);
    Block blk;
    blk.n0 = _mm_unpacklo_epi8(hx, lx);
    blk.n1 = _mm_unpackhi_epi8(hx, lx);
    // Each nibble's successor: the low nibble of its byte, or the high
    // nibble of the next byte.
    blk.e0 = _mm_cmpeq_epi8(blk.n0, _mm_unpacklo_epi8(lx, hy));
    blk.e1 = _mm_cmpeq_epi8(blk.n1, _mm_unpackhi_epi8(lx, hy));
    return blk;
}

// Bit j set when nibble j equals nibble j + 1.
GRF_VECTOR_OP uint64_t equalMask(const Block& blk) {
    return static_cast<uint32_t>(_mm_movemask_epi8(blk.e0)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(blk.e1))) << 16;
}

// Nibble values 0-15 to "0"-"9", "A"-"F".
GRF_VECTOR_OP V hexDigits(V n) {
    const V tenUp = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8(7));
    return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), tenUp);
}

// The 32 digits of the block's nibbles at pb.
GRF_VECTOR_OP void storeDigits(const Block& blk, uint8_t* pb) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pb), hexDigits(blk.n0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pb + 16), hexDigits(blk.n1));
}

// The 32 digits with "H" for each nibble that the next one repeats.
GRF_VECTOR_OP void storePairChars(const Block& blk, uint8_t* pb) {
    const V h = _mm_set1_epi8('H');
    const V c0 =
        _mm_or_si128(_mm_and_si128(blk.e0, h), _mm_andnot_si128(blk.e0, hexDigits(blk.n0)));
    const V c1 =
        _mm_or_si128(_mm_and_si128(blk.e1, h), _mm_andnot_si128(blk.e1, hexDigits(blk.n1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pb), c0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pb + 16), c1);
}

#define GRF_VECTOR_WINDOWS 0
#include "GRFVectorRows.inc"
#undef GRF_VECTOR_WINDOWS

#undef GRF_VECTOR_OP
#undef GRF_VECTOR_FN

}  // namespace sse2
#endif  // GRF_HAVE_SSE2

#if GRF_HAVE_AVX2
// The letters of runs of 0 to 399 nibbles, as putLetters() writes them (none
// for 0 and 1, at most two): the first nCount bytes of ab.
struct RunLetters {
    uint8_t ab[2];
    uint8_t nCount;
};

struct RunLetterTable {
    RunLetters a[400];
};

constexpr RunLetterTable makeRunLetterTable() {
    RunLetterTable t{};
    for (uint32_t n = 2; n < 400; ++n) {
        RunLetters& e = t.a[n];
        if (n >= 20) {
            e.ab[e.nCount++] = static_cast<uint8_t>('f' + n / 20);
        }
        if (n % 20 != 0) {
            e.ab[e.nCount++] = static_cast<uint8_t>('F' + n % 20);
        }
    }
    return t;
}

constexpr RunLetterTable kRunLetters = makeRunLetterTable();

// The "z" letters of a run of 400 nibbles or more, kept out of line: rare,
// and a loop the compiler would otherwise unroll into the callers' loops.
[[gnu::noinline, gnu::cold]] uint8_t* putZs(uint8_t* pb, uint32_t nLength) {
    for (uint32_t i = nLength / 400; i > 0; --i) {
        *pb++ = 'z';
    }
    return pb;
}

// putLetters() for a run that a digit follows, without a branch below 400
// nibbles (for the first run of a window of nibbles, which is often long):
// two bytes are stored whatever the count, and the digit and the character
// after it (a row always ends in a line break) go over the ones not counted.
inline uint8_t* putRunLetters(uint8_t* pb, uint32_t nLength) {
    if (nLength >= 400) [[unlikely]] {
        pb = putZs(pb, nLength);
        nLength %= 400;
    }
    const RunLetters& e = kRunLetters.a[nLength];
    std::memcpy(pb, e.ab, sizeof e.ab);
    return pb + e.nCount;
}

namespace avx2 {

// Every AVX2 processor also has BMI1 (tzcnt, blsr for the run-end masks);
// GRFEncoderAvailable() checks both.
#define GRF_VECTOR_FN [[gnu::target("avx2,bmi")]]
#define GRF_VECTOR_OP [[gnu::target("avx2,bmi"), gnu::always_inline]] inline

using V = __m256i;
constexpr uint32_t kBlockBytes = 32;
constexpr uint64_t kBlockMask = ~uint64_t{0};

GRF_VECTOR_OP V load(const uint8_t* pb) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb));
}

GRF_VECTOR_OP V shiftDownOneByte(V x) {
    // The upper lane moved down with 0 above it, then each byte taken from
    // one place higher across the pair.
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, x, 0x81), x, 1);
}

GRF_VECTOR_OP V differ(V a, V b) {
    return _mm256_xor_si256(a, b);
}

GRF_VECTOR_OP V orVector(V a, V b) {
    return _mm256_or_si256(a, b);
}

GRF_VECTOR_OP bool isZero(V x) {
    return _mm256_testz_si256(x, x) != 0;
}

GRF_VECTOR_OP uint32_t zeroMask(V x) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
}

// As in sse2::Block, 32 nibbles in each vector. The byte interleaving works
// within 128-bit lanes, so the input's 64-bit quarters are put in the order
// 0, 2, 1, 3 first: each lane's low half then holds bytes 0-7 and 8-15, its
// high half bytes 16-23 and 24-31.
struct Block {
    V n0, n1, e0, e1;
};

GRF_VECTOR_OP Block scanBlock(V x, V y) {
    const V low = _mm256_set1_epi8(0x0F);
    x = _mm256_permute4x64_epi64(x, 0xD8);
    y = _mm256_permute4x64_epi64(y, 0xD8);
    const V hx = _mm256_and_si256(_mm256_srli_epi16(x, 4), low);
    const V lx = _mm256_and_si256(x, low);
    const V hy = _mm256_and_si256(_mm256_srli_epi16(y, 4), low);
    Block blk;
    blk.n0 = _mm256_unpacklo_epi8(hx, lx);
    blk.n1 = _mm256_unpackhi_epi8(hx, lx);
    blk.e0 = _mm256_cmpeq_epi8(blk.n0, _mm256_unpacklo_epi8(lx, hy));
    blk.e1 = _mm256_cmpeq_epi8(blk.n1, _mm256_unpackhi_epi8(lx, hy));
    return blk;
}

GRF_VECTOR_OP uint64_t equalMask(const Block& blk) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(blk.e0)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(blk.e1))) << 32;
}

GRF_VECTOR_OP V hexDigits(V n) {
    const V table = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                     'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5', '6', '7',
                                     '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    return _mm256_shuffle_epi8(table, n);
}

GRF_VECTOR_OP void storeDigits(const Block& blk, uint8_t* pb) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pb), hexDigits(blk.n0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pb + 32), hexDigits(blk.n1));
}

GRF_VECTOR_OP void storePairChars(const Block& blk, uint8_t* pb) {
    const V h = _mm256_set1_epi8('H');
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pb),
                        _mm256_blendv_epi8(hexDigits(blk.n0), h, blk.e0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pb + 32),
                        _mm256_blendv_epi8(hexDigits(blk.n1), h, blk.e1));
}

// The characters of the runs that end in a window of 8 nibbles, all but the
// letters of the window's first run, which can be of any length: for every
// mask of run ends (bit j: nibble j ends its run), the indices into a
// 16-byte source whose bytes 0-7 are the window's digits and bytes 8-15 the
// letters "G" to "N" (runs of 1 to 8), how many characters they make, and
// the nibble after the window's last run end. The first run's digit, then
// for each further run its letter (for 2 nibbles or more) and its digit: at
// most 15 characters.
struct WindowTable {
    alignas(16) uint8_t aabIndex[256][16];
    uint8_t anCount[256];
    uint8_t anAfterLast[256];
};

constexpr WindowTable makeWindowTable() {
    WindowTable t{};
    for (uint32_t m = 1; m < 256; ++m) {
        uint32_t k = 0;
        uint32_t nPrev = 0;
        bool bFirst = true;
        for (uint32_t j = 0; j < 8; ++j) {
            if ((m >> j & 1u) == 0) {
                continue;
            }
            if (!bFirst && j - nPrev >= 2) {
                t.aabIndex[m][k++] = static_cast<uint8_t>(8 + (j - nPrev) - 1);
            }
            t.aabIndex[m][k++] = static_cast<uint8_t>(j);
            nPrev = j;
            bFirst = false;
        }
        t.anCount[m] = static_cast<uint8_t>(k);
        t.anAfterLast[m] = static_cast<uint8_t>(nPrev + 1);
    }
    return t;
}

constexpr WindowTable kWindows = makeWindowTable();

// Bit 8i + 7 set for every byte i of x that is not 0, no other bit.
inline uint64_t nonZeroBytes(uint64_t x) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    return (((x & kLow7) + kLow7) | x) & ~kLow7;
}

// putRunEnds() a window of 8 nibbles at a time, for the windows in which a
// run ends: the first run's letters as there, the rest from kWindows with
// one shuffle. Each window stores 16 characters of which only its count are
// kept; the caller makes sure that at least 15 more characters follow
// wherever the window's last run leaves the output.
GRF_VECTOR_OP uint8_t* putRunEndsByWindow(uint8_t* pb, uint64_t ends, uint32_t nBase,
                                          uint32_t& nRunStart, const uint8_t* pcDigits) {
    const __m128i letters =
        _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N');
    uint64_t windows = nonZeroBytes(ends);
    while (windows != 0) {
        const uint32_t nWindow = static_cast<uint32_t>(std::countr_zero(windows)) & ~7u;
        windows &= windows - 1;
        const auto m = static_cast<uint32_t>(ends >> nWindow) & 0xFFu;
        const uint32_t nFirstEnd = nBase + nWindow + static_cast<uint32_t>(std::countr_zero(m));
        pb = putRunLetters(pb, nFirstEnd + 1 - nRunStart);
        const __m128i src = _mm_or_si128(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pcDigits + nWindow)), letters);
        const __m128i index =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kWindows.aabIndex[m]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pb), _mm_shuffle_epi8(src, index));
        pb += kWindows.anCount[m];
        nRunStart = nBase + nWindow + kWindows.anAfterLast[m];
    }
    return pb;
}

#define GRF_VECTOR_WINDOWS 1
#include "GRFVectorRows.inc"
#undef GRF_VECTOR_WINDOWS

#undef GRF_VECTOR_OP
#undef GRF_VECTOR_FN

}  // namespace avx2
#endif  // GRF_HAVE_AVX2

// The rows of one encoder.
using CompressRows = uint8_t* (*)(const uint8_t*, uint32_t, uint32_t, uint8_t*);

CompressRows rowsOf(GRFEncoder encoder) {
    switch (encoder) {
        case GRFEncoder::kPortable:
            break;
        case GRFEncoder::kSse2:
#if GRF_HAVE_SSE2
            return sse2::compressRows;
#else
            break;
#endif
        case GRFEncoder::kAvx2:
#if GRF_HAVE_AVX2
            return avx2::compressRows;
#else
            break;
#endif
    }
    return compressRowsPortable;
}

int32_t compressWith(CompressRows rows, const uint8_t* pbSrc, uint32_t nSrcLen,
                     uint32_t nBytesPerRow, uint8_t* pbDest, uint32_t* pnDestLen) {
    if (pbSrc == nullptr || pbDest == nullptr || pnDestLen == nullptr || nSrcLen == 0 ||
        nBytesPerRow == 0) {
        return kGRFBadInput;
    }
    // The character count is 32-bit: refuse a bitmap whose output could pass it.
    if (GRFCompressBound(nSrcLen, nBytesPerRow) > UINT32_MAX) {
        return kGRFBadInput;
    }
    const uint8_t* pbEnd = rows(pbSrc, nSrcLen / nBytesPerRow, nBytesPerRow, pbDest);
    *pnDestLen = static_cast<uint32_t>(pbEnd - pbDest);
    return kGRFOk;
}

}  // namespace

uint64_t GRFCompressBound(uint32_t nSrcLen, uint32_t nBytesPerRow) {
    if (nBytesPerRow == 0) {
        return 0;
    }
    const uint64_t nRows = nSrcLen / nBytesPerRow;
    return nRows * (2 * static_cast<uint64_t>(nBytesPerRow) + 2);
}

int32_t GRFWriteData(uint8_t btDigit, uint32_t nRepeat, uint8_t* pbDest, uint32_t* pnDestPos) {
    if (pbDest == nullptr || pnDestPos == nullptr) {
        return kGRFBadInput;
    }
    uint8_t* pb = putLetters(pbDest + *pnDestPos, nRepeat);
    *pb++ = btDigit;
    *pnDestPos = static_cast<uint32_t>(pb - pbDest);
    return kGRFOk;
}

bool GRFEncoderAvailable(GRFEncoder encoder) {
    switch (encoder) {
        case GRFEncoder::kPortable:
            return true;
        case GRFEncoder::kSse2:
            return GRF_HAVE_SSE2 != 0;
        case GRFEncoder::kAvx2:
#if GRF_HAVE_AVX2
            // The processor's own answer (and the system's: AVX2 needs the
            // kernel to save the wide registers), read from what the compiler's
            // run-time library found at start-up.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
#else
            return false;
#endif
    }
    return false;
}

GRFEncoder GRFEncoderChosen() {
    for (GRFEncoder encoder : {GRFEncoder::kAvx2, GRFEncoder::kSse2}) {
        if (GRFEncoderAvailable(encoder)) {
            return encoder;
        }
    }
    return GRFEncoder::kPortable;
}

int32_t GRFDataCompress(const uint8_t* pbSrc, uint32_t nSrcLen, uint32_t nBytesPerRow,
                        uint8_t* pbDest, uint32_t* pnDestLen) {
    return compressWith(rowsOf(GRFEncoderChosen()), pbSrc, nSrcLen, nBytesPerRow, pbDest,
                        pnDestLen);
}

int32_t GRFDataCompressWith(GRFEncoder encoder, const uint8_t* pbSrc, uint32_t nSrcLen,
                            uint32_t nBytesPerRow, uint8_t* pbDest, uint32_t* pnDestLen) {
    if (!GRFEncoderAvailable(encoder)) {
        return kGRFEncoderUnavailable;
    }
    return compressWith(rowsOf(encoder), pbSrc, nSrcLen, nBytesPerRow, pbDest, pnDestLen);
}

// ---- decoder -------------------------------------------------------------

namespace {

// The five values a decoder carries from one character to the next. Bits
// pending is 0 or 4; any other value a caller might hand in counts as 0.
struct DecodeState {
    uint32_t nDestPos;
    uint8_t btCurByte;
    uint32_t nBitCount;
    uint32_t nRepeat;
    uint32_t nDestLen;
};

// What one character did.
enum class Step {
    kApplied,         // a symbol, applied
    kLineBreak,       // CR or LF: no data, nothing changed
    kNotSymbol,       // outside the format: nothing changed
    kRowRepeatEarly,  // ":" before a whole row exists: nothing changed
    kOutputFull,      // would write at or past the capacity: nothing changed
};

// Per character: the value of a hex digit symbol ("0"-"9", "A"-"F" only; no
// lower case), else -1; and the run length a repeat letter adds, else 0.
// Tables, so that random digits cost no branch on their range.
struct SymbolTables {
    int8_t anDigit[256];
    uint16_t anLetter[256];
};

constexpr SymbolTables makeSymbolTables() {
    SymbolTables t{};
    for (int ch = 0; ch < 256; ++ch) {
        t.anDigit[ch] = -1;
        t.anLetter[ch] = 0;
    }
    for (int v = 0; v < 16; ++v) {
        t.anDigit[v <= 9 ? '0' + v : 'A' + v - 10] = static_cast<int8_t>(v);
    }
    for (int ch = 'G'; ch <= 'Y'; ++ch) {
        t.anLetter[ch] = static_cast<uint16_t>(ch - 'F');
    }
    for (int ch = 'g'; ch <= 'z'; ++ch) {
        t.anLetter[ch] = static_cast<uint16_t>(20 * (ch - 'f'));
    }
    return t;
}

constexpr SymbolTables kSymbols = makeSymbolTables();

int32_t digitValue(uint8_t ch) {
    return kSymbols.anDigit[ch];
}

uint32_t letterValue(uint8_t ch) {
    return kSymbols.anLetter[ch];
}

// True when `nBytes` bytes written from the write position stay inside the
// buffer. 64-bit, so a huge count is refused without wrapping.
bool fits(const DecodeState& s, uint64_t nBytes, uint32_t nDestCapacity) {
    return nBytes == 0 || static_cast<uint64_t>(s.nDestPos) + nBytes <= nDestCapacity;
}

void advance(DecodeState& s, uint32_t nBytes) {
    s.nDestPos += nBytes;
    s.nDestLen += nBytes;
}

// One application of digit v: OR it into the current byte; the first nibble
// of a byte moves to the high half, the second completes and stores the byte.
void applyNibble(DecodeState& s, uint8_t v, uint8_t* pbDest) {
    if (s.nBitCount == 4) {
        pbDest[s.nDestPos] = static_cast<uint8_t>(s.btCurByte | v);
        advance(s, 1);
        s.btCurByte = 0;
        s.nBitCount = 0;
    } else {
        s.btCurByte = static_cast<uint8_t>((s.btCurByte | v) << 4);
        s.nBitCount = 4;
    }
}

// A digit stands for N nibbles: the repeat count minus 1 from 2 on (the count
// starts at 1), else the count itself. The bytes it completes are known up
// front, so a run that does not fit is refused before anything changes.
Step applyDigit(DecodeState& s, uint8_t v, uint8_t* pbDest, uint32_t nDestCapacity) {
    if (s.nRepeat == 1) {
        // A bare digit, the most common symbol: one nibble, which stores a
        // byte when it completes one.
        if (s.nBitCount == 4 && s.nDestPos >= nDestCapacity) {
            return Step::kOutputFull;
        }
        applyNibble(s, v, pbDest);
        return Step::kApplied;
    }
    const uint64_t nApply = s.nRepeat >= 2 ? s.nRepeat - 1u : s.nRepeat;
    const uint64_t nHalf = s.nBitCount == 4 ? 4 : 0;
    if (!fits(s, (nHalf + 4 * nApply) / 8, nDestCapacity)) {
        return Step::kOutputFull;
    }
    uint64_t nLeft = nApply;
    // Finish the byte in progress one nibble at a time ...
    while (nLeft > 0 && (s.nBitCount != 0 || s.btCurByte != 0)) {
        applyNibble(s, v, pbDest);
        --nLeft;
    }
    // ... then whole bytes of two equal nibbles, then a trailing half byte.
    const uint32_t nWhole = static_cast<uint32_t>(nLeft / 2);
    if (nWhole > 0) {
        memsetEx(pbDest + s.nDestPos, static_cast<uint8_t>(v * 0x11u), nWhole);
        advance(s, nWhole);
    }
    if (nLeft % 2 != 0) {
        applyNibble(s, v, pbDest);
    }
    s.nRepeat = 1;
    return Step::kApplied;
}

// "," and "!": complete a half byte with a low nibble of 0 / 0xF, then fill up
// to the next row boundary strictly above the write position.
Step applyFill(DecodeState& s, uint8_t btFill, uint32_t nBytesPerRow, uint8_t* pbDest,
               uint32_t nDestCapacity) {
    const uint32_t nHalf = s.nBitCount == 4 ? 1 : 0;
    const uint32_t nFill = nBytesPerRow - (s.nDestPos + nHalf) % nBytesPerRow;
    if (!fits(s, static_cast<uint64_t>(nHalf) + nFill, nDestCapacity)) {
        return Step::kOutputFull;
    }
    if (nHalf != 0) {
        pbDest[s.nDestPos] = static_cast<uint8_t>(s.btCurByte | (btFill & 0x0Fu));
        advance(s, 1);
    }
    memsetEx(pbDest + s.nDestPos, btFill, nFill);
    advance(s, nFill);
    s.btCurByte = 0;
    s.nBitCount = 0;
    return Step::kApplied;
}

// ":": copy the nBytesPerRow bytes that end at the write position to it. A
// pending half byte is dropped.
Step applyRowRepeat(DecodeState& s, uint32_t nBytesPerRow, uint8_t* pbDest,
                    uint32_t nDestCapacity) {
    if (s.nDestPos < nBytesPerRow) {
        return Step::kRowRepeatEarly;
    }
    if (!fits(s, nBytesPerRow, nDestCapacity)) {
        return Step::kOutputFull;
    }
    memcpyEx(pbDest + s.nDestPos, pbDest + (s.nDestPos - nBytesPerRow), nBytesPerRow);
    advance(s, nBytesPerRow);
    s.btCurByte = 0;
    s.nBitCount = 0;
    return Step::kApplied;
}

// Applies one character to the state. Every outcome other than kApplied
// leaves the state and the buffer as they were. Inlined into both decoders'
// loops, so that the whole-buffer decoder keeps its state in registers.
[[gnu::always_inline]] inline Step decodeChar(DecodeState& s, uint8_t ch, uint32_t nBytesPerRow,
                                              uint8_t* pbDest, uint32_t nDestCapacity) {
    const int32_t nDigit = digitValue(ch);
    if (nDigit >= 0) {
        return applyDigit(s, static_cast<uint8_t>(nDigit), pbDest, nDestCapacity);
    }
    const uint32_t nLetter = letterValue(ch);
    if (nLetter != 0) {
        s.nRepeat += nLetter;  // 32-bit, wraps
        return Step::kApplied;
    }
    switch (ch) {
        case ',':
            return applyFill(s, 0x00, nBytesPerRow, pbDest, nDestCapacity);
        case '!':
            return applyFill(s, 0xFF, nBytesPerRow, pbDest, nDestCapacity);
        case ':':
            return applyRowRepeat(s, nBytesPerRow, pbDest, nDestCapacity);
        case '\r':
        case '\n':
            return Step::kLineBreak;
        default:
            return Step::kNotSymbol;
    }
}

}  // namespace

int32_t GRFDataDecompress(const uint8_t* pbSrc, uint32_t nSrcLen, uint32_t nBytesPerRow,
                          uint8_t* pbDest, uint32_t* pnDestLen, uint32_t nDestCapacity) {
    if (pbSrc == nullptr || nSrcLen == 0 || nBytesPerRow == 0 || pbDest == nullptr ||
        pnDestLen == nullptr || nDestCapacity == 0) {
        return kGRFBadInput;
    }
    DecodeState s{0, 0, 0, 1, 0};
    for (uint32_t i = 0; i < nSrcLen; ++i) {
        switch (decodeChar(s, pbSrc[i], nBytesPerRow, pbDest, nDestCapacity)) {
            case Step::kApplied:
            case Step::kLineBreak:
                break;
            case Step::kNotSymbol:
                *pnDestLen = s.nDestLen;
                return kGRFBadInput;
            case Step::kRowRepeatEarly:
                return kGRFRowRepeatTooEarly;
            case Step::kOutputFull:
                *pnDestLen = s.nDestLen;
                return kGRFOutputFull;
        }
    }
    *pnDestLen = s.nDestLen;
    return kGRFOk;
}

int32_t GRFDataDecompressSingleCharProcess(uint32_t btChar, uint32_t nBytesPerRow,
                                           uint32_t* pnDestPos, uint8_t* pbCurByte,
                                           uint32_t* pnRepeat, uint32_t* pnDestLen,
                                           uint32_t* pnBitCount, uint8_t* pbDest,
                                           uint32_t nExpectedLen, uint32_t nDestCapacity) {
    DecodeState s{*pnDestPos, *pbCurByte, *pnBitCount, *pnRepeat, *pnDestLen};
    switch (
        decodeChar(s, static_cast<uint8_t>(btChar & 0xFFu), nBytesPerRow, pbDest, nDestCapacity)) {
        case Step::kApplied:
            break;
        case Step::kLineBreak:
        case Step::kNotSymbol:
            return kGRFNeedMore;
        case Step::kRowRepeatEarly:
            return kGRFRowRepeatTooEarly;
        case Step::kOutputFull:
            return kGRFOutputFull;
    }
    *pnDestPos = s.nDestPos;
    *pbCurByte = s.btCurByte;
    *pnBitCount = s.nBitCount;
    *pnRepeat = s.nRepeat;
    *pnDestLen = s.nDestLen;
    if (s.nDestLen == nExpectedLen) {
        return kGRFOk;
    }
    return s.nDestLen > nExpectedLen ? kGRFTooMuch : kGRFNeedMore;
}

int32_t memcpyEx(void* pDest, const void* pSrc, uint32_t nCount) {
    if (nCount == 0) {
        return 0;
    }
    auto* pbDest = static_cast<uint8_t*>(pDest);
    const auto* pbSrc = static_cast<const uint8_t*>(pSrc);
    const auto nDest = reinterpret_cast<std::uintptr_t>(pbDest);
    const auto nSrc = reinterpret_cast<std::uintptr_t>(pbSrc);
    if (nDest <= nSrc || nDest - nSrc >= nCount) {
        // Apart, or the destination below the source: a forward byte copy
        // reads every source byte before it is overwritten.
        std::memmove(pbDest, pbSrc, nCount);
        return 0;
    }
    // The destination starts inside the source: a forward byte copy reads
    // again what it has just written, so the nPeriod bytes before the
    // destination repeat through it. Built from copies that do not overlap,
    // each one doubling the part already done.
    const size_t nPeriod = nDest - nSrc;
    std::memcpy(pbDest, pbSrc, nPeriod);
    size_t nDone = nPeriod;
    while (nDone < nCount) {
        const size_t nChunk = nDone < nCount - nDone ? nDone : nCount - nDone;
        std::memcpy(pbDest + nDone, pbDest, nChunk);
        nDone += nChunk;
    }
    return 0;
}

int32_t memsetEx(void* pDest, uint8_t btValue, uint32_t nCount) {
    if (nCount != 0) {
        std::memset(pDest, btValue, nCount);
    }
    return 0;
}
