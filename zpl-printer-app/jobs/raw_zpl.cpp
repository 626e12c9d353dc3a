/*
 * Recognises ZPL by its first command and copies a raw document to the printer unchanged. The
 * recogniser looks only at the bytes it is handed, while the copier rereads one descriptor for
 * every copy and passes each chunk to writeChunked, whose result decides whether copying goes on,
 * fails or ends cancelled.
 */
#include "jobs/raw_zpl.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

namespace {

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool isLetter(unsigned char c) {
    // The unsigned char parameter matters: std::isalpha is undefined for negative values other
    // than EOF.
    return std::isalpha(c) != 0;
}

constexpr std::size_t kReadBuffer = 65536;

}  // namespace

bool looksLikeZpl(const unsigned char* header, std::size_t size) {
    std::size_t at = 0;
    if (size >= 3 && header[0] == 0xEF && header[1] == 0xBB && header[2] == 0xBF) {
        at = 3;
    }
    const std::size_t end = std::min(size, kZplSniffBytes);
    while (at < end && isBlank(header[at])) {
        at++;
    }
    // `at` never passes `end`, so this unsigned subtraction cannot wrap: a lone byte order mark
    // gives 3 - 3 = 0 and is refused.
    if (end - at < 3) {
        return false;
    }
    const unsigned char first = header[at];
    const unsigned char second = header[at + 1];
    const unsigned char third = header[at + 2];
    if (first == '^') {
        return std::toupper(second) == 'X' && std::toupper(third) == 'A';
    }
    if (first == '~') {
        return isLetter(second) && isLetter(third);
    }
    if (first == 0x10) {
        return std::toupper(second) == 'C' && std::toupper(third) == 'T';
    }
    return false;
}

rawCopyResult copyRawDocument(int fd, const chunkedWriter& writer, int copies) {
    rawCopyResult result{rawEnd::done, 0, 0, 0};
    std::vector<char> buffer(kReadBuffer);
    const int total = std::max(copies, 1);
    for (int copy = 0; copy < total; copy++) {
        // Each copy leaves the descriptor at its end, so without this the second would read
        // nothing. A descriptor that cannot seek fails here before any byte is sent.
        if (lseek(fd, 0, SEEK_SET) < 0) {
            result.end = rawEnd::readFailed;
            result.error = errno;
            return result;
        }
        for (;;) {
            const ssize_t nRead = read(fd, buffer.data(), buffer.size());
            if (nRead < 0 && errno == EINTR) {
                continue;
            }
            if (nRead < 0) {
                result.end = rawEnd::readFailed;
                result.error = errno;
                return result;
            }
            if (nRead == 0) {
                break;
            }
            const iovec piece{buffer.data(), static_cast<std::size_t>(nRead)};
            const sinkResult written = writeChunked(writer, &piece, 1, false);
            // Counted before the result is checked, so the part of a failed or cancelled chunk
            // that went out is included.
            result.nWritten += written.nWritten;
            if (written.end == sinkEnd::failed) {
                result.end = rawEnd::writeFailed;
                result.error = written.error;
                return result;
            }
            if (written.end == sinkEnd::cancelled) {
                const iovec ending{const_cast<char*>(kRawCancelEnding.data()),
                                   kRawCancelEnding.size()};
                // The ending is not document data, so its bytes stay out of nWritten, and its own
                // failure still reports a cancel.
                writeChunked(writer, &ending, 1, true);
                result.end = rawEnd::cancelled;
                return result;
            }
        }
        result.copiesDone++;
    }
    if (writer.flush != nullptr) {
        writer.flush(writer.context);
    }
    return result;
}
