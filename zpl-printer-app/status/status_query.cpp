/*
 * Sends the status query once, then gathers the answer piece by piece in one buffer, parsing it
 * after each read until the host status is whole or a bound is met.
 */
#include "status/status_query.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

using clock = std::chrono::steady_clock;

bool hostAnswerWhole(const printerstatus::answerScan& scan) {
    return scan.host.has_value() && !scan.cutShort;
}

}  // namespace

queryResult queryPrinterStatus(const statusChannel& channel, std::chrono::milliseconds budget) {
    queryResult result;
    if (!channel.write(channel.context, kStatusQuery.data(), kStatusQuery.size())) {
        result.end = queryEnd::writeFailed;
        return result;
    }
    // The budget starts after the write, so time spent sending is not counted.
    const clock::time_point deadline = clock::now() + budget;
    std::array<uint8_t, kMaxAnswerBytes> answer{};
    std::size_t nHeld = 0;
    while (nHeld < answer.size()) {
        const ssize_t nRead = channel.read(channel.context, answer.data() + nHeld, answer.size() - nHeld);
        if (nRead <= 0) {
            break;
        }
        nHeld += static_cast<std::size_t>(nRead);
        result.nBytes += static_cast<std::size_t>(nRead);
        // An answer may be split anywhere between reads, so each parse starts from the first byte
        // held, not from the new ones.
        result.scan = printerstatus::parseStatusAnswers(std::span<const uint8_t>(answer.data(), nHeld));
        if (hostAnswerWhole(result.scan) || clock::now() >= deadline) {
            break;
        }
    }
    if (hostAnswerWhole(result.scan)) {
        result.end = queryEnd::answered;
    } else {
        result.end = result.nBytes > 0 ? queryEnd::incomplete : queryEnd::silent;
    }
    return result;
}
