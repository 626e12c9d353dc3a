/*
 * Looks up a care choice by its form keyword, and collects the printer's configuration answer from
 * a channel until one STX to ETX frame is whole.
 */
#include "web/printer_care.h"

#include <cstdint>
#include <cstring>
#include <vector>

std::optional<careChoice> findCareChoice(const std::string& keyword) {
    for (const careChoice& choice : kCareChoices) {
        if (keyword == choice.keyword) {
            return choice;
        }
    }
    return std::nullopt;
}

std::optional<std::string> readConfigurationAnswer(const statusChannel& channel,
                                                   std::chrono::milliseconds budget) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + budget;
    std::vector<char> answer(kMaxConfigurationBytes);
    std::size_t nHeld = 0;
    while (nHeld < answer.size()) {
        const ssize_t nRead = channel.read(channel.context, answer.data() + nHeld, answer.size() - nHeld);
        if (nRead <= 0) {
            break;
        }
        nHeld += static_cast<std::size_t>(nRead);
        const std::string_view held(answer.data(), nHeld);
        const std::size_t start = held.find('\x02');
        // ETX is sought only after an STX, so a stray one before the frame is ignored; without an
        // STX, end is npos too and reading goes on.
        const std::size_t end = start == std::string_view::npos ? start : held.find('\x03', start);
        if (end != std::string_view::npos) {
            // With STX at 2 and ETX at 7, substr(3, 4) gives the four bytes between them.
            return std::string(held.substr(start + 1, end - start - 1));
        }
        if (clock::now() >= deadline) {
            break;
        }
    }
    return std::nullopt;
}
