// The printer's supplies as IPP's printer-supply shows them (and
// libpappl's supplies page, /<printer>/supplies). A thermal label printer
// has two: the label roll, which every printer has, and the ribbon, which
// only thermal transfer printing uses (direct thermal labels need none).
// Printers do not measure either: a level is 0 when the printer reports
// it out (paper out, ribbon out), and unknown otherwise, rather than a
// level nobody measured.
//
// Before the printer has answered (and for a printer on a file: device,
// which never does) the ribbon is listed unless the loaded media is direct
// thermal; once it answers, the printer's own mode decides (its thermal
// transfer flag, or a ribbon it reports out).
#ifndef ZPL_PRINTER_APP_PRINTER_SUPPLIES_H
#define ZPL_PRINTER_APP_PRINTER_SUPPLIES_H

#include <array>
#include <cstddef>

#include "printer_state.h"
#include "server/pappl_include.h"

inline constexpr const char* kLabelsSupply = "Labels";
inline constexpr const char* kRibbonSupply = "Ribbon";

// The supplies, the label roll first.
struct supplyList {
    std::array<pappl_supply_t, 2> items{};
    int count = 0;
};

// What the printer reported, or was last told (the state before any
// answer has no reasons and ribbonUsed as the loaded media says).
supplyList suppliesFor(const printerstatus::printerState& state);

// Gives a new printer the supplies known before any status.
void setInitialSupplies(pappl_printer_t* printer);

// Sets the supplies for the state the printer reported; `bAnswered`: the
// printer has answered (else the loaded media tells whether a ribbon is
// used).
void setReportedSupplies(pappl_printer_t* printer, const printerstatus::printerState& state,
                         bool bAnswered);

#endif  // ZPL_PRINTER_APP_PRINTER_SUPPLIES_H
