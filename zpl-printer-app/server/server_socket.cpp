/*
 * Names the server's local socket for a user and clears away a socket file that no server listens
 * on any more, which it tests by connecting to it.
 */
#include "server/server_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/server_options.h"

std::string serverSocketPath(uid_t uid, const char* tmpdir) {
    if (uid == 0) {
        return std::string("/run/") + kAppName + ".sock";
    }
    const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    return folder + "/" + kAppName + std::to_string(uid) + ".sock";
}

bool removeStaleSocket(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this path is left alone, as is any
    // ordinary file.
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return false;
    }
    sockaddr_un address{};
    // The path and its terminating null must both fit in sun_path.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    // Not blocking: a local connect is taken or refused at once (a full
    // backlog, EAGAIN, is a server that runs).
    const bool bListened =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    // A refused connection alone shows that nobody listens; after any other error the file stays.
    if (bListened || error != ECONNREFUSED) {
        return false;
    }
    return unlink(path.c_str()) == 0;
}
