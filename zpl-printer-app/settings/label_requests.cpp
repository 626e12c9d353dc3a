/*
 * Puts a check in front of libpappl's function that sets a printer's attributes. A request with a
 * bad label setting is answered here and goes no further; another is passed on to the library's
 * own function, found by a dynamic lookup. The same lookup serves the test of whether the
 * library's calls arrive here.
 */
#include "settings/label_requests.h"

#include <dlfcn.h>

#include "jobs/interposition_check.h"
#include "server/drivers.h"
#include "settings/label_checks.h"
#include "settings/settings_store.h"

namespace {

using setAttributesFunction = bool (*)(pappl_client_t*, pappl_printer_t*);

constexpr const char* kSetAttributes = "_papplPrinterSetAttributes";

setAttributesFunction libpapplSetAttributes() {
    // RTLD_NEXT searches only the objects after this one. An ordinary lookup could find the
    // program's own definition, which would then call itself without end. The result is kept after
    // the first call, null included.
    static const auto function =
        reinterpret_cast<setAttributesFunction>(dlsym(RTLD_NEXT, kSetAttributes));
    return function;
}

}  // namespace

bool refuseBadLabelRequest(pappl_client_t* client, pappl_printer_t* printer) {
    ipp_t* request = papplClientGetRequest(client);
    if (request == nullptr || printer == nullptr) {
        return false;
    }
    const int32_t dpi = driverResolution(papplPrinterGetDriverName(printer));
    // A driver with no known resolution is checked against the limits for 203 dpi.
    ipp_attribute_t* bad = findBadLabelAttribute(request, printerLimits(dpi > 0 ? dpi : 203));
    if (bad == nullptr) {
        return false;
    }
    const char* name = ippGetName(bad);
    papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                          "The value of \"%s\" is not one the printer takes (out of range or of "
                          "the wrong type)",
                          name != nullptr ? name : "");
    papplClientRespondIPPUnsupported(client, bad);
    return true;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libpappl's name
extern "C" bool _papplPrinterSetAttributes(pappl_client_t* client, pappl_printer_t* printer) {
    const setAttributesFunction set = libpapplSetAttributes();
    if (set == nullptr) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL, "The printer's attributes cannot be set");
        return false;
    }
    if (refuseBadLabelRequest(client, printer)) {
        return false;
    }
    // Taken only after the check has passed, and held while the library's function changes the
    // printer.
    const driverDataChange change(printer);
    return set(client, printer);
}

bool printerRequestsChecked() {
    // The null test comes first, so the relocation check is given only an address that was found.
    return libpapplSetAttributes() != nullptr &&
           libraryUsesProgramsDefinition(reinterpret_cast<const void*>(libpapplSetAttributes()),
                                         kSetAttributes,
                                         reinterpret_cast<const void*>(&_papplPrinterSetAttributes));
}
