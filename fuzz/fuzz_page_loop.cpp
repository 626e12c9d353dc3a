// The filter's page loop, in process, on an arbitrary raster stream: the
// stream is the fuzzer's input as it is (seeds are raster streams of every
// version), read from a memory file as from a raster file, with the settings
// of a test PPD's defaults; the printer stream goes to another memory file.
//
// Checks, besides the sanitizers: the printer stream reads without a fault
// in the preview's parser (no download left open, no recall of a missing
// graphic, no text outside a command) and prints exactly the pages the loop
// says it sent; a stream that sent no page is empty. Memory is bounded by
// the loop's own cap (32000 x 32000 dots: 128 MB of bitmap and 256 MB of
// compressed buffer at most), within the runner's -rss_limit_mb.
//
// libcups itself, reading the header of a compressed stream, reserves a line
// buffer of the header's bytes per line, up to 4 GiB, before the filter sees
// the header and rejects it. The block is never touched (resident memory
// stays small, as the -rss_limit_mb check shows), so this target raises
// libFuzzer's single-allocation limit past 4 GiB.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "page_loop.h"
#include "settings.h"
#include "zpl_stream.h"

namespace {

// The defaults of the tests' standard PPD.
settings_ fuzzSettings() {
    settings_ s{};
    s.printposition = 20;
    s.tearoffposition = 20;
    s.bytesPerScanLine = 100;
    s.bytesPerScanLineStd = 100;
    s.backfeed = 2;
    s.printtype = 1;
    s.printspeed = 2;
    s.density = 15;
    return s;
}

// A memory file holding `size` bytes of `data`, read from its start.
int memoryFile(const char* name, const uint8_t* data, size_t size) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    size_t at = 0;
    while (at < size) {
        const ssize_t n = write(fd, data + at, size - at);
        FUZZ_CHECK(n > 0);
        at += static_cast<size_t>(n);
    }
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

std::string contents(int fd) {
    std::string out;
    const off_t end = lseek(fd, 0, SEEK_END);
    FUZZ_CHECK(end >= 0);
    out.resize(static_cast<size_t>(end));
    size_t at = 0;
    while (at < out.size()) {
        const ssize_t n = pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
        FUZZ_CHECK(n > 0);
        at += static_cast<size_t>(n);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char mallocLimit[] = "-malloc_limit_mb=4500";
    args.assign(*argv, *argv + *argc);
    args.push_back(mallocLimit);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::FILE* const status = std::fopen("/dev/null", "w");
    FUZZ_CHECK(status != nullptr);
    const int rasterFd = memoryFile("raster", data, size);
    const int outFd = memoryFile("printer", nullptr, 0);
    const volatile std::sig_atomic_t notCancelled = 0;

    const pageLoopResult result =
        runPageLoop(rasterFd, outFd, fuzzSettings(), 1, &notCancelled, status);
    FUZZ_CHECK(result.end != pageLoopEnd::cancelled && result.end != pageLoopEnd::outputFailed);
    FUZZ_CHECK(result.pages >= 0);
    const std::string out = contents(outFd);
    close(rasterFd);
    close(outFd);

    if (result.pages == 0) {
        FUZZ_CHECK(out.empty());
        return 0;
    }
    zplpreview::streamParser parser(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    zplpreview::label lbl;
    int labels = 0;
    while (parser.nextLabel(lbl)) {
        FUZZ_CHECK(lbl.fields.size() == 1 && lbl.fields[0].image != nullptr);
        labels++;
    }
    FUZZ_CHECK(!parser.hasErrors());
    FUZZ_CHECK(labels == result.pages);
    return 0;
}
