/*
 * Polls printers for their status, each on its own thread, and passes the result to libpappl as
 * state reasons, supplies and log lines. run() sleeps until an entry's schedule is due, poll()
 * sends the query and records the outcome, and apply() turns the record into what libpappl shows.
 * Jobs bring news through jobAnswer() and stalled(), which end in apply() too. mutex_ guards the
 * map and each entry's mutex its record; where locks nest, mutex_ or `applying` is taken before
 * the entry's mutex.
 */
#include "status/status_poller.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "device/raw_socket.h"
#include "server/drivers.h"
#include "status/printer_supplies.h"
#include "status/status_query.h"

namespace ps = printerstatus;

// The status the printer reports, bit for bit libpappl's reasons.
static_assert(ps::reason::other == PAPPL_PREASON_OTHER);
// apply() casts the printer's reasons straight to libpappl's type, which is right only while these
// values are equal.
static_assert(ps::reason::coverOpen == PAPPL_PREASON_COVER_OPEN);
static_assert(ps::reason::markerSupplyEmpty == PAPPL_PREASON_MARKER_SUPPLY_EMPTY);
static_assert(ps::reason::mediaEmpty == PAPPL_PREASON_MEDIA_EMPTY);
static_assert(ps::reason::mediaJam == PAPPL_PREASON_MEDIA_JAM);
static_assert(ps::reason::mediaLow == PAPPL_PREASON_MEDIA_LOW);
static_assert(ps::reason::mediaNeeded == PAPPL_PREASON_MEDIA_NEEDED);
static_assert(ps::reason::offline == PAPPL_PREASON_OFFLINE);

namespace {

using clock = std::chrono::steady_clock;

// The reasons the poller sets and clears; libpappl's others are left alone.
constexpr pappl_preason_t kOwnReasons =
    PAPPL_PREASON_OTHER | PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_MARKER_SUPPLY_EMPTY |
    PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_JAM | PAPPL_PREASON_MEDIA_LOW |
    PAPPL_PREASON_MEDIA_NEEDED | PAPPL_PREASON_OFFLINE;

// The time a poll waits for an answer beyond its first read, for its
// connection, and for the printer to take the query.
constexpr std::chrono::milliseconds kAnswerBudget{2000};
constexpr std::chrono::milliseconds kConnectBudget{2000};
constexpr std::chrono::milliseconds kQueryBudget{2000};
constexpr std::chrono::milliseconds kReadBudget{1000};

constexpr const char* kStalledWords = "The printer stopped taking data";

bool fileDevice(const char* uri) {
    // A missing URI is treated like a file: there is nothing to ask, so add() starts no poll for
    // it.
    return uri == nullptr || std::strncmp(uri, "file:", 5) == 0;
}

// The printer's address when it is a network printer.
std::optional<rawEndpoint> networkPrinter(const char* uri) {
    rawEndpoint endpoint;
    if (parseRawUri(uri, kRawScheme, &endpoint) || parseRawUri(uri, "socket", &endpoint)) {
        return endpoint;
    }
    return std::nullopt;
}

// The loaded media's length, hundredths of a millimetre (0 when unknown).
int32_t loadedLength(pappl_printer_t* printer) {
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return 0;
    }
    return data->media_ready[0].size_length;
}

// Jobs held by a stopped printer do not count, so such a printer goes on being polled.
bool jobsWaiting(pappl_printer_t* printer) {
    return papplPrinterGetNumberOfActiveJobs(printer) > 0 &&
           papplPrinterGetState(printer) != IPP_PSTATE_STOPPED;
}

// The poll's own connection to a network printer: it gives way as soon as
// a job of the printer wants to print.
struct pollConnection {
    pappl_printer_t* printer;
    const std::atomic<bool>* pbStopping;  // the printer is going away
    // Opened and closed by poll(); the callbacks only borrow it.
    int fd;
};

