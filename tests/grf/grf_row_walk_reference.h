// The encoder's simple row walk, kept as the reference the fast encoder is
// compared with: one row at a time, the zero tail found by a backward byte
// scan, then the row's nibbles in order, whole bytes that continue the
// pending run taken two nibbles at a time. It writes the same characters as
// GRFDataCompress, and it owns its copy of the run-letter writer so that a
// fault in the production code cannot hide in both.
#ifndef TESTS_GRF_GRF_ROW_WALK_REFERENCE_H
#define TESTS_GRF_GRF_ROW_WALK_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace grfref {

inline uint8_t hexDigit(uint32_t v) {
    return static_cast<uint8_t>(v <= 9 ? '0' + v : 'A' + (v - 10));
}

// "z" per full 400, then one of "g"-"y", then one of "G"-"Y", then the digit.
inline void writeLettersAndDigit(uint8_t btDigit, uint32_t nRepeat, std::string& out) {
    for (uint32_t i = nRepeat / 400; i > 0; --i) {
        out.push_back('z');
    }
    const uint32_t r = nRepeat % 400;
    if (r / 20 >= 1) {
        out.push_back(static_cast<char>('f' + r / 20));
    }
    if (r % 20 >= 1) {
        out.push_back(static_cast<char>('F' + r % 20));
    }
    out.push_back(static_cast<char>(btDigit));
}

// Index of the first byte of the row's zero tail (n when the last byte is not 0).
inline uint32_t zeroTailStart(const uint8_t* pbRow, uint32_t n) {
    uint32_t t = n;
    while (t > 0 && pbRow[t - 1] == 0) {
        --t;
    }
    return t;
}

struct Run {
    uint32_t v;
    uint32_t nLength;
};

inline void writeRun(const Run& run, std::string& out) {
    if (run.nLength == 1) {
        out.push_back(static_cast<char>(hexDigit(run.v)));
        return;
    }
    writeLettersAndDigit(hexDigit(run.v), run.nLength, out);
}

inline void addNibble(Run& run, uint32_t v, std::string& out) {
    if (v == run.v) {
        ++run.nLength;
        return;
    }
    writeRun(run, out);
    run = {v, 1};
}

// One row that does not repeat its predecessor, line break included.
inline void compressRow(const uint8_t* pbRow, uint32_t n, std::string& out) {
    uint32_t nTail = zeroTailStart(pbRow, n);
    if (nTail == 0) {
        nTail = 1;
    }
    const uint32_t nFillByte = (n - nTail >= 2) ? nTail : n;

    Run run{static_cast<uint32_t>(pbRow[0] >> 4), 1};
    addNibble(run, pbRow[0] & 0x0Fu, out);
    uint32_t b = 1;
    while (b < nFillByte) {
        const uint8_t bt = pbRow[b];
        if (bt == run.v * 0x11u) {
            uint32_t e = b + 1;
            while (e < nFillByte && pbRow[e] == bt) {
                ++e;
            }
            run.nLength += 2 * (e - b);
            b = e;
        } else {
            addNibble(run, static_cast<uint32_t>(bt >> 4), out);
            addNibble(run, bt & 0x0Fu, out);
            ++b;
        }
    }
    if (nFillByte < n) {
        if (run.v != 0) {
            writeRun(run, out);
        }
        out.push_back(',');
    } else if (n == 1 && run.nLength == 2 && (run.v == 0x0 || run.v == 0xF)) {
        out.push_back(run.v == 0x0 ? ',' : '!');
    } else {
        writeRun(run, out);
    }
    out += "\r\n";
}

// The characters for the whole rows of the bitmap (nBytesPerRow > 0).
inline std::string rowWalkCompress(const uint8_t* pbSrc, size_t nSrcLen, uint32_t nBytesPerRow) {
    std::string out;
    const size_t nRows = nSrcLen / nBytesPerRow;
    const uint8_t* pbPrev = nullptr;
    for (size_t r = 0; r < nRows; ++r) {
        const uint8_t* pbRow = pbSrc + r * nBytesPerRow;
        if (pbPrev != nullptr && std::memcmp(pbRow, pbPrev, nBytesPerRow) == 0) {
            out.push_back(':');
        } else {
            compressRow(pbRow, nBytesPerRow, out);
        }
        pbPrev = pbRow;
    }
    return out;
}

}  // namespace grfref

#endif  // TESTS_GRF_GRF_ROW_WALK_REFERENCE_H
