#include "server/scale.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>

namespace {

// Whether `fd` is a socket that listens for connections.
bool listens(int fd) {
    int bAccepting = 0;
    socklen_t length = sizeof(bAccepting);
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &bAccepting, &length) == 0 && bAccepting != 0;
}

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

void startMemoryTrim(pappl_system_t* system) {
    papplSystemAddTimerCallback(system, time(nullptr) + kMemoryTrimSeconds, kMemoryTrimSeconds, trimMemory,
                                nullptr);
}
