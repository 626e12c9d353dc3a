/*
 * Asks a running server for its state over IPP and prints the answer as lines of text. The
 * arguments choose a connection and a URI, kept together in one target; each request goes out over
 * it, and the answer's attributes are copied into plain structs before the answer is freed. A
 * printer's URI takes one request, the system's takes two, the second only if the first succeeded.
 * Messages about failures go to stderr, and the exit status is 1 then.
 */
#include "server/status_command.h"

#include <cups/cups.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "server/server_options.h"
#include "server/server_socket.h"

namespace {

// How long the server may take to answer.
constexpr int kTimeoutMs = 30000;

// These names must agree with the ones take() compares: an attribute asked for but not handled
// there is dropped, and one not asked for may be missing from the answer.
constexpr const char* kPrinterAttributes[] = {
    "printer-name", "printer-state", "printer-state-reasons", "printer-state-change-date-time"};
constexpr const char* kSystemAttributes[] = {"system-state", "system-state-change-date-time"};
constexpr int kPrinterAttributeCount = static_cast<int>(std::size(kPrinterAttributes));
constexpr int kSystemAttributeCount = static_cast<int>(std::size(kSystemAttributes));

// Where to ask: a connection, the system's or one printer's URI.
struct target {
    // Opened by connectTo and closed by runStatusCommand; copying or dropping a target does not
    // close it.
    http_t* http = nullptr;
    std::string uri;
    bool bPrinter = false;
};

// Serves printer-state and system-state alike, since IPP gives both the same numbers. A state of
// 0, which stands for a missing attribute, falls to the default.
const char* stateWord(int state) {
    switch (state) {
        case IPP_PSTATE_IDLE:
            return "idle";
        case IPP_PSTATE_PROCESSING:
            return "printing";
        case IPP_PSTATE_STOPPED:
            return "stopped";
        default:
            return "in an unknown state";
    }
}

// " since DATE", or nothing for no date (0).
std::string sinceText(time_t since) {
    if (since <= 0) {
        return {};
    }
    std::array<char, 256> date{};
    return std::string(" since ") +
           httpGetDateString2(since, date.data(), static_cast<int>(date.size()));
}

// A printer's attributes, as one group of an answer gives them.
struct printerInfo {
    // These defaults stay when the answer leaves an attribute out, so a line can still be printed.
    std::string name = "(a printer without a name)";
    int state = 0;
    time_t since = 0;
    std::vector<std::string> reasons;
};

// Adds `attribute` to `p` when it is one of a printer's the line shows.
void take(ipp_attribute_t* attribute, printerInfo* p) {
    const char* name = ippGetName(attribute);
    // The null check matters because a std::string must not be assigned a null pointer.
    if (std::strcmp(name, "printer-name") == 0 && ippGetString(attribute, 0, nullptr) != nullptr) {
        p->name = ippGetString(attribute, 0, nullptr);
    } else if (std::strcmp(name, "printer-state") == 0) {
        p->state = ippGetInteger(attribute, 0);
    } else if (std::strcmp(name, "printer-state-change-date-time") == 0 &&
               ippGetValueTag(attribute) == IPP_TAG_DATE) {
        p->since = ippDateToTime(ippGetDate(attribute, 0));
    } else if (std::strcmp(name, "printer-state-reasons") == 0) {
        for (int i = 0; i < ippGetCount(attribute); i++) {
            const char* reason = ippGetString(attribute, i, nullptr);
            // "none" is dropped so that an empty list is the one sign of no reasons; statusLine
            // writes the word itself.
            if (reason != nullptr && std::strcmp(reason, "none") != 0) {
                p->reasons.emplace_back(reason);
            }
        }
    }
}

// The printers of an answer, one for each printer group.
std::vector<printerInfo> printersOf(ipp_t* answer) {
    // A null answer gives an empty list, as ippFirstAttribute returns null for it; showStatus
    // relies on that after a failed request.
    std::vector<printerInfo> printers;
    bool bInGroup = false;
    for (ipp_attribute_t* a = ippFirstAttribute(answer); a != nullptr;
         a = ippNextAttribute(answer)) {
        // Separators have no name and stand between groups. For printer A, separator, printer B,
        // the flag drops at the separator, so B's first attribute starts a second entry instead of
        // overwriting A.
        if (ippGetName(a) == nullptr || ippGetGroupTag(a) != IPP_TAG_PRINTER) {
            bInGroup = false;  // a separator, or another group
            continue;
        }
        if (!bInGroup) {
            printers.emplace_back();
            bInGroup = true;
        }
        take(a, &printers.back());
    }
    return printers;
}

std::string lineOf(const printerInfo& p) {
    return statusLine(p.name, stateWord(p.state), p.since, p.reasons);
}

// Sends one request and returns the answer, which the caller must free with ippDelete, or null
// when there is none or its status is an error. cupsDoRequest frees the request itself, so it must
// not be used or deleted afterwards.
ipp_t* request(const target& t, ipp_op_t op, const char* const* names, int count) {
    ipp_t* req = ippNewRequest(op);
    // IPP wants the target URI directly after the charset and language that ippNewRequest puts in,
    // so this comes before the other attributes.
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, t.bPrinter ? "printer-uri" : "system-uri",
                 nullptr, t.uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count, nullptr,
                  names);
    char resource[1024] = "/";
    std::array<char, 32> scheme{};
    std::array<char, 256> userpass{};
    std::array<char, 256> host{};
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_ALL, t.uri.c_str(), scheme.data(), scheme.size(),
                    userpass.data(), userpass.size(), host.data(), host.size(), &port, resource,
                    sizeof(resource));
    ipp_t* answer = cupsDoRequest(t.http, req, resource);
    // IPP's successful statuses end at this value; a greater one is an error, and its text remains
    // available from cupsLastErrorString.
    if (answer != nullptr && ippGetStatusCode(answer) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        ippDelete(answer);
        return nullptr;
    }
    return answer;
}

