/*
 * Replaces short option names in a modify sub-command's "-o" arguments with the attribute names
 * behind them. rewriteModifyArguments walks the arguments and hands the text of each "-o" to
 * rewriteOption, which lets CUPS split it, swaps names found in kShortNames and converts a tear
 * offset through readLength. Other arguments are copied in order. The first length that cannot be
 * read ends the whole walk with its reason in `error`, so a partly rewritten list is never
 * returned.
 */
#include "server/modify_options.h"

#include <cups/cups.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct shortName {
    const char* name;
    const char* attribute;
};

constexpr std::array<shortName, 3> kShortNames{{
    {"label-mode", "label-mode-configured"},
    {"printer-darkness", "printer-darkness-configured"},
    {"label-tear-offset", "zpl-tear-offset"},
}};

// A length in hundredths of a millimetre, within 32 bits.
std::optional<long> readLength(const std::string& text) {
    struct unit {
        const char* suffix;
        double hundredths;
    };
    constexpr std::array<unit, 3> kUnits{{{"mm", 100.0}, {"cm", 1000.0}, {"in", 2540.0}}};
    if (text.empty() || text.size() > 32) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // strtod leaves `end` at the start when it finds no number, and accepts "inf" and "nan", which
    // must not reach the rounding below.
    if (end == text.c_str() || !std::isfinite(number)) {
        return std::nullopt;
    }
    double scale = 1.0;
    if (*end != '\0') {
        // Zero marks a suffix that matches no unit. The match is exact, so "1.5 mm" with its blank
        // and "1.5MM" are both refused.
        scale = 0.0;
        for (const unit& u : kUnits) {
            if (std::strcmp(end, u.suffix) == 0) {
                scale = u.hundredths;
            }
        }
    } else if (std::floor(number) != number) {
        return std::nullopt;  // hundredths are whole
    }
    // "1.5mm" gives 1.5 * 100 = 150, "0.06in" gives 0.06 * 2540 = 152.4 and so 152, and a bare
    // "150" stays 150.
    const double hundredths = std::round(number * scale);
    if (scale == 0.0 || std::fabs(hundredths) > 2147483647.0) {
        return std::nullopt;
    }
    return static_cast<long>(hundredths);
}

// One "-o" argument rewritten, or none when it cannot be read.
std::optional<std::string> rewriteOption(const std::string& option, std::string* error) {
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(option.c_str(), 0, &options);
    bool bShort = false;
    std::string rewritten;
    bool bRead = true;
    for (int i = 0; i < count && bRead; i++) {
        std::string name = options[i].name;
        std::string value = options[i].value != nullptr ? options[i].value : "";
        for (const shortName& s : kShortNames) {
            if (name == s.name) {
                bShort = true;
                name = s.attribute;
            }
        }
        // The name as typed decides, not the rewritten one: a value given directly to
        // zpl-tear-offset passes through without conversion.
        if (name == "zpl-tear-offset" && std::strcmp(options[i].name, "label-tear-offset") == 0) {
            const std::optional<long> length = readLength(value);
            if (!length) {
                *error = "label-tear-offset=" + value + ": not a length (\"1.5mm\", \"0.06in\")";
                bRead = false;
            } else {
                value = std::to_string(*length);
            }
        }
        // Quoted, so that values with blanks stay whole.
        std::string quoted;
        for (const char c : value) {
            // A quote or backslash inside the value would otherwise end or change the quoted text
            // when it is parsed again: it's becomes it\'s.
            if (c == '\'' || c == '\\') {
                quoted += '\\';
            }
            quoted += c;
        }
        if (!rewritten.empty()) {
            rewritten += ' ';
        }
        rewritten += name;
        rewritten += "='";
        rewritten += quoted;
        rewritten += '\'';
    }
    // Reached on failure too, since a bad length ends the loop instead of returning from inside
    // it.
    cupsFreeOptions(count, options);
    if (!bRead) {
        return std::nullopt;
    }
    // Without a short name the argument goes back exactly as typed, not in its requoted form.
    return bShort ? rewritten : option;
}

}  // namespace

std::optional<std::vector<std::string>> rewriteModifyArguments(const std::vector<std::string>& args,
                                                               std::string* error) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // A "-o" that comes last has no text to rewrite and falls through to the plain copy below.
        if (arg == "-o" && i + 1 < args.size()) {
            const std::optional<std::string> option = rewriteOption(args[i + 1], error);
            if (!option) {
                return std::nullopt;
            }
            out.push_back(arg);
            out.push_back(*option);
            i++;
        } else if (arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
            const std::optional<std::string> option = rewriteOption(arg.substr(2), error);
            if (!option) {
                return std::nullopt;
            }
            // The joined form "-oname=value" leaves as two arguments, so the result can be longer
            // than `args`.
            out.push_back("-o");
            out.push_back(*option);
        } else {
            out.push_back(arg);
        }
    }
    return out;
}
