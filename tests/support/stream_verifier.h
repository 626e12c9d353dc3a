// What a printer makes of a printer stream, for the tests: the stream read
// by the preview's parser (preview/zpl_stream.h) as a printer reads it,
// held against the labels it must print, dot for dot where their dots are
// known, with every fault the parser finds; and, where a test asks for it,
// the stream's layout as the filter writes it, piece by piece: the job
// setups, each page's graphic download (its data character for character
// the tests' reference encoding of the label), print format and delete
// format, aborted downloads, and whether a graphic is left stored at the
// end.
#ifndef TESTS_SUPPORT_STREAM_VERIFIER_H
#define TESTS_SUPPORT_STREAM_VERIFIER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raster_pages.h"

namespace testsupport {

// The filter's prefix reset, which starts every job: control prefix "~",
// delimiter ",", format prefix "^".
extern const char* const kPrefixReset;

// One label the printer must print, as the filter sends a page.
struct expectedLabel {
    uint32_t width = 0;    // print width (^PW), dots
    uint32_t height = 0;   // label length (^LL), dots
    uint32_t bytesPerRow = 0;  // of the padded bitmap
    std::vector<uint8_t> bitmap;  // the padded bitmap its graphic holds; empty: only the size is known
    bool inverseBox = false;      // a reverse box over the whole bitmap follows the graphic
};

// The label of `page`: its bitmap padded with `fill` (paddedBitmap), or
// only its size when `dotsKnown` is false.
expectedLabel labelOf(const rasterPage& page, uint8_t fill = 0x00, bool inverseBox = false,
                      bool dotsKnown = true);

struct streamExpectation {
    // The labels the stream prints, in order; any labels when not given.
    std::optional<std::vector<expectedLabel>> labels;

    // With `layout`, the stream must be nothing but jobs as the filter
    // writes them: the prefix reset and one setup format, then pages, each
    // a graphic download, a print format that recalls the whole graphic and
    // the delete format; with `aborts`, a page may also be a download cut
    // short, aborted by ~DN and followed by the delete format. With
    // `labels`, each page's download states its label's padded size and
    // each print format holds the label's geometry and its inverse box (or
    // no reverse field at all).
    bool layout = false;
    bool aborts = false;
    std::optional<std::size_t> jobs;     // the number of jobs
    std::optional<std::string> setup;    // each job's setup: the prefix reset and setup format
    std::optional<std::size_t> saves;    // times "^JUS" appears in the whole stream
    bool referenceEncoding = false;      // each download's data is the reference encoding
    std::vector<std::string> formatHas;  // texts every print format holds

    // No graphic is stored when the stream ends (a printer asked to print
    // one afterwards has none).
    bool nothingStored = false;
};

struct streamVerdict {
    std::vector<std::string> faults;
    std::size_t labels = 0;   // labels the printer prints
    std::size_t aborted = 0;  // downloads aborted by ~DN

    bool clean() const { return faults.empty(); }
    // The faults, each followed by "; "; empty when there is none.
    std::string text() const;
};

streamVerdict verifyStream(const std::string& stream, const streamExpectation& expected);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_STREAM_VERIFIER_H
