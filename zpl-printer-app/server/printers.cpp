/*
 * Ties each libpappl printer to the application's pages and status poller when it is created,
 * undoes the polling when it is deleted, and finds the application again from a printer.
 */
#include "server/printers.h"

#include <memory>

#include "server/system.h"

appContext* appOfPrinter(pappl_printer_t* printer) {
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    // libpappl copies the driver data into the struct, which is freed on return; the extension
    // pointer inside it stays valid because it points at the application itself.
    if (printer == nullptr || papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return nullptr;
    }
    return static_cast<appContext*>(data->extension);
}

std::string sentLabelsFolder(pappl_printer_t* printer) {
    const appContext* app = appOfPrinter(printer);
    if (app == nullptr) {
        return {};
    }
    return app->server.paths.spoolDirectory + "/sent/" + std::to_string(papplPrinterGetID(printer));
}

void appPrinterCreated(pappl_printer_t* printer, void* context) {
    auto* app = static_cast<appContext*>(context);
    app->pages.add(app, printer);
    app->poller.add(printer);
}

void appPrinterDeleted(pappl_printer_t* printer, pappl_pr_driver_data_t* data) {
    // The callback is handed the driver data, so no lookup through appOfPrinter is needed.
    auto* app = static_cast<appContext*>(data->extension);
    if (app != nullptr) {
        app->poller.remove(printer);
        if (papplSystemIsShutdown(papplPrinterGetSystem(printer))) {
            // The system goes next: the copies still waiting are kept now.
            app->sentCopies.stop();
        }
    }
}
