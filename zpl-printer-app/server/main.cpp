// zpl-printer-app: a printer application (a driverless IPP printer) for
// ZPL II label printers, on libpappl. Phones, computers and CUPS print to
// it without a driver; it sends the printer the same stream as the CUPS
// filter. The command line is libpappl's ("server", "add", "submit",
// "jobs", "cancel", "status", "drivers", "shutdown", ...).
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_scheme.h"
#include "server/drivers.h"
#include "server/system.h"
#include "server/dnssd_check.h"
#include "server/modify_options.h"

namespace {

// The text is HTML, hence the entity. ZPL_APP_VERSION has to be a string literal, as it is joined
// to its neighbours at compile time. The driver names are written out by hand here and in the
// usage text, so a change to kAppDrivers has to be made in all three places.
constexpr const char* kFooter =
    "ZPL label printer application " ZPL_APP_VERSION
    " &middot; drivers zpl_203dpi, zpl_300dpi, zpl_600dpi";

// Handed to papplMainloop as its usage callback. The three %s of the format match the three
// kAppName arguments, so a usage line with the program's name added or taken away needs its
// argument changed too.
void printUsage(void* /*context*/) {
    std::printf(
        "Usage: %s SUB-COMMAND [OPTIONS] [FILENAME]\n"
        "       %s [OPTIONS] [FILENAME]\n"
        "       %s [OPTIONS] -\n"
        "\n"
        "Sub-commands:\n"
        "  add PRINTER      Add a printer.\n"
        "  autoadd          Automatically add supported printers.\n"
        "  cancel           Cancel one or more jobs.\n"
        "  default          Set the default printer.\n"
        "  delete           Delete a printer.\n"
        "  devices          List devices (needs the avahi daemon).\n"
        "  drivers          List drivers.\n"
        "  jobs             List jobs.\n"
        "  modify           Modify a printer.\n"
        "  options          List printer options.\n"
        "  pause            Pause printing for a printer.\n"
        "  printers         List printers.\n"
        "  resume           Resume printing for a printer.\n"
        "  server           Run a server.\n"
        "  shutdown         Shutdown a running server.\n"
        "  status           Show server/printer/job status.\n"
        "  submit           Submit a file for printing.\n"
        "\n"
        "Options:\n"
        "  -a               Cancel all jobs (cancel).\n"
        "  -d PRINTER       Specify printer.\n"
        "  -j JOB-ID        Specify job ID (cancel).\n"
        "  -m DRIVER-NAME   Specify driver (add/modify): zpl_203dpi, zpl_300dpi, zpl_600dpi.\n"
        "  -n COPIES        Specify number of copies (submit).\n"
        "  -o NAME=VALUE    Specify option (add,modify,server,submit).\n"
        "  -u URI           Specify ipp: or ipps: printer/server.\n"
        "  -v DEVICE-URI    Specify raw:, socket:, usb: or file: device (add/modify).\n"
        "\n"
        "Server options (-o NAME=VALUE):\n"
        "  server-port=N         IPP port\n"
        "  server-hostname=NAME  host name in the printer URIs; listen on it only\n"
        "  log-file=PATH         log file (- for standard error)\n"
        "  log-level=LEVEL       debug, info, warn, error or fatal\n"
        "  spool-directory=PATH  spool folder\n"
        "  state-file=PATH       state file\n"
        "  stall-timeout=SECONDS end a job when a raw: printer takes nothing this long\n"
        "  status-interval=MS    how often printers are asked for their status\n",
        kAppName, kAppName, kAppName);
}

}  // namespace

// Deals with two sub-commands before libpappl sees them, then builds the driver table and hands
// everything to papplMainloop, whose result is the exit status. The driver table, `app` and the
// argument strings are locals of main, which keeps them alive for as long as the main loop uses
// the pointers to them.
int main(int argc, char* argv[]) {
    // libpappl aborts the process when it browses for devices without the
    // avahi daemon: say so instead.
    if (argc > 1 && std::strcmp(argv[1], "devices") == 0 && !dnssdAvailable()) {
        std::fprintf(stderr,
                     "%s: listing devices looks for printers over DNS-SD, and the avahi daemon "
                     "is not running. Add a printer with a device URI instead "
                     "(raw://HOST:9100, usb://..., file:///PATH).\n",
                     kAppName);
        return 1;
    }
    // modify takes the option names that options lists.
    std::vector<std::string> args(argv, argv + argc);
    // Declared out here and not in the block below, because argv may point into it until the
    // program ends.
    std::vector<char*> rewritten;
    if (argc > 1 && std::strcmp(argv[1], "modify") == 0) {
        std::string error;
        const std::optional<std::vector<std::string>> modify = rewriteModifyArguments(args, &error);
        // No value means the arguments were refused: `error` is printed and the program ends
        // before libpappl starts.
        if (!modify) {
            std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
            return 1;
        }
        args = *modify;
        // The pointers are taken only once `args` has its final contents. Changing `args` after
        // this point could leave argv pointing at freed text.
        for (std::string& arg : args) {
            rewritten.push_back(arg.data());
        }
        // argv must end in a null pointer, as the one given to main does. It is not counted: argc
        // comes from `args`, so four arguments make argc 4 and five entries here.
        rewritten.push_back(nullptr);
        argc = static_cast<int>(args.size());
        argv = rewritten.data();
    }
    std::array<pappl_pr_driver_t, kAppDrivers.size()> drivers{};
    for (std::size_t i = 0; i < kAppDrivers.size(); i++) {
        // All the drivers carry the same device ID, so the ID cannot tell the resolutions apart;
        // the name does that. The last field, the driver's extension, stays null.
        drivers[i] = pappl_pr_driver_t{kAppDrivers[i].name, kAppDrivers[i].description,
                                       "MFG:Generic;CMD:ZPL;", nullptr};
    }
    // Has to come before papplMainloop, which carries out the whole sub-command before it returns,
    // so that raw: device URIs are known by then.
    addRawScheme();
    appContext app;
    app.drivers = drivers.data();
    app.nDrivers = static_cast<int>(drivers.size());
    // For modify, argc and argv are the rewritten ones by now. The two null arguments mean that
    // there is no sub-command beyond libpappl's own. `&app` is the context the callbacks receive,
    // and the driver callback keeps it as the driver data's extension, so it has to outlive this
    // call.
    return papplMainloop(argc, argv, ZPL_APP_VERSION, kFooter, app.nDrivers, app.drivers,
                         appAutoAddCallback, appDriverCallback, nullptr, nullptr, createAppSystem,
                         printUsage, &app);
}
