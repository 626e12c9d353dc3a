// The preview's stream parser, and the label renderer behind it, on
// arbitrary bytes, with the printer's limits lowered so that one input stays
// fast: every label it hands out keeps to those limits, and drawing it stays
// inside its picture.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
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
    return lim;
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
    while (parser.nextLabel(lbl)) {
        FUZZ_CHECK(lbl.width <= lim.maxLabelDots && lbl.height <= lim.maxLabelDots);
        FUZZ_CHECK(lbl.fields.size() <= lim.maxFieldsPerLabel);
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
    FUZZ_CHECK(parser.diagnostics().size() <= lim.maxDiagnostics);
    return 0;
}
