// The PDF renderer program's work on arbitrary documents, through its own
// entry point (what its main() calls after its limits): the first bytes
// choose the label (small, so that a page renders quickly), its placement,
// turn and tone, the rest is the document, read from a descriptor as the
// program reads its standard input. Whatever the document, the program
// writes its records whole (to /dev/null) and ends with status 0: a refused
// document or page is a failure record, never a crash.
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "render_program.h"

namespace {

constexpr const char* kScalings[] = {"fit", "fill", "none"};
constexpr const char* kTurns[] = {"auto", "none", "ccw90", "half", "cw90"};
constexpr const char* kTones[] = {"threshold", "diffusion"};

int run(const uint8_t* document, size_t size, const std::vector<std::string>& words) {
    const int in = memfd_create("document", MFD_CLOEXEC);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    FUZZ_CHECK(in >= 0 && out >= 0);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(in, document + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    FUZZ_CHECK(lseek(in, 0, SEEK_SET) == 0);
    std::vector<const char*> argv{"zpl-pdf-renderer"};
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
    }
    const int status = pdfrender::rendererMain(static_cast<int>(argv.size()), argv.data(), in, out);
    close(in);
    close(out);
    return status;
}

}  // namespace

// poppler looks fonts up through fontconfig, whose configuration lives
// until the program ends: made once here, before the inputs, and not a leak.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the leak checker's name
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    static const char kPage[] =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /Font << /F 4 0 R >> >> "
        "/Contents 5 0 R >> endobj\n"
        "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
        "5 0 obj << /Length 30 >> stream\nBT /F 24 Tf 5 5 Td (Ag) Tj ET\nendstream endobj\n"
        "trailer << /Root 1 0 R >>\n%%EOF\n";
    run(reinterpret_cast<const uint8_t*>(kPage), sizeof kPage - 1, {"--width", "64", "--length", "64"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Cursor in{data, size};
    const uint32_t width = 1 + fuzzinput::takeUpTo(in, 1, 255);
    const uint32_t length = 1 + fuzzinput::takeUpTo(in, 1, 255);
    const uint32_t choice = fuzzinput::takeU32(in, 1);
    const uint32_t dpi = 72 + fuzzinput::takeUpTo(in, 1, 255) * 4;
    const std::vector<std::string> words{
        "--dpi", std::to_string(dpi), "--width", std::to_string(width), "--length", std::to_string(length),
        "--scaling", kScalings[choice % 3], "--turn", kTurns[(choice / 3) % 5],
        "--tone", kTones[(choice / 15) % 2], "--antialias", (choice & 0x80) != 0 ? "1" : "0",
        "--pages", "1-3", "--copies", "2"};
    size_t nSize = 0;
    const auto document = fuzzinput::takeRest(in, &nSize);
    FUZZ_CHECK(run(document.get(), nSize, words) == 0);
    return 0;
}
