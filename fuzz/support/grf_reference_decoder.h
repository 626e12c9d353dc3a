// A plain reference decoder for the compressed graphic form of the "~DG"
// download, written straight from the format's rules: every digit applied
// one nibble at a time, every fill and row copy one byte at a time. A symbol
// that would write at or past the buffer's capacity is refused before it
// changes anything. It shares no code with the production decoders, so the
// fuzz targets can hold both of them against it character by character.
#ifndef FUZZ_SUPPORT_GRF_REFERENCE_DECODER_H
#define FUZZ_SUPPORT_GRF_REFERENCE_DECODER_H

#include <cstdint>

#include "GRFDataCompress.h"

namespace grfrefdecode {

// The decoding state: write position, current byte, bits pending (0 or 4),
// repeat count and bytes produced.
struct State {
    uint32_t nPos = 0;
    uint8_t btCur = 0;
    uint32_t nBits = 0;
    uint32_t nRepeat = 1;
    uint32_t nLen = 0;
};

inline bool sameState(const State& a, const State& b) {
    return a.nPos == b.nPos && a.btCur == b.btCur && a.nBits == b.nBits && a.nRepeat == b.nRepeat &&
           a.nLen == b.nLen;
}

enum class Step { kApplied, kLineBreak, kNotSymbol, kRowRepeatEarly, kOutputFull };

inline void store(State& s, uint8_t bt, uint8_t* pbDest) {
    pbDest[s.nPos] = bt;
    s.nPos++;
    s.nLen++;
}

// A hex digit stands for N nibbles: the repeat count minus 1 from 2 on, else
// the count itself.
inline Step digit(State& s, uint32_t v, uint8_t* pbDest, uint32_t nCapacity) {
    const uint64_t nApply = s.nRepeat >= 2 ? s.nRepeat - 1u : s.nRepeat;
    const uint64_t nBytes = (s.nBits + 4 * nApply) / 8;
    if (s.nPos + nBytes > nCapacity) {
        return Step::kOutputFull;
    }
    for (uint64_t i = 0; i < nApply; i++) {
        s.btCur = static_cast<uint8_t>(s.btCur | v);
        s.nBits += 4;
        if (s.nBits == 4) {
            s.btCur = static_cast<uint8_t>(s.btCur << 4);
        }
        if (s.nBits == 8) {
            store(s, s.btCur, pbDest);
            s.btCur = 0;
            s.nBits = 0;
        }
    }
    s.nRepeat = 1;
    return Step::kApplied;
}

// "," (low nibble 0, bytes 0x00) and "!" (low nibble 0xF, bytes 0xFF).
inline Step fill(State& s, uint8_t btLow, uint8_t btFill, uint32_t nBytesPerRow, uint8_t* pbDest,
                 uint32_t nCapacity) {
    const uint64_t nHalf = s.nBits == 4 ? 1 : 0;
    const uint64_t nFill = nBytesPerRow - (s.nPos + nHalf) % nBytesPerRow;
    if (s.nPos + nHalf + nFill > nCapacity) {
        return Step::kOutputFull;
    }
    if (nHalf != 0) {
        store(s, static_cast<uint8_t>(s.btCur | btLow), pbDest);
    }
    for (uint64_t i = 0; i < nFill; i++) {
        store(s, btFill, pbDest);
    }
    s.btCur = 0;
    s.nBits = 0;
    return Step::kApplied;
}

inline Step rowRepeat(State& s, uint32_t nBytesPerRow, uint8_t* pbDest, uint32_t nCapacity) {
    if (s.nPos < nBytesPerRow) {
        return Step::kRowRepeatEarly;
    }
    if (static_cast<uint64_t>(s.nPos) + nBytesPerRow > nCapacity) {
        return Step::kOutputFull;
    }
    for (uint32_t i = 0; i < nBytesPerRow; i++) {
        store(s, pbDest[s.nPos - nBytesPerRow], pbDest);
    }
    s.btCur = 0;
    s.nBits = 0;
    return Step::kApplied;
}

// Applies one character; anything but kApplied leaves state and buffer alone.
inline Step step(State& s, uint8_t ch, uint32_t nBytesPerRow, uint8_t* pbDest, uint32_t nCapacity) {
    if (ch >= '0' && ch <= '9') {
        return digit(s, static_cast<uint32_t>(ch - '0'), pbDest, nCapacity);
    }
    if (ch >= 'A' && ch <= 'F') {
        return digit(s, static_cast<uint32_t>(ch - 'A' + 10), pbDest, nCapacity);
    }
    if (ch >= 'G' && ch <= 'Y') {
        s.nRepeat += static_cast<uint32_t>(ch - 'F');
        return Step::kApplied;
    }
    if (ch >= 'g' && ch <= 'z') {
        s.nRepeat += 20u * static_cast<uint32_t>(ch - 'f');
        return Step::kApplied;
    }
    if (ch == ',') {
        return fill(s, 0x00, 0x00, nBytesPerRow, pbDest, nCapacity);
    }
    if (ch == '!') {
        return fill(s, 0x0F, 0xFF, nBytesPerRow, pbDest, nCapacity);
    }
    if (ch == ':') {
        return rowRepeat(s, nBytesPerRow, pbDest, nCapacity);
    }
    if (ch == '\r' || ch == '\n') {
        return Step::kLineBreak;
    }
    return Step::kNotSymbol;
}

// True for the characters of the format, line breaks included.
inline bool isSymbol(uint8_t ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Y') || (ch >= 'g' && ch <= 'z') ||
           ch == ',' || ch == '!' || ch == ':' || ch == '\r' || ch == '\n';
}

// What the whole-buffer decoder must answer.
struct Whole {
    int32_t nResult;
    bool bLenWritten;
    uint32_t nLen;
};

inline Whole decodeAll(const uint8_t* pbSrc, uint32_t nSrcLen, uint32_t nBytesPerRow,
                       uint8_t* pbDest, uint32_t nCapacity) {
    if (nSrcLen == 0 || nBytesPerRow == 0 || nCapacity == 0) {
        return {kGRFBadInput, false, 0};
    }
    State s;
    for (uint32_t i = 0; i < nSrcLen; i++) {
        switch (step(s, pbSrc[i], nBytesPerRow, pbDest, nCapacity)) {
            case Step::kApplied:
            case Step::kLineBreak:
                break;
            case Step::kNotSymbol:
                return {kGRFBadInput, true, s.nLen};
            case Step::kRowRepeatEarly:
                return {kGRFRowRepeatTooEarly, false, 0};
            case Step::kOutputFull:
                return {kGRFOutputFull, true, s.nLen};
        }
    }
    return {kGRFOk, true, s.nLen};
}

// What the single-character decoder must answer for one character.
inline int32_t decodeOne(State& s, uint8_t ch, uint32_t nBytesPerRow, uint8_t* pbDest,
                         uint32_t nExpectedLen, uint32_t nCapacity) {
    switch (step(s, ch, nBytesPerRow, pbDest, nCapacity)) {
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
    if (s.nLen == nExpectedLen) {
        return kGRFOk;
    }
    return s.nLen > nExpectedLen ? kGRFTooMuch : kGRFNeedMore;
}

}  // namespace grfrefdecode

#endif  // FUZZ_SUPPORT_GRF_REFERENCE_DECODER_H
