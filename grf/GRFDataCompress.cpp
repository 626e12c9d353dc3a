#include "GRFDataCompress.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint8_t kLineBreak[2] = {'\r', '\n'};

uint8_t hexDigit(uint32_t v) {
    return static_cast<uint8_t>(v <= 9 ? '0' + v : 'A' + (v - 10));
}

// Index of the first byte of the row's zero tail (n when the last byte is not 0).
uint32_t zeroTailStart(const uint8_t* pbRow, uint32_t n) {
    uint32_t t = n;
    while (t > 0 && pbRow[t - 1] == 0) {
        --t;
    }
    return t;
}

// The run being collected while a row is walked: a nibble value and the
// number of consecutive nibbles that have it.
struct Run {
    uint32_t v;
    uint32_t nLength;
};

// A run of one nibble goes out as a bare digit, a longer one with its letters.
int32_t writeRun(const Run& run, uint8_t* pbDest, uint32_t* pnPos) {
    if (run.nLength == 1) {
        pbDest[(*pnPos)++] = hexDigit(run.v);
        return kGRFOk;
    }
    return GRFWriteData(hexDigit(run.v), run.nLength, pbDest, pnPos);
}

// Extends the run with nibble v, or writes it out and starts a new one.
int32_t addNibble(Run& run, uint32_t v, uint8_t* pbDest, uint32_t* pnPos) {
    if (v == run.v) {
        ++run.nLength;
        return kGRFOk;
    }
    const int32_t result = writeRun(run, pbDest, pnPos);
    run = {v, 1};
    return result;
}

// Encodes one row that does not repeat its predecessor, line break included.
// Nibbles go high first; whole bytes that continue the run add two at once.
int32_t compressRow(const uint8_t* pbRow, uint32_t n, uint8_t* pbDest, uint32_t* pnPos) {
    // The zero fill replaces a tail of at least two 0x00 bytes starting at byte 1
    // or later; the first byte boundary that passes is the tail's start (or 1).
    uint32_t nTail = zeroTailStart(pbRow, n);
    if (nTail == 0) {
        nTail = 1;
    }
    const uint32_t nFillByte = (n - nTail >= 2) ? nTail : n;

    Run run{static_cast<uint32_t>(pbRow[0] >> 4), 1};
    int32_t result = addNibble(run, pbRow[0] & 0x0Fu, pbDest, pnPos);
    uint32_t b = 1;
    while (result == kGRFOk && b < nFillByte) {
        const uint8_t bt = pbRow[b];
        if (bt == run.v * 0x11u) {
            uint32_t e = b + 1;
            while (e < nFillByte && pbRow[e] == bt) {
                ++e;
            }
            run.nLength += 2 * (e - b);
            b = e;
        } else {
            result = addNibble(run, static_cast<uint32_t>(bt >> 4), pbDest, pnPos);
            if (result == kGRFOk) {
                result = addNibble(run, bt & 0x0Fu, pbDest, pnPos);
            }
            ++b;
        }
    }
    if (result != kGRFOk) {
        return result;
    }
    if (nFillByte < n) {
        // A pending run of zeros is covered by the fill.
        if (run.v != 0) {
            result = writeRun(run, pbDest, pnPos);
            if (result != kGRFOk) {
                return result;
            }
        }
        pbDest[(*pnPos)++] = ',';
    } else if (n == 1 && run.nLength == 2 && (run.v == 0x0 || run.v == 0xF)) {
        pbDest[(*pnPos)++] = run.v == 0x0 ? ',' : '!';
    } else {
        result = writeRun(run, pbDest, pnPos);
    }
    if (result != kGRFOk) {
        return result;
    }
    pbDest[(*pnPos)++] = kLineBreak[0];
    pbDest[(*pnPos)++] = kLineBreak[1];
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
    uint32_t nPos = *pnDestPos;
    for (uint32_t i = nRepeat / 400; i > 0; --i) {
        pbDest[nPos++] = 'z';
    }
    const uint32_t r = nRepeat % 400;
    if (r / 20 >= 1) {
        pbDest[nPos++] = static_cast<uint8_t>('f' + r / 20);
    }
    if (r % 20 >= 1) {
        pbDest[nPos++] = static_cast<uint8_t>('F' + r % 20);
    }
    pbDest[nPos++] = btDigit;
    *pnDestPos = nPos;
    return kGRFOk;
}

int32_t GRFDataCompress(const uint8_t* pbSrc, uint32_t nSrcLen, uint32_t nBytesPerRow,
                        uint8_t* pbDest, uint32_t* pnDestLen) {
    if (pbSrc == nullptr || pbDest == nullptr || pnDestLen == nullptr || nSrcLen == 0 ||
        nBytesPerRow == 0) {
        return kGRFBadInput;
    }
    // The character count is 32-bit: refuse a bitmap whose output could pass it.
    if (GRFCompressBound(nSrcLen, nBytesPerRow) > UINT32_MAX) {
        return kGRFBadInput;
    }
    const uint32_t nRows = nSrcLen / nBytesPerRow;
    uint32_t nPos = 0;
    const uint8_t* pbPrev = nullptr;
    for (uint32_t r = 0; r < nRows; ++r) {
        const uint8_t* pbRow = pbSrc + static_cast<size_t>(r) * nBytesPerRow;
        if (pbPrev != nullptr && std::memcmp(pbRow, pbPrev, nBytesPerRow) == 0) {
            pbDest[nPos++] = ':';
        } else {
            const int32_t result = compressRow(pbRow, nBytesPerRow, pbDest, &nPos);
            if (result != kGRFOk) {
                return result;
            }
        }
        pbPrev = pbRow;
    }
    *pnDestLen = nPos;
    return kGRFOk;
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

// Value of a hex digit symbol, or -1 ("0"-"9", "A"-"F" only; no lower case).
int32_t digitValue(uint8_t ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// Run length added by a repeat letter, or 0 for any other character.
uint32_t letterValue(uint8_t ch) {
    if (ch >= 'G' && ch <= 'Y') {
        return static_cast<uint32_t>(ch - 'F');
    }
    if (ch >= 'g' && ch <= 'z') {
        return 20u * static_cast<uint32_t>(ch - 'f');
    }
    return 0;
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
// leaves the state and the buffer as they were.
Step decodeChar(DecodeState& s, uint8_t ch, uint32_t nBytesPerRow, uint8_t* pbDest,
                uint32_t nDestCapacity) {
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
    auto* pbDest = static_cast<uint8_t*>(pDest);
    const auto* pbSrc = static_cast<const uint8_t*>(pSrc);
    for (uint32_t i = 0; i < nCount; ++i) {
        pbDest[i] = pbSrc[i];
    }
    return 0;
}

int32_t memsetEx(void* pDest, uint8_t btValue, uint32_t nCount) {
    auto* pbDest = static_cast<uint8_t*>(pDest);
    for (uint32_t i = 0; i < nCount; ++i) {
        pbDest[i] = btValue;
    }
    return 0;
}
