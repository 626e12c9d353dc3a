// A plain reference encoder for the compressed graphic form of the "~DG"
// download, written straight from the format's rules: one nibble at a time,
// with the zero-fill test at every byte boundary. It is slow and obvious on
// purpose, so that tests can hold the production encoder (and everything
// that sends its output) against an encoding that shares none of its code.
#ifndef TESTS_SUPPORT_GRF_REFERENCE_H
#define TESTS_SUPPORT_GRF_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace grfreference {

// Repeat letters for a run of `n` nibbles: "z" per 400, then one of "g".."y"
// for the twenties, then one of "G".."Y" for the rest.
inline std::string runLetters(uint32_t n) {
    std::string out(n / 400, 'z');
    const uint32_t rest = n % 400;
    if (rest / 20 != 0) {
        out += static_cast<char>('f' + rest / 20);
    }
    if (rest % 20 != 0) {
        out += static_cast<char>('F' + rest % 20);
    }
    return out;
}

inline char hexDigit(uint32_t v) {
    return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

// Nibble j of a row: the high nibble of byte j / 2 when j is even, else the
// low nibble.
inline uint32_t nibble(const uint8_t* row, uint32_t j) {
    const uint8_t b = row[j / 2];
    return j % 2 == 0 ? static_cast<uint32_t>(b >> 4) : static_cast<uint32_t>(b & 0x0F);
}

// True when bytes b .. n-1 of the row are all 0x00 and there are two or more.
inline bool zeroTailFrom(const uint8_t* row, uint32_t b, uint32_t n) {
    if (n - b < 2) {
        return false;
    }
    for (uint32_t i = b; i < n; i++) {
        if (row[i] != 0) {
            return false;
        }
    }
    return true;
}

// One run: a bare digit for one nibble, letters and the digit for more.
inline void writeRun(std::string& out, uint32_t digit, uint32_t length) {
    if (length >= 2) {
        out += runLetters(length);
    }
    out += hexDigit(digit);
}

inline void encodeRow(std::string& out, const uint8_t* row, uint32_t n) {
    uint32_t digit = nibble(row, 0);
    uint32_t length = 1;
    for (uint32_t j = 1; j < 2 * n; j++) {
        if (j % 2 == 0 && zeroTailFrom(row, j / 2, n)) {
            if (digit != 0) {
                writeRun(out, digit, length);
            }
            out += ',';
            out += "\r\n";
            return;
        }
        const uint32_t c = nibble(row, j);
        if (c == digit) {
            length++;
        } else {
            writeRun(out, digit, length);
            digit = c;
            length = 1;
        }
    }
    if (n == 1 && length == 2 && digit == 0x0) {
        out += ',';
    } else if (n == 1 && length == 2 && digit == 0xF) {
        out += '!';
    } else {
        writeRun(out, digit, length);
    }
    out += "\r\n";
}

inline bool sameRow(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// The compressed form of the whole rows of `bitmap` (`size` bytes, rows of
// `bytesPerRow` bytes); bytes after the last whole row are not encoded.
inline std::string encode(const uint8_t* bitmap, std::size_t size, uint32_t bytesPerRow) {
    std::string out;
    if (bytesPerRow == 0) {
        return out;
    }
    const std::size_t rows = size / bytesPerRow;
    for (std::size_t r = 0; r < rows; r++) {
        const uint8_t* row = bitmap + r * bytesPerRow;
        if (r > 0 && sameRow(row, row - bytesPerRow, bytesPerRow)) {
            out += ':';
        } else {
            encodeRow(out, row, bytesPerRow);
        }
    }
    return out;
}

}  // namespace grfreference

#endif  // TESTS_SUPPORT_GRF_REFERENCE_H
