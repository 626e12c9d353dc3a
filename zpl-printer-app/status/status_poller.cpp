#include "status/status_poller.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "server/drivers.h"
#include "status/printer_supplies.h"
#include "status/status_query.h"

namespace ps = printerstatus;

// The status the printer reports, bit for bit libpappl's reasons.
static_assert(ps::reason::other == PAPPL_PREASON_OTHER);
static_assert(ps::reason::coverOpen == PAPPL_PREASON_COVER_OPEN);
static_assert(ps::reason::markerSupplyEmpty == PAPPL_PREASON_MARKER_SUPPLY_EMPTY);
static_assert(ps::reason::mediaEmpty == PAPPL_PREASON_MEDIA_EMPTY);
static_assert(ps::reason::mediaJam == PAPPL_PREASON_MEDIA_JAM);
static_assert(ps::reason::mediaLow == PAPPL_PREASON_MEDIA_LOW);
static_assert(ps::reason::mediaNeeded == PAPPL_PREASON_MEDIA_NEEDED);
static_assert(ps::reason::offline == PAPPL_PREASON_OFFLINE);

namespace {

// The reasons the poller sets and clears; libpappl's others are left alone.
constexpr pappl_preason_t kOwnReasons =
    PAPPL_PREASON_OTHER | PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_MARKER_SUPPLY_EMPTY |
    PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_JAM | PAPPL_PREASON_MEDIA_LOW |
    PAPPL_PREASON_MEDIA_NEEDED | PAPPL_PREASON_OFFLINE;

// How often a printer that is not responding is asked.
constexpr std::chrono::milliseconds kSilentInterval{30000};

// The time a poll waits for an answer beyond its first read.
constexpr std::chrono::milliseconds kAnswerBudget{2000};

bool writeDevice(void* context, const void* data, std::size_t nBytes) {
    auto* device = static_cast<pappl_device_t*>(context);
    const ssize_t written = papplDeviceWrite(device, data, nBytes);
    papplDeviceFlush(device);
    return written >= 0 && static_cast<std::size_t>(written) == nBytes;
}

ssize_t readDevice(void* context, void* buffer, std::size_t nBytes) {
    return papplDeviceRead(static_cast<pappl_device_t*>(context), buffer, nBytes);
}

bool fileDevice(const char* uri) {
    return uri == nullptr || std::strncmp(uri, "file:", 5) == 0;
}

// The loaded media's length, hundredths of a millimetre (0 when unknown).
int32_t loadedLength(pappl_printer_t* printer) {
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return 0;
    }
    return data->media_ready[0].size_length;
}

}  // namespace

struct statusPoller::entry {
    pappl_printer_t* printer = nullptr;
    int32_t dpi = 0;
    bool bPolled = false;
    bool bBusy = false;  // a poll uses the printer
    std::chrono::steady_clock::time_point due{};
    ps::pollTracker tracker;
    time_t lastAnswer = 0;
    // What was last applied, and told in the log.
    bool bApplied = false;
    ps::printerState applied;
    std::string lengthWarning;
};

statusPoller::statusPoller(std::chrono::milliseconds interval) : interval_(interval) {}

statusPoller::~statusPoller() {
    stop();
}

void statusPoller::start() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
        bStop_ = false;
        thread_ = std::thread(&statusPoller::run, this);
    }
}

void statusPoller::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        bStop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void statusPoller::add(pappl_printer_t* printer) {
    auto e = std::make_unique<entry>();
    e->printer = printer;
    e->dpi = driverResolution(papplPrinterGetDriverName(printer));
    e->bPolled = !fileDevice(papplPrinterGetDeviceURI(printer));
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_[papplPrinterGetID(printer)] = std::move(e);
    changed_.notify_all();
}

void statusPoller::remove(pappl_printer_t* printer) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = entries_.find(papplPrinterGetID(printer));
    if (found == entries_.end() || found->second->printer != printer) {
        return;
    }
    changed_.wait(lock, [&found] { return !found->second->bBusy; });
    entries_.erase(found);
}

printerReport statusPoller::report(int printerId) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    printerReport r;
    const auto found = entries_.find(printerId);
    if (found == entries_.end()) {
        return r;
    }
    const entry& e = *found->second;
    r.bPolled = e.bPolled;
    r.bAnswered = e.tracker.lastGood().has_value();
    r.lastAnswer = e.lastAnswer;
    r.missedPolls = e.tracker.missedPolls();
    r.state = e.applied;
    r.lengthWarning = e.lengthWarning;
    return r;
}

