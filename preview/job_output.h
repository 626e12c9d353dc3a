// What zplpreview makes of one printer stream: a PNG picture of every label
// it prints, or the listing of --check, and its messages. Shared by the tool
// run on a file and by the virtual printer, which does the same for every
// job it receives.
#ifndef PREVIEW_JOB_OUTPUT_H
#define PREVIEW_JOB_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zpl_stream.h"

namespace zplpreview {

struct outputOptions {
    std::string dir = ".";
    std::string prefix;  // before each picture's name: <prefix>label-1.png
    unsigned dpi = 203;
    bool dpiGiven = false;  // false: 203 dpi is assumed, the stream does not say
    bool pictures = true;   // false: write nothing (--check)
    limits lim;
};

struct jobResult {
    unsigned long long labels = 0;  // printed labels, copies counted
    unsigned formats = 0;           // formats that print them
    bool faults = false;            // the stream has errors
    bool failed = false;            // a picture could not be drawn or written
    std::vector<std::string> pictures;  // paths written, in print order
    std::string listing;                // what --check writes on standard output
    // One line each, without the program's name: "error: ~DG at byte 96: ...",
    // picture failures first, then the stream's diagnostics.
    std::vector<std::string> messages;
};

// Parses the stream, writes the pictures (when opt.pictures) calling
// `onPicture` with each path as it is written, and always fills the listing.
jobResult processStream(const uint8_t* data, std::size_t size, const outputOptions& opt,
                        const std::function<void(const std::string&)>& onPicture = {});

// "label-2-4.png" for a format printed as labels 2 to 4, "label-5.png".
std::string pictureName(unsigned long long first, unsigned long long last);

}  // namespace zplpreview

#endif  // PREVIEW_JOB_OUTPUT_H
