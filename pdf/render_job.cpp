/*
 * Turns a render job into a sheet plan and a command line, and reads that command line back.
 * programArguments and parseProgramArguments are two halves of one format: both go through the
 * name tables below, so a word changed there changes for writer and reader together. Options
 * travel as name and value pairs, and parseOption picks the field and checks the range. planRender
 * decides which pages are drawn and how often; pageOf then finds a sheet's page by arithmetic,
 * without a stored list.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "render_program.h"

namespace pdfrender {

namespace {

struct namedScaling {
    const char* name;
    scaling mode;
};
// Words must be unique within a table, since valueOf takes the first match. The first entry is
// also what nameOf falls back to.
constexpr namedScaling kScalings[] = {
    {"fit", scaling::fit}, {"fill", scaling::fill}, {"none", scaling::none}};

struct namedTurn {
    const char* name;
    rotation turn;
};
constexpr namedTurn kTurns[] = {{"auto", rotation::automatic}, {"none", rotation::none},
                                {"ccw90", rotation::ccw90},    {"half", rotation::halfTurn},
                                {"cw90", rotation::cw90}};

struct namedTone {
    const char* name;
    toneMethod method;
};
constexpr namedTone kTones[] = {{"threshold", toneMethod::threshold},
                                {"diffusion", toneMethod::diffusion}};

// The member pointer lets one search serve all three tables, whose value fields differ in name and
// type. A value missing from its table gets the first entry's name, so a new scaling without an
// entry here would be sent as "fit".
template <typename T, std::size_t N, typename V>
const char* nameOf(const T (&table)[N], V value, V T::*field) {
    for (const T& entry : table) {
        if (entry.*field == value) {
            return entry.name;
        }
    }
    return table[0].name;
}

// The whole word must match, case included; `out` keeps its value when nothing does.
template <typename T, std::size_t N, typename V>
bool valueOf(const T (&table)[N], const char* name, V T::*field, V& out) {
    for (const T& entry : table) {
        if (std::strcmp(entry.name, name) == 0) {
            out = entry.*field;
            return true;
        }
    }
    return false;
}

// A whole decimal number from `low` to `high`.
bool number(const char* text, uint32_t low, uint32_t high, uint32_t& out) {
    // strtoull would skip leading spaces and accept a sign, so the first character must be a
    // digit. This refuses an empty string too.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    // strtoull tells overflow through errno and does not clear it on success, so an older error
    // has to go first. The range is checked at full width, before the cast narrows the value.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// "A-B" into two numbers.
bool numberPair(const char* text, char separator, uint32_t& a, uint32_t& b) {
    const char* at = std::strchr(text, separator);
    // Ten characters hold 4294967295, the largest number a half may have; a longer first half is
    // refused before it is copied.
    if (at == nullptr || at - text > 10) {
        return false;
    }
    const std::string first(text, static_cast<std::size_t>(at - text));
    return number(first.c_str(), 0, UINT32_MAX, a) && number(at + 1, 0, UINT32_MAX, b);
}

bool parseOption(const std::string& name, const char* value, programArgs& args) {
    uint32_t n = 0;
    if (name == "--dpi") {
        return number(value, 1, 100000, args.label.dpi);
    }
    if (name == "--width") {
        return number(value, 1, UINT32_MAX, args.label.widthDots);
    }
    if (name == "--length") {
        return number(value, 1, UINT32_MAX, args.label.lengthDots);
    }
    if (name == "--scaling") {
        return valueOf(kScalings, value, &namedScaling::mode, args.label.mode);
    }
    if (name == "--turn") {
        return valueOf(kTurns, value, &namedTurn::turn, args.label.turn);
    }
    if (name == "--tone") {
        return valueOf(kTones, value, &namedTone::method, args.tone);
    }
    if (name == "--antialias") {
        const bool ok = number(value, 0, 1, n);
        args.label.antialias = n == 1;
        return ok;
    }
    if (name == "--pages") {
        // A last page below the first is accepted here; planRender answers it with an empty plan.
        return numberPair(value, '-', args.firstPage, args.lastPage) && args.firstPage >= 1;
    }
    if (name == "--copies") {
        return number(value, 1, 100000, args.copies);
    }
    if (name == "--share") {
        // Shares count from 0: "3/4" is the last of four and "4/4" is refused. At least one share
        // is required because runRenderer steps through the sheets by this number, and a step of 0
        // would never end.
        return numberPair(value, '/', args.share, args.shares) && args.shares >= 1 &&
               args.shares <= 64 && args.share < args.shares;
    }
    if (name == "--memory-mib") {
        return number(value, 16, 1U << 20, args.memoryMib);
    }
    if (name == "--cpu-seconds") {
        return number(value, 1, 86400, args.cpuSeconds);
    }
    return false;
}

}  // namespace

bool parseNumber(const char* text, uint32_t low, uint32_t high, uint32_t& out) {
    return number(text, low, high, out);
}

uint32_t renderPlan::pageOf(uint64_t sheet) const {
    // `sheet` must be below `sheets`: in an empty plan the range is 0 and the remainder would
    // divide by it. With pages 2 to 4, sheet 4 gives 4 % 3 = 1, so page 3 in the second pass.
    const uint64_t range = uint64_t{last} - first + 1;
    return first + static_cast<uint32_t>(sheet % range);
}

renderPlan planRender(int pageCount, uint32_t firstPage, uint32_t lastPage, uint32_t copies) {
    renderPlan plan;
    plan.first = std::max<uint32_t>(firstPage, 1);
    plan.last = std::min<uint32_t>(lastPage, static_cast<uint32_t>(std::max(pageCount, 0)));
    // Reached for a document without pages or a range past its end. `first` is at least 1, so
    // first - 1 cannot wrap, and passes and sheets stay 0.
    if (plan.last < plan.first) {
        plan.last = plan.first - 1;
        return plan;
    }
    const uint32_t range = plan.last - plan.first + 1;
    const uint32_t prints = std::max<uint32_t>(copies, 1);
    // Pages 2 to 4 in 2 copies give 2 passes, 1 label copy and 6 sheets; page 2 alone in 5 copies
    // gives 1 pass, 5 label copies and 1 sheet.
    plan.passes = range == 1 ? 1 : prints;
    plan.labelCopies = range == 1 ? prints : 1;
    // Multiplied in 64 bits, as many pages times many copies can exceed 32.
    plan.sheets = uint64_t{range} * plan.passes;
    return plan;
}

std::vector<std::string> programArguments(const programArgs& args) {
    // Each option name here must also be known to parseOption, which refuses unknown ones, and be
    // followed by exactly one value.
    return {"--dpi",     std::to_string(args.label.dpi),
            "--width",   std::to_string(args.label.widthDots),
            "--length",  std::to_string(args.label.lengthDots),
            "--scaling", nameOf(kScalings, args.label.mode, &namedScaling::mode),
            "--turn",    nameOf(kTurns, args.label.turn, &namedTurn::turn),
            "--tone",    nameOf(kTones, args.tone, &namedTone::method),
            "--antialias", args.label.antialias ? "1" : "0",
            "--pages",   std::to_string(args.firstPage) + "-" + std::to_string(args.lastPage),
            "--copies",  std::to_string(args.copies),
            "--share",   std::to_string(args.share) + "/" + std::to_string(args.shares),
            "--memory-mib", std::to_string(args.memoryMib),
            "--cpu-seconds", std::to_string(args.cpuSeconds)};
}

bool parseProgramArguments(int argc, const char* const* argv, programArgs& args, std::string& error) {
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i] != nullptr ? argv[i] : "";
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // A name at the very end has no value and is refused. Options read before a bad one have
        // already changed `args`.
        if (value == nullptr || !parseOption(name, value, args)) {
            error = "bad option " + name + (value != nullptr ? std::string(" ") + value : std::string());
            return false;
        }
    }
    if (args.label.widthDots == 0 || args.label.lengthDots == 0) {
        error = "no label size (--width, --length)";
        return false;
    }
    return true;
}

}  // namespace pdfrender