// The watch handed to each raw read and write: true once the printer is going away or a job is
// waiting for it.
bool jobWants(void* context) {
    const auto* c = static_cast<pollConnection*>(context);
    return c->pbStopping->load() || jobsWaiting(c->printer);
}

bool writeConnection(void* context, const void* data, std::size_t nBytes) {
    auto* c = static_cast<pollConnection*>(context);
    const ioWatch watch{c, jobWants};
    // A query sent only in part counts as failed.
    return writeRaw(c->fd, data, nBytes, kQueryBudget, &watch).end == writeEnd::done;
}

ssize_t readConnection(void* context, void* buffer, std::size_t nBytes) {
    auto* c = static_cast<pollConnection*>(context);
    const ioWatch watch{c, jobWants};
    return readRaw(c->fd, buffer, nBytes, kReadBudget, &watch);
}

bool writeDevice(void* context, const void* data, std::size_t nBytes) {
    auto* device = static_cast<pappl_device_t*>(context);
    const ssize_t written = papplDeviceWrite(device, data, nBytes);
    // libpappl buffers what is written to a device. Without the flush the query could still sit in
    // the buffer while the poll waits for its answer.
    papplDeviceFlush(device);
    // The sign is checked before the cast, which would turn -1 into a huge size.
    return written >= 0 && static_cast<std::size_t>(written) == nBytes;
}

ssize_t readDevice(void* context, void* buffer, std::size_t nBytes) {
    return papplDeviceRead(static_cast<pappl_device_t*>(context), buffer, nBytes);
}

void logIgnored(pappl_printer_t* printer, const queryResult& result) {
    if (result.scan.firstFault.what == nullptr) {
        return;
    }
    // Formatted here: libpappl's own formatting knows no size_t.
    std::array<char, 256> text{};
    std::snprintf(text.data(), text.size(), "Status answer: %zu of %zu bytes ignored, first: %s at byte %zu",
                  result.scan.ignoredBytes, result.nBytes, result.scan.firstFault.what,
                  result.scan.firstFault.offset);
    papplLogPrinter(printer, PAPPL_LOGLEVEL_DEBUG, "%s", text.data());
}

}  // namespace

// What the poller knows of one printer. jobAnswer() and stalled() hold it by shared_ptr, so it
// outlives its removal from the map while they work. The thread has only a bare pointer, which
// stays valid because stop() and remove() join the thread before they let go of the entry.
struct statusPoller::entry {
    explicit entry(std::chrono::milliseconds interval) : schedule(interval) {}

    // Set once, before the thread starts.
    pappl_printer_t* printer = nullptr;
    // At 0 or below apply() skips the label length check, which needs dots per inch.
    int32_t dpi = 0;
    bool bPolled = false;
    // When set, poll() opens its own connection; otherwise it goes through libpappl's device.
    std::optional<rawEndpoint> endpoint;
    std::thread thread;
    std::atomic<bool> bStopping{false};  // ends a poll under way at once

    // One apply() at a time (the poll's thread and a job's), so that the
    // newer state is the one applied last. Held around libpappl's calls;
    // taken before `mutex`, never under it.
    appMutex applying;
    appMutex mutex;
    std::condition_variable wake;  // stop, or news from a job
    bool bStop GUARDED_BY(mutex) = false;
    pollSchedule schedule GUARDED_BY(mutex);
    time_t lastAnswer GUARDED_BY(mutex) = 0;
    // Set when a job reports a stall, and cleared by the next usable answer, from a poll or a job.
    bool bStalled GUARDED_BY(mutex) = false;
    // What was last applied, and told in the log.
    bool bApplied GUARDED_BY(mutex) = false;
    ps::printerState applied GUARDED_BY(mutex);
    std::string lengthWarning GUARDED_BY(mutex);
};

statusPoller::statusPoller(std::chrono::milliseconds interval) : interval_(interval) {}

statusPoller::~statusPoller() {
    stop();
}

void statusPoller::setInterval(std::chrono::milliseconds interval) {
    const appLock lock(mutex_);
    // Each entry takes its interval when it is made, so this reaches only printers added later.
    interval_ = interval;
}