// Connects to the server that -u names, or to the user's own; false after
// a message.
bool connectTo(const std::string& uri, target* t) {
    if (uri.empty()) {
        const std::string socket = serverSocketPath(getuid(), std::getenv("TMPDIR"));
        // The socket's path takes the place of a host name, so port 0 has no meaning here; the
        // localhost URI only tells the server what is asked for.
        t->http = httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_IF_REQUESTED,
                               1, kTimeoutMs, nullptr);
        t->uri = "ipp://localhost/ipp/system";
        if (t->http == nullptr) {
            std::fprintf(stderr, "%s: no server answers on %s (is it running?)\n", kAppName,
                         socket.c_str());
            return false;
        }
        return true;
    }
    std::array<char, 32> scheme{};
    std::array<char, 256> userpass{};
    std::array<char, 256> host{};
    std::array<char, 1024> resource{};
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme.data(), scheme.size(),
                        userpass.data(), userpass.size(), host.data(), host.size(), &port,
                        resource.data(), resource.size()) < HTTP_URI_STATUS_OK ||
        (std::strcmp(scheme.data(), "ipp") != 0 && std::strcmp(scheme.data(), "ipps") != 0)) {
        std::fprintf(stderr, "%s: not an ipp: or ipps: URI: %s\n", kAppName, uri.c_str());
        return false;
    }
    t->http = httpConnect2(host.data(), port, nullptr, AF_UNSPEC,
                           std::strcmp(scheme.data(), "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS
                                                                   : HTTP_ENCRYPTION_IF_REQUESTED,
                           1, kTimeoutMs, nullptr);
    t->uri = uri;
    // 11 is the length of "/ipp/print/": /ipp/print/labels is a printer, while /ipp/system is
    // asked as the system.
    t->bPrinter = std::strncmp(resource.data(), "/ipp/print/", 11) == 0;
    if (t->http == nullptr) {
        std::fprintf(stderr, "%s: cannot connect to %s: %s\n", kAppName, uri.c_str(),
                     cupsLastErrorString());
        return false;
    }
    return true;
}

