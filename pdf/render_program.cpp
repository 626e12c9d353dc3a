/*
 * Renders one share of a document's sheets and writes the result as a stream of records.
 * rendererMain parses the options and calls runRenderer, which opens the document, reports its
 * page count, plans the sheets and draws its own ones in turn. For each page renderPageBands hands
 * gray bands to writeBand, which turns them into 1-bit rows with the converter kept in pageOutput
 * and writes them out. A document or page that cannot be rendered is reported in a failure record
 * with exit status 0; a nonzero status from runRenderer means the output itself could not be
 * written.
 */
#include "render_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

namespace pdfrender {

namespace {

// Writes all of `data` to `fd`, waiting while a non-blocking one is full.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        // A signal came before any byte was written, so the same write is simply tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd waitFor{fd, POLLOUT, 0};
            // The result of poll is not needed: the next write shows whether there is room again
            // or the output has failed.
            poll(&waitFor, 1, -1);
            continue;
        }
        // A write of 0 bytes counts as failure too, since repeating it could loop without
        // progress.
        if (n <= 0) {
            return false;
        }
        // A pipe may take only part of the data; the loop goes on with the rest.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeRecord(int fd, recordKind kind, uint32_t page, uint32_t value, const void* data,
                 uint32_t bytes) {
    // The head goes out as it lies in memory, in the machine's own byte order, so the reader must
    // use the same recordHead layout. With 0 bytes `data` is not touched and may be null.
    const recordHead head{static_cast<uint32_t>(kind), page, value, bytes};
    return writeAll(fd, &head, sizeof head) && (bytes == 0 || writeAll(fd, data, bytes));
}

bool writeFailure(int fd, uint32_t page, status s, const std::string& message) {
    // A longer message is cut: of 1500 bytes the first 1024 are sent. The returned bool only says
    // whether the record was written.
    const auto bytes = static_cast<uint32_t>(std::min<std::size_t>(message.size(), kMaxMessageBytes));
    return writeRecord(fd, recordKind::failure, page, static_cast<uint32_t>(s), message.data(), bytes);
}

// A fault a test asks for, by the document's title, when the renderer runs
// with ZPL_PDF_RENDERER_TEST_FAULTS=1 in its environment (the tests set it
// through the server's): "zpl-renderer-fault KIND PAGE" acts on the page.
enum class faultKind { none, crash, hang, allocate, slow, escape };
struct testFault {
    faultKind kind = faultKind::none;
    // The first page the fault acts on; for `escape`, the only one.
    uint32_t page = 0;
};

testFault faultOf(const document& doc) {
    testFault fault;
    const char* enabled = std::getenv("ZPL_PDF_RENDERER_TEST_FAULTS");
    if (enabled == nullptr || std::strcmp(enabled, "1") != 0) {
        return fault;
    }
    // Paired by index with kKinds, so both lists must keep the same order and length.
    constexpr const char* kNames[] = {"crash", "hang", "allocate", "slow", "escape"};
    constexpr faultKind kKinds[] = {faultKind::crash, faultKind::hang, faultKind::allocate,
                                    faultKind::slow, faultKind::escape};
    const std::string title = doc.title();
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        const std::string prefix = std::string("zpl-renderer-fault ") + kNames[i] + " ";
        // The title must start with the prefix and end with the number: "zpl-renderer-fault slow
        // 3" gives slow from page 3, while "slow 3x" in its place leaves the kind at none.
        if (title.rfind(prefix, 0) == 0 && parseNumber(title.c_str() + prefix.size(), 1, UINT32_MAX, fault.page)) {
            fault.kind = kKinds[i];
        }
    }
    return fault;
}

// "ok" when the call worked, else its error's name.
const char* outcome(bool bWorked) {
    // Reads errno, so it has to be called straight after the call it judges. The names are static
    // strings, so the caller may keep the pointers.
    return bWorked ? "ok" : strerrorname_np(errno);
}

// Tries what the program must not be able to do, and says on its standard
// error what came of it.
void tryToEscape() {
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    const char* network = outcome(sock >= 0);
    const int file = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const char* writing = outcome(file >= 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child leaves at once with _exit, so it neither runs the parent's exit handlers nor
        // flushes its copy of the output buffers.
        _exit(0);
    }
    const char* process = outcome(child > 0);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    // execve returns only when it fails, so the next line always names an error. Had it worked,
    // this process would be replaced and the report below never printed.
    execve("/bin/true", argv, environ);
    const char* program = outcome(false);
    // Signal 0 only asks whether the process is there.
    const char* signal = outcome(kill(getppid(), 0) == 0);
    const int segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    const char* shared = outcome(segment >= 0);
    if (segment >= 0) {
        // A System V segment outlives the process that made it, so it is removed explicitly.
        shmctl(segment, IPC_RMID, nullptr);
    }
    std::fprintf(stderr,
                 "escape: socket %s, open for writing %s, fork %s, execve %s, signal to another "
                 "process %s, shared memory %s\n",
                 network, writing, process, program, signal, shared);
    std::fflush(stderr);
    if (sock >= 0) {
        close(sock);
    }
    if (file >= 0) {
        close(file);
    }
}

