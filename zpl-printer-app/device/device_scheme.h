// The application's own device for raw-port printers, raw://HOST[:PORT],
// registered with libpappl as a device scheme (addRawScheme(), before the
// main loop). libpappl's own socket device writes without a deadline: a
// printer that stops reading holds the job's write, whatever its cancel,
// until the connection closes (minutes). This one writes and reads on
// raw_socket's bounded code: writes end within kWatchSlice of a cancel and
// after kStallLimit without progress; reads wait kReadLimit at most.
//
// libpappl finds a scheme by its name, its own registered first, so the
// name "socket" stays libpappl's: printers added with socket:// URIs keep
// libpappl's device (the status poll asks them over this code all the
// same, on a connection of its own).
//
// A job's writer (jobs/device_writer.h) writes to this device directly
// (rawWrite(), bypassing libpappl's buffer), so that it knows to the byte
// what the printer took and can stop on the job's cancel.
#ifndef ZPL_PRINTER_APP_DEVICE_DEVICE_SCHEME_H
#define ZPL_PRINTER_APP_DEVICE_DEVICE_SCHEME_H

#include <chrono>

#include "device/raw_socket.h"
#include "server/pappl_include.h"

// How long libpappl's own writes wait for a printer that takes nothing (a
// job's writes wait the server's stall-timeout).
inline constexpr std::chrono::seconds kStallLimit{30};
// How long the ending of a cancelled job may take to go out.
inline constexpr std::chrono::seconds kEndingLimit{5};
// How long a read waits for the printer's answer; a connect for the
// printer. libpappl opens a job's device holding the printer's lock (its
// requests, and the state's saves, wait meanwhile) and tries again every
// 5 s without it: a printer that does not answer is given 2 s a try.
inline constexpr std::chrono::milliseconds kReadLimit{1000};
inline constexpr std::chrono::seconds kConnectLimit{2};

// Registers the raw: scheme. Call once, before libpappl opens any device
// and after libpappl registered its own (see addRawScheme's body).
void addRawScheme();

// The connection of a device of the raw: scheme.
struct rawDevice {
    int fd = -1;
    std::size_t nWritten = 0;  // bytes the kernel took in all
    // Closed by a reset: what the kernel still holds for the printer is
    // dropped (the rest of a cancelled or failed job), not sent on later.
    bool bResetOnClose = false;
};

// `device`'s connection when `deviceUri` (the printer's) is a raw: URI,
// otherwise null.
rawDevice* rawDeviceOf(pappl_device_t* device, const char* deviceUri);

// Writes through `raw` as writeRaw() does, counting what went out.
writeOutcome rawWrite(rawDevice* raw, const void* data, std::size_t nBytes,
                      std::chrono::milliseconds stallLimit, const ioWatch* watch);

#endif  // ZPL_PRINTER_APP_DEVICE_DEVICE_SCHEME_H
