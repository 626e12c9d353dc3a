/*
 * Builds the list of supplies from a printer state and hands it to libpappl. Both setters go
 * through suppliesFor() and differ in where ribbonUsed comes from: the loaded media before any
 * answer, the reported state after one.
 */
#include "status/printer_supplies.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

pappl_supply_t supply(const char* description, pappl_supply_type_t type, pappl_supply_color_t color,
                      int level) {
    pappl_supply_t s{};
    s.color = color;
    std::snprintf(s.description, sizeof(s.description), "%s", description);
    s.is_consumed = true;
    s.level = level;
    s.type = type;
    return s;
}

// The loaded media is direct thermal, which takes no ribbon.
bool directThermal(pappl_printer_t* printer) {
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    // Without driver data the media counts as not direct thermal, so the ribbon is listed.
    if (papplPrinterGetDriverData(printer, data.get()) == nullptr) {
        return false;
    }
    return std::strcmp(data->media_ready[0].type, "direct-thermal") == 0;
}

void setSupplies(pappl_printer_t* printer, const supplyList& list) {
    supplyList copy = list;  // libpappl's setter takes a non-const array
    papplPrinterSetSupplies(printer, copy.count, copy.items.data());
}

}  // namespace

supplyList suppliesFor(const printerstatus::printerState& state) {
    namespace ps = printerstatus;
    supplyList list;
    const bool bMediaOut = (state.reasons & ps::reason::mediaEmpty) != 0;
    // IPP has no supply type for labels: "other", with no colour.
    list.items[0] = supply(kLabelsSupply, PAPPL_SUPPLY_TYPE_OTHER, PAPPL_SUPPLY_COLOR_NO_COLOR,
                           bMediaOut ? 0 : ps::kLevelUnknown);
    list.count = 1;
    // Without a ribbon the count stays 1, and the empty second item is not passed on as a supply.
    if (state.ribbonUsed) {
        list.items[1] = supply(kRibbonSupply, PAPPL_SUPPLY_TYPE_INK_RIBBON,
                               PAPPL_SUPPLY_COLOR_BLACK, state.ribbonLevel);
        list.count = 2;
    }
    return list;
}

void setInitialSupplies(pappl_printer_t* printer) {
    printerstatus::printerState unknown;
    unknown.ribbonUsed = !directThermal(printer);
    setSupplies(printer, suppliesFor(unknown));
}

void setReportedSupplies(pappl_printer_t* printer, const printerstatus::printerState& state,
                         bool bAnswered) {
    printerstatus::printerState shown = state;
    if (!bAnswered) {
        // Until the printer has answered, ribbonUsed in the state is not its own word, so the
        // loaded media replaces it. The rest of the state is shown as given.
        shown.ribbonUsed = !directThermal(printer);
    }
    setSupplies(printer, suppliesFor(shown));
}
