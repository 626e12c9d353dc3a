/*
 * Builds one comma-separated answer string by clamping each number to its rule, then padding it
 * with zeros.
 */
#include "host_status_fields.h"

#include <algorithm>

namespace printerstatus {

std::string writeFields(std::span<const fieldRule> rules, std::span<const uint32_t> values) {
    std::string out;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // A rule without a value writes 0; surplus values are ignored.
        const uint32_t value = std::min(i < values.size() ? values[i] : 0U, rules[i].max);
        std::string digits = std::to_string(value);
        if (digits.size() < rules[i].width) {
            digits.insert(0, rules[i].width - digits.size(), '0');
        }
        out += (i == 0 ? "" : ",") + digits;
    }
    return out;
}

}  // namespace printerstatus