void statusPoller::start() {
    const appLock lock(mutex_);
    bStarted_ = true;
    for (auto& [id, e] : entries_) {
        // An entry whose thread already runs is passed over, so a second start() does no harm.
        if (e->bPolled && !e->thread.joinable()) {
            entry* pe = e.get();
            e->thread = std::thread([this, pe] { run(*pe); });
        }
    }
}

void statusPoller::stop() {
    std::map<int, std::shared_ptr<entry>> ending;
    {
        const appLock lock(mutex_);
        bStarted_ = false;
        // The entries are taken out under the lock and joined without it, so find() and report()
        // need not wait for the threads to end. The map is empty afterwards: a later start() polls
        // only printers added again.
        ending.swap(entries_);
    }
    for (auto& [id, e] : ending) {
        // Every entry is told to stop before the first is joined, so the polls under way wind down
        // together rather than one after another.
        e->bStopping = true;
        {
            const appLock lock(e->mutex);
            // Set under the entry's mutex, so that it cannot fall between run()'s check and its
            // wait, where the notify would be lost.
            e->bStop = true;
        }
        e->wake.notify_all();
    }
    for (auto& [id, e] : ending) {
        if (e->thread.joinable()) {
            e->thread.join();
        }
    }
}

void statusPoller::add(pappl_printer_t* printer) {
    std::chrono::milliseconds interval{};
    {
        // The lock is held just to copy the interval and is released again before the calls into
        // libpappl.
        const appLock lock(mutex_);
        interval = interval_;
    }
    auto e = std::make_shared<entry>(interval);
    const char* uri = papplPrinterGetDeviceURI(printer);
    e->printer = printer;
    e->dpi = driverResolution(papplPrinterGetDriverName(printer));
    e->bPolled = !fileDevice(uri);
    e->endpoint = networkPrinter(uri);
    const appLock lock(mutex_);
    // bStarted_ is checked and the entry inserted under one lock. Either start() finds the entry
    // in the map, or the thread is started here; a printer added during start() is not left
    // without one.
    if (bStarted_ && e->bPolled) {
        entry* pe = e.get();
        e->thread = std::thread([this, pe] { run(*pe); });
    }
    entries_[papplPrinterGetID(printer)] = std::move(e);
}

void statusPoller::remove(pappl_printer_t* printer) {
    std::shared_ptr<entry> e;
    {
        const appLock lock(mutex_);
        const auto found = entries_.find(papplPrinterGetID(printer));
        // The ID alone is not enough: an entry that belongs to another printer object with the
        // same ID is left in place.
        if (found == entries_.end() || found->second->printer != printer) {
            return;
        }
        e = std::move(found->second);
        entries_.erase(found);
    }
    e->bStopping = true;
    {
        const appLock lock(e->mutex);
        e->bStop = true;
    }
    e->wake.notify_all();
    // Joined without mutex_ held. Once this returns, the poll's thread no longer touches the
    // printer, so the caller may let it go.
    if (e->thread.joinable()) {
        e->thread.join();
    }
}

std::shared_ptr<statusPoller::entry> statusPoller::find(pappl_printer_t* printer) const {
    const appLock lock(mutex_);
    const auto found = entries_.find(papplPrinterGetID(printer));
    if (found == entries_.end() || found->second->printer != printer) {
        return nullptr;
    }
    return found->second;
}

void statusPoller::jobAnswer(pappl_printer_t* printer, const ps::answerScan& scan, bool bJobWaits) {
    const std::shared_ptr<entry> e = find(printer);
    if (e == nullptr) {
        return;
    }
    {
        const appLock entryLock(e->mutex);
        // A job's scan counts like a poll's: a usable one resets the wait, and an empty one adds
        // to the unanswered polls and lengthens it.
        e->schedule.record(scan, clock::now());
        if (scan.host || scan.extended) {
            e->lastAnswer = time(nullptr);
            e->bStalled = false;
        }
    }
    // Called after the entry's mutex is released, since apply() takes it again itself.
    apply(*e, bJobWaits);
}

