/*
 * Turns the parsed command-line options into a serverSettings and works out the default file
 * locations. defaultPaths picks folders by user, and parseServerOptions starts from those paths
 * and lays each recognised option over them. The settings and job id files have no options of
 * their own: both are named after the state file, at the default and again whenever state-file
 * changes it. Numbers are checked for range as they are read, and the first bad value ends the
 * parse.
 */
#include "server/server_options.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool parseLogLevel(const char* text, pappl_loglevel_t* level) {
    struct named {
        const char* name;
        pappl_loglevel_t level;
    };
    constexpr std::array<named, 5> kLevels{{{"debug", PAPPL_LOGLEVEL_DEBUG},
                                            {"info", PAPPL_LOGLEVEL_INFO},
                                            {"warn", PAPPL_LOGLEVEL_WARN},
                                            {"error", PAPPL_LOGLEVEL_ERROR},
                                            {"fatal", PAPPL_LOGLEVEL_FATAL}}};
    // Names match exactly, in lower case; on no match `level` keeps what it held.
    for (const named& entry : kLevels) {
        if (std::strcmp(text, entry.name) == 0) {
            *level = entry.level;
            return true;
        }
    }
    return false;
}

// The file ending in `kind` (".settings") beside a state file.
std::string besideState(const std::string& stateFile, const char* kind) {
    const std::string ending = ".state";
    // "/tmp/a.state" becomes "/tmp/a.settings", while "/tmp/a" becomes "/tmp/a.settings" by
    // appending. A path that is nothing but ".state" is not cut down to an empty stem; it gives
    // ".state.settings".
    if (stateFile.size() > ending.size() &&
        stateFile.compare(stateFile.size() - ending.size(), ending.size(), ending) == 0) {
        return stateFile.substr(0, stateFile.size() - ending.size()) + kind;
    }
    return stateFile + kind;
}

void nameFilesBeside(appPaths* paths) {
    paths->settingsFile = besideState(paths->stateFile, ".settings");
    paths->jobIdsFile = besideState(paths->stateFile, ".jobs");
}

}  // namespace

appPaths defaultPaths(uid_t uid, const std::string& home) {
    appPaths paths;
    // Root gets the system folders; any other user gets files under the home folder, with the
    // spool in a ".d" folder beside the state file.
    if (uid == 0) {
        paths.stateFile = std::string("/var/lib/") + kAppName + ".state";
        paths.spoolDirectory = std::string("/var/spool/") + kAppName;
    } else {
        paths.stateFile = home + "/.config/" + kAppName + ".state";
        paths.spoolDirectory = home + "/.config/" + kAppName + ".d";
    }
    nameFilesBeside(&paths);
    return paths;
}

bool parseServerOptions(int nOptions, cups_option_t* options, const appPaths& defaults,
                        serverSettings* settings, std::string* error) {
    *settings = serverSettings{};
    // `settings` is reset before any option is read, so after a failure it holds the defaults plus
    // the options taken before the bad one. Names not listed below are passed over without an
    // error.
    settings->paths = defaults;
    for (int i = 0; i < nOptions; i++) {
        const std::string name = options[i].name;
        const char* value = options[i].value;
        if (name == "server-port") {
            char* end = nullptr;
            // strtol sets errno on overflow but never clears it, so an older error would make a
            // good number look bad.
            errno = 0;
            const long port = std::strtol(value, &end, 10);
            // `end` catches what strtol lets pass: an empty value leaves it at the start, and
            // "80x" leaves it on the "x". Port 0 is refused too.
            if (errno != 0 || end == value || *end != '\0' || port < 1 || port > 65535) {
                *error = std::string("server-port must be 1 to 65535, not \"") + value + "\"";
                return false;
            }
            settings->port = static_cast<int>(port);
        } else if (name == "server-hostname") {
            settings->hostname = value;
        } else if (name == "log-file") {
            settings->logFile = value;
        } else if (name == "log-level") {
            if (!parseLogLevel(value, &settings->logLevel)) {
                *error = std::string("log-level must be debug, info, warn, error or fatal, not \"") +
                         value + "\"";
                return false;
            }
        } else if (name == "stall-timeout") {
            char* end = nullptr;
            errno = 0;
            const long seconds = std::strtol(value, &end, 10);
            // Both bounds are allowed: 1 and 3600 pass, 0 and 3601 do not.
            if (errno != 0 || end == value || *end != '\0' || seconds < 1 || seconds > 3600) {
                *error = std::string("stall-timeout must be 1 to 3600 seconds, not \"") + value + "\"";
                return false;
            }
            settings->stallSeconds = static_cast<int>(seconds);
        } else if (name == "status-interval") {
            char* end = nullptr;
            errno = 0;
            const long ms = std::strtol(value, &end, 10);
            // The same checks in milliseconds, so "3s" is refused for its suffix and "50" for
            // being under 100.
            if (errno != 0 || end == value || *end != '\0' || ms < 100 || ms > 600000) {
                *error = std::string("status-interval must be 100 to 600000 milliseconds, not \"") +
                         value + "\"";
                return false;
            }
            settings->statusIntervalMs = static_cast<int>(ms);
        } else if (name == "spool-directory") {
            settings->paths.spoolDirectory = value;
        } else if (name == "state-file") {
            settings->paths.stateFile = value;
            // Keeps the two derived files beside the new state file; without it they would stay at
            // the default location. The spool folder does not move with them.
            nameFilesBeside(&settings->paths);
        }
    }
    // Checked after the loop, so it sees the final paths, whether an empty one came from an option
    // or from `defaults`.
    if (settings->paths.stateFile.empty() || settings->paths.spoolDirectory.empty()) {
        *error = "the state file and the spool folder must be named";
        return false;
    }
    return true;
}

