// The printer's answers to its status queries, read from a byte buffer: the
// host status (three framed strings of comma-separated numbers) and, on
// printers that know it, the extended status (error and warning bit masks).
//
// Each answer string is framed by STX (0x02) and ETX (0x03); printers put CR
// LF after each ETX. The host status strings are, field by field:
//
//   first   aaa,b,c,dddd,eee,f,g,h,iii,j,k,l
//   second  mmm,n,o,p,q,r,s,t,uuuuuuuu,v,www
//   third   xxxx,y
//
// (the meaning of each field is beside its member in hostStatus below). The
// extended status is one framed block of text lines:
//
//   PRINTER STATUS
//      ERRORS:         1 00000000 00000005
//      WARNINGS:       1 00000000 00000002
//
// each line a label, a flag (1 when any bit is set) and the 64-bit mask as
// two groups of 8 hex digits, the high group first.
//
// No I/O here: the caller writes the query bytes to the printer, reads what
// comes back (with its own timeout) and hands the bytes to
// parseStatusAnswers(). Every field is checked (digits only, no wider than
// its documented width, within its range); whatever does not parse is
// counted and described, never guessed at, and no read leaves the buffer.
#ifndef PRINTER_STATUS_HOST_STATUS_H
#define PRINTER_STATUS_HOST_STATUS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace printerstatus {

// The queries, as sent to the printer (control commands, no line end needed).
inline constexpr std::string_view kHostStatusQuery = "~HS";
inline constexpr std::string_view kExtendedStatusQuery = "~HQES";

// The print mode the printer reports (field r).
enum class printMode : uint8_t {
    rewind,
    peelOff,
    tearOff,
    cutter,
    applicator,
    delayedCut,
    unknown,  // a digit beyond the modes listed above (newer firmware)
};

// One host status answer, all three strings.
struct hostStatus {
    // First string.
    uint32_t interfaceSettings = 0;  // aaa: serial interface settings, 0..255
    bool paperOut = false;           // b
    bool paused = false;             // c
    uint32_t labelLengthDots = 0;    // dddd: label length, dots
    uint32_t formatsInBuffer = 0;    // eee: formats waiting in the receive buffer
    bool bufferFull = false;         // f
    bool diagnosticMode = false;     // g: communications diagnostic mode
    bool partialFormat = false;      // h: a format is partly received
    bool corruptRam = false;         // j: configuration data lost
    bool underTemperature = false;   // k: print head too cold
    bool overTemperature = false;    // l: print head too hot
    // Second string.
    uint32_t functionSettings = 0;  // mmm: 0..255
    bool headUp = false;            // o: print head open
    bool ribbonOut = false;         // p
    bool thermalTransfer = false;   // q: thermal transfer mode (ribbon used)
    printMode mode = printMode::tearOff;  // r
    uint8_t modeDigit = 2;                // r as sent, 0..9
    uint32_t printWidthMode = 0;          // s
    bool labelWaiting = false;            // t: a label waits to be taken (peel-off)
    uint32_t labelsRemaining = 0;         // uuuuuuuu: labels left in the batch
    bool formatWhilePrinting = false;     // v
    uint32_t graphicsStored = 0;          // www: graphics stored in memory
    // Third string.
    uint32_t password = 0;     // xxxx
    bool staticRam = false;    // y: static RAM installed
};

// Error bits of the extended status, as the printer reports them. Bits not
// named here are kept in the mask and reported as a printer error.
namespace errorBit {
inline constexpr uint64_t mediaOut = 0x1;
inline constexpr uint64_t ribbonOut = 0x2;
inline constexpr uint64_t headOpen = 0x4;
inline constexpr uint64_t cutterFault = 0x8;
inline constexpr uint64_t headOverTemperature = 0x10;
inline constexpr uint64_t motorOverTemperature = 0x20;
inline constexpr uint64_t badHeadElement = 0x40;
inline constexpr uint64_t headDetection = 0x80;
}  // namespace errorBit

// Warning bits of the extended status.
namespace warningBit {
inline constexpr uint64_t calibrateMedia = 0x1;
inline constexpr uint64_t cleanHead = 0x2;
inline constexpr uint64_t replaceHead = 0x4;
inline constexpr uint64_t paperNearEnd = 0x8;
}  // namespace warningBit

struct extendedStatus {
    uint64_t errors = 0;
    uint64_t warnings = 0;
};

// What went wrong first in a buffer, for a log line: a fixed text and the
// byte offset where it was seen. `what` is null when nothing went wrong.
struct parseFault {
    const char* what = nullptr;
    std::size_t offset = 0;
};

// Everything a buffer of answers held.
struct answerScan {
    // The last complete answer of each kind in the buffer (the freshest).
    std::optional<hostStatus> host;
    std::optional<extendedStatus> extended;
    uint32_t hostAnswers = 0;      // complete host status answers seen
    uint32_t extendedAnswers = 0;  // complete extended status answers seen

    // The buffer ends inside an answer (a string without its ETX yet, or a
    // host status with fewer than three strings): more bytes may complete
    // it. `pendingFrom` is where that answer begins; the caller can drop
    // the bytes before it and append the next read to the rest.
    bool cutShort = false;
    uint8_t pendingStrings = 0;  // host status strings of that answer already read, 0..2
    std::size_t pendingFrom = 0;  // == the buffer's size when nothing is pending

    // Bytes that belong to no complete answer (garbage, broken strings,
    // strings of an answer that was dropped), line ends not counted, and
    // the first fault among them. A pending answer's bytes are not counted.
    std::size_t ignoredBytes = 0;
    parseFault firstFault;
};

// The longest STX ... ETX frame read as an answer string; a longer one is
// not an answer (the longest real one, the extended status, is about 100).
inline constexpr std::size_t kMaxFrameBytes = 256;

// Reads every answer in `bytes`, in one pass, without allocating.
answerScan parseStatusAnswers(std::span<const uint8_t> bytes);

// The same on text (for tests and callers holding a string).
answerScan parseStatusAnswers(std::string_view text);

}  // namespace printerstatus

#endif