void statusPoller::stalled(pappl_printer_t* printer) {
    const std::shared_ptr<entry> e = find(printer);
    if (e == nullptr) {
        return;
    }
    {
        const appLock entryLock(e->mutex);
        // The schedule is left alone: a stall is no missed poll, and apply() adds the offline
        // reason from this flag.
        e->bStalled = true;
    }
    apply(*e, false);
}

ps::reasonSet statusPoller::lastReasons(pappl_printer_t* printer) const {
    const std::shared_ptr<entry> e = find(printer);
    if (e == nullptr) {
        return ps::reason::none;
    }
    const appLock entryLock(e->mutex);
    // These are the reasons as last applied, so they include the offline reason that a stall adds.
    return e->applied.reasons;
}

printerReport statusPoller::report(int printerId) const {
    const appLock lock(mutex_);
    printerReport r;
    const auto found = entries_.find(printerId);
    if (found == entries_.end()) {
        return r;
    }
    entry& e = *found->second;
    // Taken while mutex_ is held. Code that holds an entry's mutex must therefore not ask for
    // mutex_, or the two could deadlock.
    const appLock entryLock(e.mutex);
    r.bPolled = e.bPolled;
    r.bAnswered = e.schedule.tracker().lastGood().has_value();
    r.lastAnswer = e.lastAnswer;
    r.missedPolls = e.schedule.tracker().missedPolls();
    r.state = e.applied;
    r.lengthWarning = e.lengthWarning;
    return r;
}

void statusPoller::run(entry& e) {
    for (;;) {
        {
            appLock lock(e.mutex);
            if (e.bStop) {
                return;
            }
            // A new schedule's due time is the clock's epoch, so the first poll comes at once. A
            // wait may also end early, so the loop goes back to check both the stop flag and the
            // due time again.
            if (clock::now() < e.schedule.due()) {
                lock.waitUntil(e.wake, e.schedule.due());
                continue;
            }
        }
        // The entry's mutex is free during the poll, which can take seconds; jobs and report() can
        // use the entry meanwhile.
        poll(e);
    }
}

// Runs on the printer's own thread, without its lock.
void statusPoller::poll(entry& e) {
    pappl_printer_t* printer = e.printer;
    if (jobsWaiting(printer)) {
        // The device is the job's; the job asks the printer itself.
        {
            const appLock lock(e.mutex);
            e.schedule.skipped(clock::now());
        }
        return;
    }
    // Jobs can still be there after the check above, as when the printer is stopped; apply() hands
    // this to the tracker.
    const bool bJobs = papplPrinterGetNumberOfActiveJobs(printer) > 0;
    std::optional<queryResult> result;
    if (e.endpoint) {
        std::string error;
        const int fd = connectRaw(*e.endpoint, kConnectBudget, &error);
        // When the connection fails, `result` stays empty and the poll is recorded as missed
        // below.
        if (fd >= 0) {
            pollConnection connection{printer, &e.bStopping, fd};
            const statusChannel channel{&connection, writeConnection, readConnection};
            result = queryPrinterStatus(channel, kAnswerBudget);
            close(fd);
        }
    } else if (pappl_device_t* device = papplPrinterOpenDevice(printer); device != nullptr) {
        const statusChannel channel{device, writeDevice, readDevice};
        result = queryPrinterStatus(channel, kAnswerBudget);
        papplPrinterCloseDevice(printer);
    } else if (papplPrinterGetNumberOfActiveJobs(printer) > 0) {
        // In use by a job after all.
        const appLock lock(e.mutex);
        e.schedule.skipped(clock::now());
        return;
    }
    if (e.bStopping) {
        // The printer is going away: nothing of it is touched again.
        return;
    }
    // A usable answer that came in before the poll gave way is still recorded; only an empty one
    // is put down to the job.
    if (result && jobsWaiting(printer) && !(result->scan.host || result->scan.extended)) {
        // Gave way to a job: not a silent printer.
        const appLock lock(e.mutex);
        e.schedule.skipped(clock::now());
        return;
    }
    if (result) {
        logIgnored(printer, *result);
    }
    {
        const appLock lock(e.mutex);
        if (result) {
            e.schedule.record(result->scan, clock::now());
        } else {
            e.schedule.missed(clock::now());
        }
        // The count is 0 only if this very poll brought a usable answer, as any other outcome has
        // just raised it.
        if (e.schedule.unanswered() == 0) {
            e.lastAnswer = time(nullptr);
            e.bStalled = false;
        }
    }
    apply(e, bJobs);
}

