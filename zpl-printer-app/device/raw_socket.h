// A raw-port printer's connection (TCP, port 9100 unless the URI names
// another), on plain sockets and poll(): the job's writes and the status
// channel's reads both run on this code, and none of it waits without a
// limit.
//
// A write waits for the printer to take bytes, at most `stallLimit` without
// any progress (a printer that stopped reading ends the write, however long
// the stream), and looks at the job's cancel every kWatchSlice while it
// waits, so that a cancel ends a write within a fraction of a second. A
// read waits at most its own limit. The send buffer is kept small, so that
// what the kernel holds for a printer that stopped reading stays small too,
// and what the printer took is what was written less the bytes it has not
// acknowledged (unsentBytes()).
#ifndef ZPL_PRINTER_APP_DEVICE_RAW_SOCKET_H
#define ZPL_PRINTER_APP_DEVICE_RAW_SOCKET_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

// The application's own device scheme: raw://HOST[:PORT].
inline constexpr const char* kRawScheme = "raw";
inline constexpr int kRawDefaultPort = 9100;

// How often a waiting write or read looks at its watch.
inline constexpr std::chrono::milliseconds kWatchSlice{100};

// The send buffer asked for each connection.
inline constexpr int kSendBufferBytes = 65536;

struct rawEndpoint {
    std::string host;
    int port = kRawDefaultPort;
};

// Reads `uri` as SCHEME://HOST[:PORT][/] for the scheme `scheme` ("raw",
// or libpappl's "socket", which names printers the same way); an IPv6
// address in brackets. False for anything else.
bool parseRawUri(const char* uri, const char* scheme, rawEndpoint* endpoint);

// What a waiting write or read asks between its slices: whether to give up
// (a cancelled job, a status poll whose printer a job now wants).
struct ioWatch {
    void* context = nullptr;
    bool (*stop)(void* context) = nullptr;
};

// Connects within `limit` (the name lookup included when HOST is a
// number; a name is looked up by the system's resolver). The descriptor, or
// -1 with the reason in `error`.
int connectRaw(const rawEndpoint& endpoint, std::chrono::milliseconds limit, std::string* error);

enum class writeEnd {
    done,       // every byte taken
    stopped,    // the watch said stop
    stalled,    // the printer took nothing for `stallLimit`
    failed,     // the connection failed (error)
};
struct writeOutcome {
    writeEnd end = writeEnd::done;
    std::size_t nWritten = 0;  // bytes the kernel took
    int error = 0;             // errno when failed
};

// Writes `nBytes` of `data` to `fd` (non-blocking) as described above;
// `watch` may be null (or have no stop) for a write that must not stop.
writeOutcome writeRaw(int fd, const void* data, std::size_t nBytes,
                      std::chrono::milliseconds stallLimit, const ioWatch* watch);

// Reads up to `nBytes` of what arrives within `limit`: the bytes read, 0
// when nothing came (or the printer closed the connection or the watch
// said stop), -1 when the read failed.
ssize_t readRaw(int fd, void* buffer, std::size_t nBytes, std::chrono::milliseconds limit,
                const ioWatch* watch);

// Bytes written to `fd` that the printer has not yet acknowledged; 0 when
// the system cannot tell.
std::size_t unsentBytes(int fd);

enum class drainEnd {
    drained,  // the printer acknowledged every byte
    broken,   // the connection failed first (the printer dropped it)
    stalled,  // the printer acknowledged nothing more for `stallLimit`
    stopped,  // the watch said stop
};

// Waits until the printer has acknowledged every byte written to `fd`:
// a job is done only once its last label reached the printer.
drainEnd drainRaw(int fd, std::chrono::milliseconds stallLimit, const ioWatch* watch);

#endif  // ZPL_PRINTER_APP_DEVICE_RAW_SOCKET_H
