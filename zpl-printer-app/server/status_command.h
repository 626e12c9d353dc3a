// The "status" sub-command: the server's state and every printer's (or
// one printer's, -d NAME), a line each, in words:
//
//   Server: running, idle since Fri, 01 Jan 2027 05:04:37 GMT; 1 printer.
//   labels: idle since Fri, 01 Jan 2027 05:04:37 GMT; media-empty, media-needed.
//
// It asks the server of the user who runs it, on its local socket, or the
// one -u ipp://HOST:PORT/ipp/system (or a printer's URI) names.
// (libpappl's own sub-command runs the reasons into the date,
// "...GMTmedia-empty.", and dates the state 1970 when it has no date.)
#ifndef ZPL_PRINTER_APP_STATUS_COMMAND_H
#define ZPL_PRINTER_APP_STATUS_COMMAND_H

#include <ctime>
#include <string>
#include <vector>

// One line: "NAME: STATE[ since DATE]; REASONS." (no date for 0, "none"
// with no reasons).
std::string statusLine(const std::string& name, const std::string& state, time_t since,
                       const std::vector<std::string>& reasons);

// Runs the sub-command for argv[2...]; the program's exit status.
int runStatusCommand(int argc, char* argv[]);

#endif  // ZPL_PRINTER_APP_STATUS_COMMAND_H
