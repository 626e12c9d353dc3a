// The preview's stream parser, and the label renderer behind it, on
// arbitrary bytes, with the printer's limits lowered so that one input stays
// fast: every label it hands out keeps to those limits (sizes, fields and
// drawing work), and drawing it stays inside its picture. The virtual
// printer's scanner reads the same bytes, whole and in pieces, and must find
// the same commands either way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "status_answer.h"
#include "label_render.h"
#include "zpl_stream.h"

namespace {

zplpreview::limits fuzzLimits() {
    zplpreview::limits lim;
    lim.maxGraphicDots = 1024;
    lim.maxLabelDots = 1024;
    lim.maxStoredBytes = 1u << 20;
    lim.maxFieldsPerLabel = 64;
    lim.maxDiagnostics = 16;
    lim.maxDotsPerLabel = 5ull * 1024 * 1024;
    lim.maxDotsPerStream = 5ull * 1024 * 1024;
    lim.dotsPerStreamByte = 5ull * 1024;
    return lim;
}

// The drawing a label asks for: twice its picture, and the dots of the
// label each field covers.
uint64_t work(const zplpreview::label& lbl) {
    uint64_t dots = 2ull * lbl.width * lbl.height;
    for (const zplpreview::field& f : lbl.fields) {
        const int64_t w = std::min<int64_t>(f.x + f.drawnWidth(), lbl.width) - std::max<int64_t>(f.x, 0);
        const int64_t h =
            std::min<int64_t>(f.y + f.drawnHeight(), lbl.height) - std::max<int64_t>(f.y, 0);
        dots += w > 0 && h > 0 ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
    }
    return dots;
}

std::vector<zplpreview::scanEvent> scan(const uint8_t* data, size_t size, size_t piece) {
    zplpreview::controlScanner scanner;
    std::vector<zplpreview::scanEvent> events;
    for (size_t at = 0; at < size; at += piece) {
        scanner.feed(data + at, std::min(piece, size - at), &events);
    }
    scanner.finish(&events);
    return events;
}

bool same(const std::vector<zplpreview::scanEvent>& a, const std::vector<zplpreview::scanEvent>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.what == y.what && x.value == y.value;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exactly sized copy, so that a read past the end is seen.
    fuzzinput::Cursor in{data, size};
    size_t nSize = 0;
    const auto pbCopy = fuzzinput::takeRest(in, &nSize);
    const zplpreview::limits lim = fuzzLimits();
    zplpreview::streamParser parser(pbCopy.get(), nSize, lim);
    zplpreview::label lbl;
    uint64_t drawn = 0;
    while (parser.nextLabel(lbl)) {
        FUZZ_CHECK(lbl.width <= lim.maxLabelDots && lbl.height <= lim.maxLabelDots);
        FUZZ_CHECK(lbl.fields.size() <= lim.maxFieldsPerLabel);
        FUZZ_CHECK(lbl.drawn || lbl.fields.empty());
        if (lbl.drawn) {
            FUZZ_CHECK(work(lbl) <= lim.maxDotsPerLabel);
            drawn += work(lbl);
        }
        for (const zplpreview::field& f : lbl.fields) {
            if (f.image) {
                FUZZ_CHECK(f.image->bits.size() ==
                           static_cast<size_t>(f.image->bytesPerRow) * f.image->rows);
                FUZZ_CHECK(uint64_t{f.image->bytesPerRow} * 8 <= lim.maxGraphicDots);
            }
        }
        const zplpreview::bitmap picture = zplpreview::renderLabel(lbl);
        FUZZ_CHECK(picture.bits.size() == picture.stride * picture.height);
    }
    FUZZ_CHECK(drawn <= lim.maxDotsPerStream + lim.dotsPerStreamByte * nSize);
    FUZZ_CHECK(parser.diagnostics().size() <= lim.maxDiagnostics);

    const std::vector<zplpreview::scanEvent> whole = scan(pbCopy.get(), nSize, nSize + 1);
    const size_t piece = nSize == 0 ? 1 : 1 + pbCopy[0] % 16;
    FUZZ_CHECK(same(whole, scan(pbCopy.get(), nSize, piece)));
    return 0;
}