// The server's line and every printer's (or `only`'s).
int showStatus(const target& t, const std::string& only) {
    // The URI already picks the printer, so `only` is not looked at on this path.
    if (t.bPrinter) {
        ipp_t* answer =
            request(t, IPP_OP_GET_PRINTER_ATTRIBUTES, kPrinterAttributes, kPrinterAttributeCount);
        const std::vector<printerInfo> printers = printersOf(answer);
        ippDelete(answer);
        if (printers.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", kAppName, t.uri.c_str(), cupsLastErrorString());
            return 1;
        }
        std::printf("%s\n", lineOf(printers[0]).c_str());
        return 0;
    }
    ipp_t* system =
        request(t, IPP_OP_GET_SYSTEM_ATTRIBUTES, kSystemAttributes, kSystemAttributeCount);
    // Skipped after a failed first request, so the message below gives that request's error.
    ipp_t* answer = system != nullptr ? request(t, IPP_OP_GET_PRINTERS, kPrinterAttributes,
                                                kPrinterAttributeCount)
                                      : nullptr;
    if (system == nullptr || answer == nullptr) {
        std::fprintf(stderr, "%s: the server does not tell its state: %s\n", kAppName,
                     cupsLastErrorString());
        // `answer` is null whenever this branch is taken, so only `system` can need freeing.
        ippDelete(system);
        return 1;
    }
    // Without the attribute ippGetInteger gives 0, shown as an unknown state.
    const int state = ippGetInteger(ippFindAttribute(system, "system-state", IPP_TAG_ENUM), 0);
    ipp_attribute_t* date = ippFindAttribute(system, "system-state-change-date-time", IPP_TAG_DATE);
    const time_t since = date != nullptr ? ippDateToTime(ippGetDate(date, 0)) : 0;
    ippDelete(system);
    const std::vector<printerInfo> printers = printersOf(answer);
    ippDelete(answer);
    int status = 0;
    if (only.empty()) {
        std::printf("Server: running, %s%s; %zu printer%s.\n", stateWord(state),
                    sinceText(since).c_str(), printers.size(), printers.size() == 1 ? "" : "s");
    } else {
        // With a name given, failure is assumed until a printer of that name is found below.
        // Without one, a server with no printers still counts as success.
        status = 1;
    }
    for (const printerInfo& p : printers) {
        if (only.empty() || p.name == only) {
            std::printf("%s\n", lineOf(p).c_str());
            status = 0;
        }
    }
    if (status != 0) {
        std::fprintf(stderr, "%s: no printer %s\n", kAppName, only.c_str());
    }
    return status;
}

}  // namespace

std::string statusLine(const std::string& name, const std::string& state, time_t since,
                       const std::vector<std::string>& reasons) {
    // sinceText brings its own leading space, so without a date and reasons the line reads
    // "labels: idle; none."
    std::string line = name + ": " + state + sinceText(since) + "; ";
    if (reasons.empty()) {
        line += "none";
    }
    for (std::size_t i = 0; i < reasons.size(); i++) {
        line += (i == 0 ? "" : ", ") + reasons[i];
    }
    return line + ".";
}

int runStatusCommand(int argc, char* argv[]) {
    std::string only;
    std::string uri;
    for (int i = 2; i < argc; i++) {
        // An option in last place has no value and ends in the usage message, as an unknown
        // argument does. When an option is repeated, the last value counts.
        const bool bValue = i + 1 < argc;
        if (std::strcmp(argv[i], "-d") == 0 && bValue) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "-u") == 0 && bValue) {
            uri = argv[++i];
        } else {
            std::fprintf(stderr, "Usage: %s status [-d PRINTER] [-u URI]\n", kAppName);
            return 1;
        }
    }
    target t;
    if (!connectTo(uri, &t)) {
        return 1;
    }
    // The limit given to httpConnect2 covers connecting only; this one, in seconds (30000 ms is
    // 30.0), covers waiting for answers. With no callback, a timeout ends the wait.
    httpSetTimeout(t.http, kTimeoutMs / 1000.0, nullptr, nullptr);
    const int status = showStatus(t, only);
    httpClose(t.http);
    return status;
}
