#include "server/scale.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

// Whether `fd` is a socket that listens for connections.
bool listens(int fd) {
    int bAccepting = 0;
    socklen_t length = sizeof(bAccepting);
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &bAccepting, &length) == 0 && bAccepting != 0;
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Events of printing: of documents and jobs, and the printers' and the
// system's state. Any other (a printer added, deleted or set up, the
// system's settings) changes settings, which are saved at once.
constexpr pappl_event_t kRunEvents = PAPPL_EVENT_DOCUMENT_ALL | PAPPL_EVENT_JOB_ALL |
                                     PAPPL_EVENT_PRINTER_STATE_CHANGED | PAPPL_EVENT_PRINTER_STOPPED |
                                     PAPPL_EVENT_PRINTER_QUEUE_ORDER_CHANGED | PAPPL_EVENT_SYSTEM_STATE_CHANGED;

bool trimMemory(pappl_system_t* /*system*/, void* /*data*/) {
    malloc_trim(0);
    return true;
}

}  // namespace

int lengthenListenQueues() {
    // libpappl keeps its listeners to itself: they are found among the
    // process's open descriptors.
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return 0;
    }
    const int own = dirfd(fds);
    int changed = 0;
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own || fd < 0 || fd > 65535) {
            continue;
        }
        if (listens(static_cast<int>(fd)) && listen(static_cast<int>(fd), kListenBacklog) == 0) {
            changed++;
        }
    }
    closedir(fds);
    return changed;
}

void limitMallocArenas() {
    mallopt(M_ARENA_MAX, kMallocArenas);
}

void startMemoryTrim(pappl_system_t* system) {
    papplSystemAddTimerCallback(system, time(nullptr) + kMemoryTrimSeconds, kMemoryTrimSeconds, trimMemory,
                                nullptr);
}

void stateSaves::start(pappl_system_t* system, pappl_save_cb_t save, void* data, pappl_event_cb_t events,
                       void* eventData) {
    save_ = save;
    data_ = data;
    events_ = events;
    eventData_ = eventData;
    lastSaveMs_ = nowMs();
    papplSystemSetSaveCallback(system, changed, this);
    papplSystemAddTimerCallback(system, time(nullptr) + 1, 1, due, this);
    papplSystemSetEventCallback(system, noticed, this);
}

void stateSaves::noticed(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job,
                         pappl_event_t event, void* self) {
    auto* saves = static_cast<stateSaves*>(self);
    if ((event & kRunEvents) != event) {
        saves->bSettings_ = true;
    }
    if (saves->events_ != nullptr) {
        saves->events_(system, printer, job, event, saves->eventData_);
    }
}

namespace {

bool anyActiveJobs(pappl_system_t* system) {
    bool bAny = false;
    papplSystemIteratePrinters(
        system,
        [](pappl_printer_t* printer, void* any) {
            *static_cast<bool*>(any) = *static_cast<bool*>(any) || papplPrinterGetNumberOfActiveJobs(printer) > 0;
        },
        &bAny);
    return bAny;
}

}  // namespace

bool stateSaves::changed(pappl_system_t* system, void* self) {
    auto* saves = static_cast<stateSaves*>(self);
    // Put off only while jobs still run: the change that ends the last of
    // them is saved at once (libpappl counts a change put off as saved, and
    // its loop, which would save it a second later, ends with the server).
    if (saves->bSettings_ || !papplSystemIsRunning(system) || papplSystemIsShutdown(system) ||
        nowMs() - saves->lastSaveMs_ >= kStateSaveGapMs || !anyActiveJobs(system)) {
        return saves->saveNow(system);
    }
    saves->bPending_ = true;
    return true;
}

bool stateSaves::due(pappl_system_t* system, void* self) {
    auto* saves = static_cast<stateSaves*>(self);
    if (saves->bPending_ && nowMs() - saves->lastSaveMs_ >= kStateSaveGapMs) {
        saves->saveNow(system);
    }
    return true;
}

bool stateSaves::saveNow(pappl_system_t* system) {
    bPending_ = false;
    bSettings_ = false;
    const bool bSaved = save_(system, data_);
    lastSaveMs_ = nowMs();
    return bSaved;
}
