// Asking a label printer for its status over the device's back channel: the
// query bytes, and reading the answer within bounds. No libpappl here: the
// caller hands in the device's write and read as callbacks, so the same
// code runs over a printer and over scripted answers in tests.
//
// The query asks for the extended status first and the host status last
// ("~HQES~HS"): a printer answers them in order, and one without the
// extended status answers the host status only, so the host status
// answer, once whole, is the last byte to wait for. Reading stops there,
// when a read brings nothing (the device's own timeout), fails, the answer
// grows past a few frames' worth of bytes (garbage that never ends), or
// the time budget is spent (checked between reads: a single read may take
// as long as the device lets it).
#ifndef ZPL_PRINTER_APP_STATUS_QUERY_H
#define ZPL_PRINTER_APP_STATUS_QUERY_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

#include "host_status.h"

// What is written to the printer for one status poll.
inline constexpr std::string_view kStatusQuery = "~HQES~HS";

// The most answer bytes kept: several times the longest answer.
inline constexpr std::size_t kMaxAnswerBytes = 4096;

struct statusChannel {
    void* context = nullptr;
    // Writes all bytes or fails (false).
    bool (*write)(void* context, const void* data, std::size_t nBytes) = nullptr;
    // Reads up to `nBytes`; 0 or less when nothing came within the device's
    // own timeout or the read failed.
    ssize_t (*read)(void* context, void* buffer, std::size_t nBytes) = nullptr;
};

enum class queryEnd {
    answered,    // the host status came whole
    incomplete,  // something came, but no whole host status
    silent,      // nothing came
    writeFailed,  // the query could not be sent
};

struct queryResult {
    queryEnd end = queryEnd::silent;
    printerstatus::answerScan scan;  // of the bytes read
    std::size_t nBytes = 0;          // bytes read in all
};

// Sends kStatusQuery and reads the answer within `budget`.
queryResult queryPrinterStatus(const statusChannel& channel, std::chrono::milliseconds budget);

#endif  // ZPL_PRINTER_APP_STATUS_QUERY_H
