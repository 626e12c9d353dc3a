// A job to a printer that cannot print waits for it. When the status poll
// last saw the printer out of media, with its head open or out of ribbon,
// the job asks the printer itself on its own connection before it sends
// anything (the poll gives the device to the job), shows the reasons
// (media-needed with the media out) and, while printerstatus::
// blocksPrinting() holds (ribbon out only in thermal transfer), asks again
// every kReadyRecheck until the printer can print; a cancel ends the wait at
// once. A printer that does not answer is not waited for: printers may
// be silent for many reasons, and the printer holds what it cannot print.
//
// Only on the application's own raw: device, whose reads are bounded.
#ifndef ZPL_PRINTER_APP_PRINTER_READY_H
#define ZPL_PRINTER_APP_PRINTER_READY_H

#include <chrono>

#include "jobs/device_writer.h"

inline constexpr std::chrono::seconds kReadyRecheck{2};

enum class readyWait { ready, cancelled };

readyWait waitForReadyPrinter(deviceWriter* target);

#endif  // ZPL_PRINTER_APP_PRINTER_READY_H
