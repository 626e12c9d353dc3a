/*
 * Decides whether a client may make a request, and checks label settings before libpappl applies
 * them. checkRequest turns away clients from other computers first, then lets all but
 * Set-Printer-Attributes through. For that operation it finds the printer by its URI, derives the
 * limits from the driver's resolution and looks for a bad attribute; if there is one, it answers
 * the client and strips the printer attributes from the request.
 */
#include "server/request_checks.h"

#include <array>

#include "server/drivers.h"
#include "settings/label_checks.h"

namespace {

// The printer a request names (printer-uri), or null.
pappl_printer_t* requestPrinter(pappl_client_t* client, ipp_t* request) {
    ipp_attribute_t* uri = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
    const char* text = uri != nullptr ? ippGetString(uri, 0, nullptr) : nullptr;
    if (text == nullptr) {
        return nullptr;
    }
    std::array<char, 32> scheme{};
    std::array<char, 256> user{};
    std::array<char, 256> host{};
    std::array<char, 1024> resource{};
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, text, scheme.data(), scheme.size(), user.data(),
                        static_cast<int>(user.size()), host.data(), static_cast<int>(host.size()), &port,
                        resource.data(), static_cast<int>(resource.size())) < HTTP_URI_STATUS_OK) {
        return nullptr;
    }
    // The resource path alone selects the printer; host and port are parsed but not compared, so
    // any name for this computer will do.
    return papplSystemFindPrinter(papplClientGetSystem(client), resource.data(), 0, nullptr);
}

// Takes the printer attributes out of a refused request.
void removePrinterAttributes(ipp_t* request) {
    ipp_attribute_t* attribute = ippFirstAttribute(request);
    while (attribute != nullptr) {
        // Fetched before the deletion, which frees the current attribute and would leave nothing
        // to step on from.
        ipp_attribute_t* next = ippNextAttribute(request);
        if (ippGetGroupTag(attribute) == IPP_TAG_PRINTER) {
            ippDeleteAttribute(request, attribute);
        }
        attribute = next;
    }
}

}  // namespace

http_status_t checkRequest(pappl_client_t* client, const char* /*group*/, gid_t /*groupId*/,
                           void* /*context*/) {
    http_t* http = papplClientGetHTTP(client);
    // A connection over the local domain socket counts as localhost too.
    if (http == nullptr || httpAddrLocalhost(httpGetAddress(http)) == 0) {
        return HTTP_STATUS_FORBIDDEN;
    }
    ipp_t* request = papplClientGetRequest(client);
    if (request == nullptr || ippGetOperation(request) != IPP_OP_SET_PRINTER_ATTRIBUTES) {
        return HTTP_STATUS_CONTINUE;
    }
    pappl_printer_t* printer = requestPrinter(client, request);
    // Zero covers both a URI that leads to no printer and a driver without a known resolution;
    // without a resolution there are no limits to check against.
    const int32_t dpi = printer != nullptr ? driverResolution(papplPrinterGetDriverName(printer)) : 0;
    if (dpi == 0) {
        return HTTP_STATUS_CONTINUE;  // libpappl answers for a printer it has not
    }
    if (ipp_attribute_t* bad = findBadLabelAttribute(request, printerLimits(dpi))) {
        papplClientRespondIPPUnsupported(client, bad);
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Set-Printer-Attributes refused: %s out of range or of the wrong type",
                       ippGetName(bad));
        // Must come after the answer and the log line: `bad` belongs to the request, and this
        // frees it if it is a printer attribute.
        removePrinterAttributes(request);
    }
    return HTTP_STATUS_CONTINUE;
}
