// Documents in the printer's own language: recognising them by their first
// bytes, and sending them on byte for byte.
#ifndef ZPL_PRINTER_APP_RAW_ZPL_H
#define ZPL_PRINTER_APP_RAW_ZPL_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jobs/chunked_writer.h"

// The project's MIME type for printer-ready ZPL II.
inline constexpr const char* kZplMimeType = "application/x-zpl";

// How far into a document its first command may lie (after white space).
inline constexpr std::size_t kZplSniffBytes = 4096;

// Whether a document whose first bytes are `header` is ZPL II: after white
// space (and a UTF-8 byte order mark), a format start "^XA", a control
// command ("~" and two letters), or the control prefix's stand-in 0x10 and
// "CT" as a printer stream from the CUPS filter begins.
bool looksLikeZpl(const unsigned char* header, std::size_t size);

// What a cancel inside a raw document sends after the bytes that went out:
// the abort of a graphic download the cut may lie in, the command prefixes
// set back to the usual ones, and the cancel of a format begun ("~JX"), so
// that the printer takes the next job from a clean start.
inline constexpr std::string_view kRawCancelEnding =
    "~DN"
    "\x10"
    "CT~~CD,~CC^~CT~"
    "~JX";

// What a job begins with when the last stream to the printer may have
// ended inside a graphic download: its end (nothing when none is open).
inline constexpr std::string_view kEndDownload = "~DN";

enum class rawEnd { done, cancelled, readFailed, writeFailed };
struct rawCopyResult {
    rawEnd end;
    uint64_t nWritten;  // document bytes sent, over all copies
    int copiesDone;     // copies sent whole
    int error;          // errno when failed
};

// Sends the file read from `fd` `copies` times (1 when less) through
// `writer`, each time from its first byte. A cancel between two chunks stops
// it and sends kRawCancelEnding.
rawCopyResult copyRawDocument(int fd, const chunkedWriter& writer, int copies);

#endif  // ZPL_PRINTER_APP_RAW_ZPL_H