void statusPoller::apply(entry& e, bool bJobsWaiting) {
    // Held to the end, so a second caller reads the record only after this state is applied and
    // stored, and an older state cannot overwrite a newer one.
    const appLock one(e.applying);
    pappl_printer_t* printer = e.printer;
    ps::printerState state;
    std::optional<ps::hostStatus> host;
    bool bStalled = false;
    {
        const appLock lock(e.mutex);
        state = e.schedule.tracker().state(bJobsWaiting);
        if (e.schedule.tracker().lastGood()) {
            host = e.schedule.tracker().lastGood()->host;
        }
        bStalled = e.bStalled;
    }
    // The stall is added to what the printer last said, with its words put first, so an earlier
    // message such as paper out stays visible behind it.
    if (bStalled) {
        state.reasons |= ps::reason::offline;
        state.message = state.message.empty() ? kStalledWords
                                              : std::string(kStalledWords) + "; " + state.message;
    }

    std::string lengthWarning;
    // The check needs a host status from the printer and a known resolution; without either the
    // warning stays empty.
    if (host && e.dpi > 0) {
        const auto dpi = static_cast<uint32_t>(e.dpi);
        lengthWarning = ps::checkLabelLength(host->labelLengthDots, loadedLength(printer), dpi,
                                             ps::defaultLengthTolerance(dpi))
                            .warning;
    }
    ps::printerState before;
    std::string lengthBefore;
    bool bAppliedBefore = false;
    {
        const appLock lock(e.mutex);
        before = e.applied;
        lengthBefore = e.lengthWarning;
        bAppliedBefore = e.bApplied;
    }
    // Logged only when the text changes, not again with each poll that finds the same length.
    if (lengthWarning != lengthBefore && !lengthWarning.empty()) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "%s", lengthWarning.c_str());
    }
    if (!lengthWarning.empty()) {
        // From here the message includes the warning, and it is stored that way, so the comparison
        // with `before` further down sets like against like.
        state.message += (state.message.empty() ? "" : "; ") + lengthWarning;
    }

    const auto want = static_cast<pappl_preason_t>(state.reasons & kOwnReasons);
    // Compared with the reasons libpappl holds now, not with `before`, so a change made elsewhere
    // is put right too. With only media-empty wanted, that one is set and the other seven in
    // kOwnReasons are cleared.
    if ((papplPrinterGetReasons(printer) & kOwnReasons) != want) {
        papplPrinterSetReasons(printer, want, kOwnReasons & ~want);
    }
    const bool bMediaOut = (state.reasons & ps::reason::mediaEmpty) != 0;
    const bool bWasMediaOut = (before.reasons & ps::reason::mediaEmpty) != 0;
    if (!bAppliedBefore || state.ribbonUsed != before.ribbonUsed ||
        state.ribbonLevel != before.ribbonLevel || bMediaOut != bWasMediaOut) {
        // Answered here means a host status has come in. After an extended status alone, the
        // loaded media still decides about the ribbon.
        setReportedSupplies(printer, state, host.has_value());
    }
    if (state.message != before.message) {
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
    // Stored last, while `applying` is still held, so the next apply() compares with what libpappl
    // was really given.
    const appLock lock(e.mutex);
    e.applied = state;
    e.lengthWarning = lengthWarning;
    e.bApplied = true;
}
