// Checks a printer stream written by a CUPS queue against the raster pages
// that CUPS's own filters render for the same document:
//
//   zpl_stream_check STREAM RASTER [--copies N] [--inverse] [--setup TEXT]
//                    [--page-has TEXT]...
//
// The stream must hold the prefix reset and one setup format (exactly TEXT
// when --setup is given), then for every expected page a graphic download,
// a print format and the delete format, and nothing else. The expected pages
// are the raster's pages, N times over (copies). Each page's graphic is its
// raster page padded as the filter pads it: rows below cupsHeight and bytes
// below cupsBytesPerLine as rendered, everything else the fill byte (0xFF
// with --inverse, else 0x00). The downloaded data must be, character for
// character, what the tests' reference encoder makes of that bitmap, and
// the stream must read without a fault in the preview's parser, every label
// its page dot for dot (the support library's stream verifier).
//
// Prints one line per fault found and "OK: ..." on success; exit status 0
// only when the stream is right.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "raster_pages.h"
#include "stream_verifier.h"

namespace {

using namespace testsupport;

// Largest page accepted from the reference raster: 64 k dots square.
constexpr uint32_t kMaxDots = 65536;
// Faults printed at the most.
constexpr std::size_t kMostFaults = 20;

struct Options {
    std::string streamPath;
    std::string rasterPath;
    unsigned copies = 1;
    bool inverse = false;
    bool haveSetup = false;
    std::string setup;
    std::vector<std::string> pageHas;
};

// Every page of a 1-bit raster file. False with a message when the file is
// unreadable or a page is not 1 bit per dot.
bool readPages(const std::string& path, std::vector<rasterPage>* pPages, std::string* pError) {
    const rasterFile file = readRasterFile(path);
    if (!file.opened) {
        *pError = "cannot open raster " + path;
        return false;
    }
    for (const rasterFilePage& p : file.pages) {
        const cups_page_header2_t& h = p.header;
        if (h.cupsBitsPerPixel != 1 || h.cupsColorSpace != CUPS_CSPACE_K || h.cupsWidth == 0 ||
            h.cupsHeight == 0 || h.cupsWidth > kMaxDots || h.cupsHeight > kMaxDots ||
            h.cupsBytesPerLine != (h.cupsWidth + 7) / 8) {
            *pError = "raster page is not 1 bit per dot in color space K, or has a bad size";
            return false;
        }
        pPages->push_back({h.cupsWidth, h.cupsHeight, h.cupsBytesPerLine, 1, p.lines});
    }
    if (!file.whole) {
        *pError = "raster ends inside a page";
        return false;
    }
    if (pPages->empty()) {
        *pError = "raster holds no pages";
        return false;
    }
    return true;
}

std::size_t countOf(std::string_view s, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) {
        n++;
    }
    return n;
}

// What the stream must be, from the pages and the options.
streamExpectation expectation(const std::vector<rasterPage>& pages, const Options& options) {
    streamExpectation e;
    std::vector<expectedLabel> labels;
    for (unsigned copy = 0; copy < options.copies; copy++) {
        for (const rasterPage& page : pages) {
            labels.push_back(labelOf(page, options.inverse ? 0xFF : 0x00, options.inverse));
        }
    }
    e.labels = labels;
    e.layout = true;
    e.jobs = 1;
    if (options.haveSetup) {
        e.setup = kPrefixReset + options.setup;
    }
    // The save command ends the one setup format, unless the expected setup
    // has none (settings not saved).
    e.saves = options.haveSetup ? countOf(options.setup, "^JUS") : 1;
    e.referenceEncoding = true;
    e.formatHas = options.pageHas;
    return e;
}

bool parseArguments(int argc, char** argv, Options* pOptions) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::vector<std::string_view> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--inverse") {
            pOptions->inverse = true;
        } else if (args[i] == "--copies" && hasValue) {
            pOptions->copies =
                static_cast<unsigned>(std::strtoul(std::string(args[++i]).c_str(), nullptr, 10));
        } else if (args[i] == "--setup" && hasValue) {
            pOptions->haveSetup = true;
            pOptions->setup = args[++i];
        } else if (args[i] == "--page-has" && hasValue) {
            pOptions->pageHas.emplace_back(args[++i]);
        } else if (args[i].starts_with("--")) {
            return false;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2 || pOptions->copies == 0 || pOptions->copies > 100)
        return false;
    pOptions->streamPath = files[0];
    pOptions->rasterPath = files[1];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: zpl_stream_check STREAM RASTER [--copies N] [--inverse] "
                     "[--setup TEXT] [--page-has TEXT]...\n");
        return 2;
    }
    const std::optional<std::string> stream = tryReadFile(options.streamPath);
    if (!stream) {
        std::printf("FAIL: cannot read %s\n", options.streamPath.c_str());
        return 1;
    }
    std::vector<rasterPage> pages;
    std::string error;
    if (!readPages(options.rasterPath, &pages, &error)) {
        std::printf("FAIL: %s\n", error.c_str());
        return 1;
    }
    const streamVerdict verdict = verifyStream(*stream, expectation(pages, options));
    for (std::size_t i = 0; i < verdict.faults.size() && i < kMostFaults; i++) {
        std::printf("FAIL: %s\n", verdict.faults[i].c_str());
    }
    if (!verdict.clean())
        return 1;
    std::printf("OK: %s: setup once, %zu page(s) equal to %s, %zu bytes\n",
                options.streamPath.c_str(), pages.size() * options.copies,
                options.rasterPath.c_str(), stream->size());
    return 0;
}
