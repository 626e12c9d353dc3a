// The local socket on which the sub-commands reach the server: libpappl's
// /run/zpl-printer-app.sock for root (the system service) and
// zpl-printer-app<uid>.sock in $TMPDIR (or /tmp) for other users.
// libpappl 1.3.1 leaves it behind when the server stops; the program
// removes it then (removeStaleSocket).
#ifndef ZPL_PRINTER_APP_SERVER_SOCKET_H
#define ZPL_PRINTER_APP_SERVER_SOCKET_H

#include <sys/types.h>

#include <string>

// The socket's path for user `uid`; `tmpdir` is $TMPDIR (null or empty:
// /tmp).
std::string serverSocketPath(uid_t uid, const char* tmpdir);

// Removes the socket at `path` once nothing listens on it: a server that
// still runs there (another one, started meanwhile) keeps it, and anything
// that is not a socket is left alone. True when it was removed.
bool removeStaleSocket(const std::string& path);

#endif  // ZPL_PRINTER_APP_SERVER_SOCKET_H
