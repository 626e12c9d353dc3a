/*
 * Keeps, for each printer, the first job id not yet reserved, in a map mirrored to a small text
 * file. The constructor loads the map through parseJobIds, and give moves a printer's end forward
 * and writes the whole map out again. The mutex covers both the map and the write.
 */
#include "server/job_ids.h"

#include <climits>
#include <fstream>
#include <sstream>
#include <utility>

#include "server/durable_file.h"

namespace {

constexpr const char* kHeader = "# zpl-printer-app: job ids reserved, the next free one a printer\n";

}  // namespace

std::string formatJobIds(const std::map<int, int>& ends) {
    std::string text = kHeader;
    for (const auto& [printer, end] : ends) {
        text += "printer " + std::to_string(printer) + " next " + std::to_string(end) + "\n";
    }
    return text;
}

std::map<int, int> parseJobIds(const std::string& text) {
    std::map<int, int> ends;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string printer;
        std::string next;
        int id = 0;
        int end = 0;
        // "printer 3 next 202" sets ends[3] to 202. The header line fails at its second word,
        // which is no number, and is skipped; a repeated printer keeps its last line.
        if (words >> printer >> id >> next >> end && printer == "printer" && next == "next" && id > 0 &&
            end > 0) {
            ends[id] = end;
        }
    }
    return ends;
}

jobIdReserve::jobIdReserve(std::string path) : path_(std::move(path)) {
    // A line a printer: a file past this size is not one of ours.
    constexpr std::size_t kMaxFile = 1 << 20;
    std::ifstream in(path_, std::ios::binary);
    std::string text(kMaxFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    appLock lock(mutex_);
    end_ = parseJobIds(text);
}

int jobIdReserve::reservedEnd(int printerId) const {
    appLock lock(mutex_);
    const auto end = end_.find(printerId);
    return end != end_.end() ? end->second : 1;
}

bool jobIdReserve::give(int printerId, int jobId) {
    appLock lock(mutex_);
    int& end = end_[printerId];
    // A new printer starts from 0, so id 1 reserves up to 102; ids 2 to 100 then write nothing,
    // and 101 moves the end to 202. The second test keeps the sum below within int.
    if (jobId < end - 1 || jobId > INT_MAX - kBlock - 1) {
        return true;
    }
    end = jobId + 1 + kBlock;
    return write();
}

bool jobIdReserve::write() const {
    return writeDurably(path_, formatJobIds(end_));
}
