#include "GRFDataCompress.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint8_t kLineBreak[2] = {'\r', '\n'};

uint8_t hexDigit(uint32_t v) {
    return static_cast<uint8_t>(v <= 9 ? '0' + v : 'A' + (v - 10));
}

// Nibble j of a row: the high nibble of byte j/2 for even j, the low one for odd j.
uint8_t nibbleDigit(const uint8_t* pbRow, uint32_t j) {
    const uint8_t bt = pbRow[j / 2];
    return hexDigit((j & 1u) ? (bt & 0x0Fu) : (bt >> 4));
}

// Index of the first byte of the row's zero tail (n when the last byte is not 0).
uint32_t zeroTailStart(const uint8_t* pbRow, uint32_t n) {
    uint32_t t = n;
    while (t > 0 && pbRow[t - 1] == 0) {
        --t;
    }
    return t;
}

// The pending run goes out as a bare digit when it is one nibble long.
int32_t writeRun(uint8_t btDigit, uint32_t nLength, uint8_t* pbDest, uint32_t* pnPos) {
    return GRFWriteData(btDigit, nLength >= 2 ? nLength : 0, pbDest, pnPos);
}

// Encodes one row that does not repeat its predecessor, line break included.
int32_t compressRow(const uint8_t* pbRow, uint32_t n, uint8_t* pbDest, uint32_t* pnPos) {
    // The zero fill replaces a tail of at least two 0x00 bytes starting at byte 1
    // or later; the first byte boundary that passes is the tail's start (or 1).
    uint32_t nTail = zeroTailStart(pbRow, n);
    if (nTail == 0) {
        nTail = 1;
    }
    const uint32_t nFillByte = (n - nTail >= 2) ? nTail : n;

    uint8_t btDigit = nibbleDigit(pbRow, 0);
    uint32_t nLength = 1;
    int32_t result = kGRFOk;
    const uint32_t nNibbles = 2 * n;
    for (uint32_t j = 1; j < nNibbles; ++j) {
        if ((j & 1u) == 0 && j / 2 == nFillByte) {
            if (btDigit != '0') {
                result = writeRun(btDigit, nLength, pbDest, pnPos);
                if (result != kGRFOk) {
                    return result;
                }
            }
            pbDest[(*pnPos)++] = ',';
            break;
        }
        const uint8_t c = nibbleDigit(pbRow, j);
        if (c == btDigit) {
            ++nLength;
        } else {
            result = writeRun(btDigit, nLength, pbDest, pnPos);
            if (result != kGRFOk) {
                return result;
            }
            btDigit = c;
            nLength = 1;
        }
        if (j == nNibbles - 1) {
            if (n == 1 && nLength == 2 && btDigit == '0') {
                pbDest[(*pnPos)++] = ',';
            } else if (n == 1 && nLength == 2 && btDigit == 'F') {
                pbDest[(*pnPos)++] = '!';
            } else {
                result = writeRun(btDigit, nLength, pbDest, pnPos);
                if (result != kGRFOk) {
                    return result;
                }
            }
        }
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
