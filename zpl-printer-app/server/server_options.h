// The server's options and where it keeps its state: plain functions over
// the options the main loop parsed, tested on their own (see system.h
// for what they mean).
#ifndef ZPL_PRINTER_APP_SERVER_OPTIONS_H
#define ZPL_PRINTER_APP_SERVER_OPTIONS_H

#include <sys/types.h>

#include <string>

#include "server/pappl_include.h"

inline constexpr const char* kAppName = "zpl-printer-app";

struct appPaths {
    std::string stateFile;
    std::string settingsFile;  // the application's own settings (settings/settings_store.h)
    std::string jobIdsFile;    // the job ids reserved (server/job_ids.h)
    std::string spoolDirectory;
};

// Where the application keeps its state for the user `uid` whose home is
// `home`.
appPaths defaultPaths(uid_t uid, const std::string& home);

struct serverSettings {
    int port = 0;
    std::string hostname;  // empty: every address, libpappl's host name
    std::string logFile;   // empty: libpappl's default
    pappl_loglevel_t logLevel = PAPPL_LOGLEVEL_WARN;
    int stallSeconds = 30;  // a raw: printer that takes nothing this long ends its job
    int statusIntervalMs = 3000;  // how often an answering printer's status is asked
    appPaths paths;
};

// The server options over `defaults`; false with `error` set for an option
// whose value cannot be used.
bool parseServerOptions(int nOptions, cups_option_t* options, const appPaths& defaults,
                        serverSettings* settings, std::string* error);

#endif  // ZPL_PRINTER_APP_SERVER_OPTIONS_H
