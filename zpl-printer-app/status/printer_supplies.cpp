#include "status/printer_supplies.h"

#include <cstdio>

pappl_supply_t unknownRibbon() {
    pappl_supply_t ribbon{};
    ribbon.color = PAPPL_SUPPLY_COLOR_BLACK;
    std::snprintf(ribbon.description, sizeof(ribbon.description), "Ribbon");
    ribbon.is_consumed = true;
    ribbon.level = -1;  // unknown
    ribbon.type = PAPPL_SUPPLY_TYPE_INK_RIBBON;
    return ribbon;
}

void setInitialSupplies(pappl_printer_t* printer) {
    pappl_supply_t ribbon = unknownRibbon();
    papplPrinterSetSupplies(printer, 1, &ribbon);
}
