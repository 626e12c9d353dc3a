// The filter's "PAGE: <n> <copies>" status lines, which CUPS reads to count
// the labels, taken out of the rest of its status lines so that tests can
// check each on its own.
#ifndef TESTS_SUPPORT_STATUS_LINES_H
#define TESTS_SUPPORT_STATUS_LINES_H

#include <string>

// Removes every line beginning "PAGE: " from `err` and returns them, in order.
inline std::string takePageLines(std::string* err) {
    std::string pages;
    std::string rest;
    std::size_t at = 0;
    while (at < err->size()) {
        std::size_t end = err->find('\n', at);
        end = end == std::string::npos ? err->size() : end + 1;
        const std::string line = err->substr(at, end - at);
        (line.rfind("PAGE: ", 0) == 0 ? pages : rest) += line;
        at = end;
    }
    *err = rest;
    return pages;
}

#endif  // TESTS_SUPPORT_STATUS_LINES_H
