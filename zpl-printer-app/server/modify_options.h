// The printer options the "options" sub-command lists under their short
// names (label-mode, label-tear-offset, printer-darkness), taken by
// "modify" as well: libpappl 1.3.1's modify drops those names without a
// word, and sends only the names of the attributes themselves. Each "-o"
// argument of a modify that holds one is rewritten to those names:
//   label-mode=MODE         label-mode-configured=MODE
//   printer-darkness=N      printer-darkness-configured=N (0 to 100)
//   label-tear-offset=V     zpl-tear-offset=HUNDREDTHS, V a length with
//                           "mm", "cm" or "in" ("1.5mm", "0.06in"), or
//                           hundredths of a millimetre without a unit
// (label-tear-offset-configured itself libpappl refuses to set).
#ifndef ZPL_PRINTER_APP_MODIFY_OPTIONS_H
#define ZPL_PRINTER_APP_MODIFY_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

// The arguments of a modify sub-command (from the sub-command's name on)
// with its options rewritten; none, with `error` in words, for a value
// that cannot be read.
std::optional<std::vector<std::string>> rewriteModifyArguments(const std::vector<std::string>& args,
                                                               std::string* error);

#endif  // ZPL_PRINTER_APP_MODIFY_OPTIONS_H