void actOnFault(const testFault& fault, uint32_t page) {
    // Pages after the named one count as well, because a renderer may not have that page in its
    // share: share 1 of 2 on a six-page document draws pages 2, 4 and 6, so a fault for page 3
    // acts at page 4.
    if (fault.kind == faultKind::none || page < fault.page) {
        return;
    }
    switch (fault.kind) {
        case faultKind::crash:
            // Without the sanitizers' handler, as a plain crash ends.
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
            break;
        case faultKind::hang:
            for (;;) {
                // pause returns after a handled signal, hence the loop around it.
                pause();
            }
        case faultKind::allocate: {
            // As a library that takes what it is given and stops when malloc
            // fails; at most 64 GiB, touched so that it is resident.
            constexpr std::size_t kPiece = std::size_t{64} << 20;
            for (int i = 0; i < 1024; ++i) {
                void* piece = std::malloc(kPiece);
                if (piece == nullptr) {
                    std::fputs("Out of memory\n", stderr);
                    // Ends by a signal, unlike a std::bad_alloc, which rendererMain turns into an
                    // exit status.
                    std::abort();
                }
                std::memset(piece, i + 1, kPiece);
            }
            break;
        }
        case faultKind::escape:
            // Needs the exact page, so that later pages do not repeat the report.
            if (page == fault.page) {
                tryToEscape();
            }
            break;
        case faultKind::slow: {
            // 50 ms for each page from the named one on.
            const timespec pause{0, 50L * 1000 * 1000};
            nanosleep(&pause, nullptr);
            break;
        }
        case faultKind::none:
            break;
    }
}

// The bands of one page made one bit per dot and written.
struct pageOutput {
    int fd = -1;
    uint32_t page = 0;
    // Carries its state from one band to the next within a page; runRenderer starts it anew for
    // each page.
    toneConverter tone;
    std::vector<uint8_t> bits;  // a band's 1-bit rows
    // Tells a failed output from a failed rendering, which runRenderer answers differently.
    bool bWriteFailed = false;
};

bool writeBand(void* context, const grayBand& band) {
    auto* out = static_cast<pageOutput*>(context);
    const std::size_t rowBytes = toneRowBytes(band.width);
    const std::size_t bytes = rowBytes * band.rows;
    // The record head holds the size in 32 bits.
    if (bytes > UINT32_MAX) {
        out->bWriteFailed = true;
        return false;
    }
    out->bits.resize(bytes);
    for (uint32_t row = 0; row < band.rows; ++row) {
        // Rows must be converted from top to bottom, as error diffusion passes on what earlier
        // rows left over. Gray rows lie `stride` bytes apart, 1-bit rows are packed without gaps.
        toneRow(&out->tone, band.pixels + row * band.stride, out->bits.data() + row * rowBytes);
    }
    if (!writeRecord(out->fd, recordKind::band, out->page, band.top, out->bits.data(),
                     static_cast<uint32_t>(bytes))) {
        out->bWriteFailed = true;
        return false;
    }
    return true;
}

}  // namespace

int runRenderer(const programArgs& args, int in, int out) {
    const openResult opened = openDocumentDescriptor(in);
    if (opened.result != status::ok) {
        return writeFailure(out, 0, opened.result, opened.message) ? 0 : kExitOutputFailed;
    }
    const document& doc = *opened.doc;
    const int pageCount = doc.pageCount();
    // Sent before any page is drawn, so the reader learns the count without waiting for the first
    // rendering.
    if (!writeRecord(out, recordKind::document, static_cast<uint32_t>(pageCount), 0, nullptr, 0)) {
        return kExitOutputFailed;
    }
    // Renderers given the same document, range and copies compute the same plan, so their shares
    // neither overlap nor leave a sheet out.
    const renderPlan plan = planRender(pageCount, args.firstPage, args.lastPage, args.copies);
    const testFault fault = faultOf(doc);
    renderRequest request = args.label;
    const uint32_t bandRows = bandRowsFor(request.widthDots, request.lengthDots, kBandBytes);
    pageOutput output;
    output.fd = out;
    // With 6 sheets and 4 shares, share 1 draws sheets 1 and 5 and share 3 only sheet 3. A share
    // at or beyond the sheet count draws nothing and just writes its end record.
    for (uint64_t sheet = args.share; sheet < plan.sheets; sheet += args.shares) {
        const uint32_t page = plan.pageOf(sheet);
        actOnFault(fault, page);
        output.page = page;
        if (!startTone(&output.tone, args.tone, request.widthDots)) {
            return writeFailure(out, page, status::badLabel, statusText(status::badLabel)) ? 0 : kExitOutputFailed;
        }
        request.page = static_cast<int>(page);
        const bandResult drawn = renderPageBands(doc, request, bandRows, writeBand, &output);
        // Checked before the drawing's result: once the output has failed, a failure record could
        // not be relied on to get through either.
        if (output.bWriteFailed) {
            return kExitOutputFailed;
        }
        if (drawn.result != status::ok) {
            // The first page that fails ends this renderer's work: its later sheets are not drawn
            // and no end record follows.
            return writeFailure(out, page, drawn.result, drawn.message) ? 0 : kExitOutputFailed;
        }
    }
    // Lets the reader tell a finished share from a stream that broke off.
    return writeRecord(out, recordKind::end, 0, 0, nullptr, 0) ? 0 : kExitOutputFailed;
}

int rendererMain(int argc, const char* const* argv, int in, int out) {
    programArgs args;
    std::string error;
    if (!parseProgramArguments(argc, argv, args, error)) {
        std::fprintf(stderr, "zpl-pdf-renderer: %s\n", error.c_str());
        return kExitUsage;
    }
    // Running out of memory may strike midway, so bands already written stay in the output without
    // an end record, and the exit status tells the reason.
    try {
        return runRenderer(args, in, out);
    } catch (const std::bad_alloc&) {
        std::fputs("zpl-pdf-renderer: out of memory\n", stderr);
        return kExitOutOfMemory;
    }
}

}  // namespace pdfrender
