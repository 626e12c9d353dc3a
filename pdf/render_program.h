// The PDF renderer program (zpl-pdf-renderer), which the printer
// application starts for each PDF job so that poppler reads the untrusted
// document in a process of its own, under limits: what it is told, what it
// answers, and its work, as functions that its main() and the fuzz target
// call.
//
// It reads the document from its standard input and writes records to its
// standard output: first the document's page count, then each page it was
// given as rows of one bit per dot (1 = a printed dot, the most significant
// bit leftmost), or a failure, and at the end an end record. A job's pages
// may be shared among several renderers: renderer `share` of `shares`
// renders the job's sheets share, share + shares, share + 2 shares, ... so
// that they render side by side while the application sends the pages in
// order.
//
// Each page is rendered in bands of gray (at most kBandBytes) and made one
// bit per dot band by band (the error diffusion carries on from band to
// band), so no page needs more than one band of gray and its 1-bit rows are
// written as they are made.
#ifndef PDF_RENDER_PROGRAM_H
#define PDF_RENDER_PROGRAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "halftone.h"
#include "pdf_render.h"

namespace pdfrender {

// The most gray a band holds.
inline constexpr std::size_t kBandBytes = std::size_t{16} << 20;

// What the renderer is asked to do (its command line).
struct programArgs {
    renderRequest label;  // page is unused: the pages come from the range
    toneMethod tone = toneMethod::threshold;
    uint32_t firstPage = 1;
    uint32_t lastPage = UINT32_MAX;  // clipped to the document's pages
    uint32_t copies = 1;
    uint32_t share = 0;
    uint32_t shares = 1;
    // Limits the program's main() applies to itself.
    uint32_t memoryMib = 1024;
    uint32_t cpuSeconds = 600;
};

// The command line for `args` (without the program's name).
std::vector<std::string> programArguments(const programArgs& args);
// Parses the command line; false with the reason in `error`.
bool parseProgramArguments(int argc, const char* const* argv, programArgs& args, std::string& error);

// A whole decimal number from `low` to `high`, nothing around it.
bool parseNumber(const char* text, uint32_t low, uint32_t high, uint32_t& out);

// The job's sheets: the range's pages once per pass. A range of one page
// is rendered once and printed `labelCopies` times by the printer (^PQ);
// a longer one is rendered again for each copy, collated.
struct renderPlan {
    uint32_t first = 1;
    uint32_t last = 0;   // below first: no pages
    uint32_t passes = 0;
    uint32_t labelCopies = 1;
    uint64_t sheets = 0;  // pages to send
    // The page of sheet `sheet` (below sheets).
    uint32_t pageOf(uint64_t sheet) const;
};
renderPlan planRender(int pageCount, uint32_t firstPage, uint32_t lastPage, uint32_t copies);

// The records. Each begins with a head; a page record's head is followed by
// its rows, a failure's by its message.
// A page comes as bands, top to bottom, each the rows rendered at once.
enum class recordKind : uint32_t {
    document = 1,  // page: the document's page count
    band = 2,      // page: its number; value: the band's top row; bytes: its rows'
                   // (rows x toneRowBytes(widthDots))
    failure = 3,   // page: the page (0: the document); value: a status; bytes: the message's
    end = 4,       // this renderer's sheets are all written
};
struct recordHead {
    uint32_t kind = 0;
    uint32_t page = 0;
    uint32_t value = 0;
    uint32_t bytes = 0;
};
// The longest failure message written or read.
inline constexpr uint32_t kMaxMessageBytes = 1024;

// The program's exit statuses besides 0 (every record written, a failure
// record included).
inline constexpr int kExitOutputFailed = 1;  // its output could not be written
inline constexpr int kExitUsage = 2;         // a bad command line
inline constexpr int kExitOutOfMemory = 3;
inline constexpr int kExitNoSandbox = 4;     // its limits could not be set

// The program's work after its limits: reads the document from `in`,
// renders its share of the sheets and writes the records to `out`. The
// exit status: 0 when every record was written (a failure record
// included), 1 when the output failed, 2 for a bad command line.
int runRenderer(const programArgs& args, int in, int out);

// Parses the command line and runs; what main() and the fuzz target call.
int rendererMain(int argc, const char* const* argv, int in, int out);

}  // namespace pdfrender

#endif  // PDF_RENDER_PROGRAM_H