void statusPoller::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!bStop_) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<int> due;
        for (const auto& [id, e] : entries_) {
            if (e->bPolled && e->due <= now) {
                due.push_back(id);
            }
        }
        for (const int id : due) {
            const auto found = entries_.find(id);
            if (bStop_ || found == entries_.end()) {
                continue;
            }
            entry& e = *found->second;
            e.bBusy = true;
            lock.unlock();
            poll(e);
            lock.lock();
            e.bBusy = false;
            // A printer that does not answer is asked less often: each
            // unanswered poll holds the device for libpappl's whole read
            // timeout, and a job that comes meanwhile waits for it.
            e.due = std::chrono::steady_clock::now() +
                    (e.tracker.notResponding() ? std::max(interval_, kSilentInterval) : interval_);
            changed_.notify_all();
        }
        changed_.wait_for(lock, std::chrono::milliseconds(250));
    }
}

// Runs without the lock, on a printer marked busy.
void statusPoller::poll(entry& e) {
    pappl_printer_t* printer = e.printer;
    const bool bJobs = papplPrinterGetNumberOfActiveJobs(printer) > 0;
    if (bJobs && papplPrinterGetState(printer) != IPP_PSTATE_STOPPED) {
        // The device is the job's.
        apply(e, true);
        return;
    }
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (device == nullptr) {
        // In use after all, or it cannot be opened (the printer is off or
        // unreachable): only the latter is a missed poll.
        if (papplPrinterGetNumberOfActiveJobs(printer) == 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            e.tracker.missed();
        }
        apply(e, bJobs);
        return;
    }
    const statusChannel channel{device, writeDevice, readDevice};
    const queryResult result = queryPrinterStatus(channel, kAnswerBudget);
    papplPrinterCloseDevice(printer);
    if (result.scan.firstFault.what != nullptr) {
        // Formatted here: libpappl's own formatting knows no size_t.
        std::array<char, 256> text{};
        std::snprintf(text.data(), text.size(), "Status answer: %zu of %zu bytes ignored, first: %s at byte %zu",
                      result.scan.ignoredBytes, result.nBytes, result.scan.firstFault.what,
                      result.scan.firstFault.offset);
        papplLogPrinter(printer, PAPPL_LOGLEVEL_DEBUG, "%s", text.data());
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        e.tracker.record(result.scan);
        if (e.tracker.missedPolls() == 0) {
            e.lastAnswer = time(nullptr);
        }
    }
    apply(e, bJobs);
}

// Runs without the lock, on a printer marked busy.
void statusPoller::apply(entry& e, bool bJobsWaiting) {
    pappl_printer_t* printer = e.printer;
    ps::printerState state;
    std::optional<ps::hostStatus> host;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        state = e.tracker.state(bJobsWaiting);
        if (e.tracker.lastGood()) {
            host = e.tracker.lastGood()->host;
        }
    }

    std::string lengthWarning;
    if (host && e.dpi > 0) {
        const auto dpi = static_cast<uint32_t>(e.dpi);
        lengthWarning = ps::checkLabelLength(host->labelLengthDots, loadedLength(printer), dpi,
                                             ps::defaultLengthTolerance(dpi))
                            .warning;
    }
    if (lengthWarning != e.lengthWarning && !lengthWarning.empty()) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "%s", lengthWarning.c_str());
    }
    if (!lengthWarning.empty()) {
        state.message += (state.message.empty() ? "" : "; ") + lengthWarning;
    }

    const auto want = static_cast<pappl_preason_t>(state.reasons & kOwnReasons);
    if ((papplPrinterGetReasons(printer) & kOwnReasons) != want) {
        papplPrinterSetReasons(printer, want, kOwnReasons & ~want);
    }
    const bool bMediaOut = (state.reasons & ps::reason::mediaEmpty) != 0;
    const bool bWasMediaOut = (e.applied.reasons & ps::reason::mediaEmpty) != 0;
    if (!e.bApplied || state.ribbonUsed != e.applied.ribbonUsed ||
        state.ribbonLevel != e.applied.ribbonLevel || bMediaOut != bWasMediaOut) {
        setReportedSupplies(printer, state, host.has_value());
    }
    if (state.message != e.applied.message) {
        if (state.message.empty()) {
            papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "The printer reports it is ready");
        } else {
            // A printer that stops answering is worth a warning; the rest is
            // the printer's own news.
            const bool bSilent = (state.reasons & ps::reason::offline) != 0;
            papplLogPrinter(printer, bSilent ? PAPPL_LOGLEVEL_WARN : PAPPL_LOGLEVEL_INFO,
                            "The printer reports: %s", state.message.c_str());
        }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    e.applied = state;
    e.lengthWarning = lengthWarning;
    e.bApplied = true;
}
