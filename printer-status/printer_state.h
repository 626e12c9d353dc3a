// What the printer's status answers mean to the print system: the printer
// state reasons (a bit set with the same bits as the printer application
// library's fixed set, so it passes through unchanged), a message for people,
// the ribbon's supply level; when a printer that stops answering counts as
// not responding; and the label length the printer reports held against the
// loaded media.
#ifndef PRINTER_STATUS_PRINTER_STATE_H
#define PRINTER_STATUS_PRINTER_STATE_H

#include <cstdint>
#include <optional>
#include <string>

#include "host_status.h"

namespace printerstatus {

// Printer state reasons, bit for bit the printer application library's
// reason values (its header's pappl_preason_t); the application checks the
// match at compile time.
using reasonSet = uint32_t;
namespace reason {
inline constexpr reasonSet none = 0x0000;
inline constexpr reasonSet other = 0x0001;
inline constexpr reasonSet coverOpen = 0x0002;
inline constexpr reasonSet inputTrayMissing = 0x0004;
inline constexpr reasonSet markerSupplyEmpty = 0x0008;
inline constexpr reasonSet markerSupplyLow = 0x0010;
inline constexpr reasonSet markerWasteAlmostFull = 0x0020;
inline constexpr reasonSet markerWasteFull = 0x0040;
inline constexpr reasonSet mediaEmpty = 0x0080;
inline constexpr reasonSet mediaJam = 0x0100;
inline constexpr reasonSet mediaLow = 0x0200;
inline constexpr reasonSet mediaNeeded = 0x0400;
inline constexpr reasonSet offline = 0x0800;
inline constexpr reasonSet spoolAreaFull = 0x1000;
inline constexpr reasonSet tonerEmpty = 0x2000;
inline constexpr reasonSet tonerLow = 0x4000;
inline constexpr reasonSet doorOpen = 0x8000;
inline constexpr reasonSet identifyPrinterRequested = 0x10000;
}  // namespace reason

// The reasons that may keep a printer from printing until someone acts:
// media out, head open, ribbon out.
inline constexpr reasonSet kBlockingReasons =
    reason::mediaEmpty | reason::coverOpen | reason::markerSupplyEmpty;

// The answers of one poll: either may be missing (a printer without the
// extended status never sends it).
struct statusSnapshot {
    std::optional<hostStatus> host;
    std::optional<extendedStatus> extended;
};

inline constexpr int kLevelUnknown = -1;

struct printerState {
    reasonSet reasons = reason::none;
    // The conditions in words, joined by "; " ("Out of media; Paused");
    // empty when there is nothing to say.
    std::string message;
    // The ribbon: used in thermal transfer mode; its level is 0 when the
    // printer reports it out, otherwise unknown (printers do not measure it).
    bool ribbonUsed = false;
    int ribbonLevel = kLevelUnknown;
};

// The reasons and message for a snapshot. `jobWaitsForMedia`: a job is
// ready to print, so media that is out is also media needed.
printerState mapStatus(const statusSnapshot& snapshot, bool jobWaitsForMedia);

// Whether a job must wait for the printer: media out or the head open, or
// the ribbon out while the printer prints through one (thermal transfer;
// a printer that does not say which mode it is in is taken to).
bool blocksPrinting(const statusSnapshot& snapshot);

// Decides when a printer that stops answering is reported as not
// responding. Printers may stay silent while media or ribbon is out or the
// head is open, so one missed poll says little: only `missesAllowed`
// consecutive polls without a usable answer make it so. The last good
// snapshot is kept meanwhile, and afterwards too, for the message.
class pollTracker {
   public:
    static constexpr uint32_t kDefaultMissesAllowed = 3;

    explicit pollTracker(uint32_t missesAllowed = kDefaultMissesAllowed);

    // A poll's result: a usable answer when it held either status.
    void record(const answerScan& scan);
    void answered(const statusSnapshot& snapshot);
    void missed();

    bool notResponding() const { return missed_ >= missesAllowed_; }
    uint32_t missedPolls() const { return missed_; }
    const std::optional<statusSnapshot>& lastGood() const { return last_; }

    // The state to report: the last good snapshot's, and once the printer
    // is not responding, offline too, with the message saying so (and what
    // the printer last reported).
    printerState state(bool jobWaitsForMedia) const;

   private:
    uint32_t missesAllowed_;
    uint32_t missed_ = 0;
    std::optional<statusSnapshot> last_;
};

// The label length the printer reports against the loaded media's length.
struct lengthCheck {
    bool checked = false;   // false when either length is not known (0)
    bool mismatch = false;  // further apart than the tolerance
    uint32_t mediaDots = 0; // the loaded media's length at the printer's resolution
    std::string warning;    // the mismatch in words; empty when none
};

inline constexpr uint32_t kMaxDpi = 2400;

// A tolerance of about 2 mm at `dpi`: what label stock and the printer's
// own measurement of it differ by.
uint32_t defaultLengthTolerance(uint32_t dpi);

// `reportedDots`: the printer's label length (hostStatus::labelLengthDots);
// `mediaLength`: the loaded media's length in hundredths of millimetres;
// `dpi`: the printer's resolution (1 .. kMaxDpi, otherwise nothing is
// checked). A mismatch is only reported, never acted on.
lengthCheck checkLabelLength(uint32_t reportedDots, int32_t mediaLength, uint32_t dpi,
                             uint32_t toleranceDots);

}  // namespace printerstatus

#endif
