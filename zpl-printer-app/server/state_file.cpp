/*
 * Works on the printers' state as text, line by line, without opening a file: one pass mends it
 * before loading, the other judges a copy just written. Both know a printer by a line that starts
 * with "<Printer ". The mending pass gives a job to the last such line above it.
 */
#include "server/state_file.h"

#include <cstdlib>
#include <sstream>

namespace {

// The number of attribute `name` (` name="N"`) in `line`, or 0.
int attributeNumber(const std::string& line, const char* name) {
    // The leading space keeps a longer name from matching: "id" is not found in printer-id="7".
    const std::string key = std::string(" ") + name + "=\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    const long value = std::strtol(line.c_str() + at + key.size(), nullptr, 10);
    return value > 0 && value < 1000000000 ? static_cast<int>(value) : 0;
}

}  // namespace

std::string abortCutOffJobs(const std::string& text, std::vector<cutOffJob>* cutOff) {
    // libpappl's job states are IPP's: 4 held, 5 processing, 8 aborted.
    const std::string printing = " state=\"5\"";
    const std::string held = " state=\"4\"";
    const std::string aborted = " state=\"8\"";
    std::istringstream lines(text);
    std::string out;
    std::string line;
    int printerId = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("<Printer ", 0) == 0) {
            printerId = attributeNumber(line, "id");
        } else if (line.rfind("Job ", 0) == 0) {
            std::size_t at = line.find(printing);
            const bool bPrinting = at != std::string::npos;
            // A held job with a filename has its document and goes on waiting, so only one without
            // it is looked up as held.
            if (!bPrinting && line.find(" filename=\"") == std::string::npos) {
                at = line.find(held);
            }
            if (at != std::string::npos) {
                // The three state texts are equally long, so this overwrites the found attribute
                // and nothing beside it.
                line.replace(at, aborted.size(), aborted);
                cutOff->push_back({printerId, attributeNumber(line, "id"), bPrinting});
            }
        }
        out += line;
        // The end is reached here only when the last line has no newline, so the output gets none
        // either.
        if (!lines.eof()) {
            out += '\n';
        }
    }
    return out;
}

bool stateTextIsWhole(const std::string& text, std::size_t nPrinters, std::size_t nPrintersAfter) {
    if (text.empty() || text.back() != '\n') {
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    std::size_t nOpened = 0;
    std::size_t nClosed = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("<Printer ", 0) == 0) {
            if (nOpened != nClosed) {
                return false;  // a printer begins inside another
            }
            nOpened++;
        } else if (line == "</Printer>") {
            nClosed++;
            if (nClosed != nOpened) {
                return false;
            }
        }
    }
    // With 2 printers before and 3 after, 2 or 3 complete blocks pass.
    return nOpened == nClosed && (nOpened == nPrinters || nOpened == nPrintersAfter);
}
