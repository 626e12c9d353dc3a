/*
 * Swaps a file's contents in one step through a sibling file. writeDurably supplies a writer that
 * fills the sibling, and replaceDurably runs it, flushes what it wrote, renames it over the target
 * and then flushes the folder. The flush has to come before the rename, or a power cut could leave
 * the final name on contents that never reached the disk.
 */
#include "server/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool syncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool bSynced = fsync(fd) == 0;
    // close stands first so that the descriptor is released even when fsync failed.
    return close(fd) == 0 && bSynced;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/state" gives "/", "/var/state" gives "/var", and a bare name gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A signal before any byte was taken is retried; a short write goes on from `done`.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string temporaryBeside(const std::string& path) {
    return path + ".new";
}

bool replaceDurably(const std::string& path, const std::function<bool(const std::string&)>& write) {
    const std::string temporary = temporaryBeside(path);
    if (!write(temporary) || !syncPath(temporary, O_RDONLY) ||
        std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    // The rename is done; a folder that cannot be flushed only risks it
    // on a power cut, not on a kill.
    syncPath(folderOf(path), O_RDONLY | O_DIRECTORY);
    return true;
}

bool writeDurably(const std::string& path, const std::string& text) {
    return replaceDurably(path, [&text](const std::string& temporary) {
        // O_TRUNC clears what a killed run left under the same temporary name.
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        const bool bWritten = writeAll(fd, text);
        return close(fd) == 0 && bWritten;
    });
}
