#include "settings/settings_store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "server/drivers.h"
#include "server/durable_file.h"

namespace {

// The printer's zpl-tear-offset-default within the offsets its printers
// take (as a job sends it), or 0.
int32_t tearOffsetDefault(pappl_printer_t* printer) {
    ipp_t* attributes = papplPrinterGetDriverAttributes(printer);
    const std::string name = std::string(kTearOffsetAttribute) + "-default";
    ipp_attribute_t* value = ippFindAttribute(attributes, name.c_str(), IPP_TAG_INTEGER);
    const int32_t offset = value != nullptr ? ippGetInteger(value, 0) : 0;
    ippDelete(attributes);
    const int32_t limit = offsetLimit(driverResolution(papplPrinterGetDriverName(printer)));
    return std::clamp(offset, -limit, limit);
}

// Applies `stored` (when given) and the tear-off offset to `printer`.
void applySettings(pappl_printer_t* printer, const storedSettings* stored) {
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return;
    }
    bool bChanged = false;
    if (stored != nullptr && data->darkness_configured != stored->darkness) {
        data->darkness_configured = stored->darkness;
        bChanged = true;
    }
    if (stored != nullptr && data->speed_default != stored->speedDefault) {
        data->speed_default = stored->speedDefault;
        bChanged = true;
    }
    const int32_t tearOffset = tearOffsetDefault(printer);
    if (data->tear_offset_configured != tearOffset) {
        data->tear_offset_configured = tearOffset;
        bChanged = true;
    }
    if (bChanged) {
        vendorOptions vendor;
        readVendorDefaults(printer, &vendor);
        papplPrinterSetDriverDefaults(printer, data.get(), static_cast<int>(vendor.options.size()),
                                      vendor.options.data());
    }
}

void collectPrinter(pappl_printer_t* printer, void* context) {
    auto* printers = static_cast<std::vector<storedSettings>*>(context);
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return;
    }
    printers->push_back({papplPrinterGetID(printer), data->darkness_configured, data->speed_default});
}

struct restoreContext {
    const std::vector<storedSettings>* stored;
};

void restorePrinter(pappl_printer_t* printer, void* context) {
    const auto* restore = static_cast<const restoreContext*>(context);
    const int id = papplPrinterGetID(printer);
    const storedSettings* mine = nullptr;
    for (const storedSettings& s : *restore->stored) {
        if (s.printerId == id) {
            mine = &s;
        }
    }
    applySettings(printer, mine);
}

}  // namespace

void readVendorDefaults(pappl_printer_t* printer, vendorOptions* vendor) {
    ipp_t* attributes = papplPrinterGetDriverAttributes(printer);
    for (const char* name : {kTearOffsetAttribute, kRotateAttribute}) {
        const std::string defaultName = std::string(name) + "-default";
        ipp_attribute_t* value = ippFindAttribute(attributes, defaultName.c_str(), IPP_TAG_ZERO);
        if (value == nullptr) {
            continue;
        }
        std::array<char, 256> text{};
        ippAttributeString(value, text.data(), text.size());
        vendor->names.emplace_back(name);
        vendor->values.emplace_back(text.data());
    }
    ippDelete(attributes);
    pointVendorOptions(vendor);
}

void pointVendorOptions(vendorOptions* vendor) {
    std::vector<std::size_t> order(vendor->names.size());
    for (std::size_t i = 0; i < order.size(); i++) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [vendor](std::size_t a, std::size_t b) { return vendor->names[a] < vendor->names[b]; });
    vendor->options.clear();
    for (const std::size_t i : order) {
        vendor->options.push_back(cups_option_t{vendor->names[i].data(), vendor->values[i].data()});
    }
}

bool saveStoredSettings(pappl_system_t* system, const std::string& path) {
    std::vector<storedSettings> printers;
    papplSystemIteratePrinters(system, collectPrinter, &printers);
    return writeDurably(path, formatStoredSettings(printers));
}

void restoreStoredSettings(pappl_system_t* system, const std::string& path) {
    // A line a printer: a file past this size is not one of ours.
    constexpr std::size_t kMaxFile = 1 << 20;
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const std::vector<storedSettings> stored = parseStoredSettings(text);
    restoreContext context{&stored};
    papplSystemIteratePrinters(system, restorePrinter, &context);
}

void showTearOffset(pappl_printer_t* printer) {
    applySettings(printer, nullptr);
}
