// The printer application's side of the PDF renderer program
// (render_program.h): starts it on a job's document, reads the pages it
// renders with deadlines, and ends it.
//
// The first renderer tells the document's page count; when the job has
// more sheets than one, up to `maxShares` renderers share them (each its
// own process, each reading the document itself), so that pages render side
// by side and ahead of the one being sent; the pages are read in order, one
// renderer's pipe after the other's.
//
// Nothing a renderer writes is trusted: every record is checked against
// what was asked (its kind, page, rows and sizes), and one that does not
// fit ends the job. A renderer that dies (a crash, its processor time used
// up), writes nothing for `stallSeconds` while a page is awaited, or grows
// past its memory limit (measured here as well, for builds where the
// address space limit is off) is killed and the reason kept. A cancel is
// looked at every 100 ms while waiting, and kills every renderer at once.
// What the renderers write to their standard error is handed on line by
// line (at most 256 KiB of it per job).
#ifndef PDF_RENDER_CLIENT_H
#define PDF_RENDER_CLIENT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "render_program.h"

namespace pdfrender {

struct clientSettings {
    std::string program;  // the renderer's path
    programArgs args;     // share and shares are the client's
    uint32_t maxShares = 1;
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
};

struct clientCallbacks {
    void* context = nullptr;
    bool (*cancelled)(void* context) = nullptr;          // may be null
    void (*log)(void* context, const char* line) = nullptr;  // may be null
};

enum class readEnd {
    ok,         // what was asked for came
    done,       // no sheet is left
    cancelled,  // the callbacks said so, or the row sink stopped; every renderer was killed
    failed,     // see failure()
};

enum class failureKind {
    none,
    document,  // the renderer refused the document or a page (status)
    renderer,  // the renderer crashed, hung, grew too large or wrote nonsense
    system,    // it could not be started or read
};

struct clientFailure {
    failureKind kind = failureKind::none;
    status result = status::ok;  // for document
    uint32_t page = 0;           // the page it happened on, 0 for the document
    std::string message;
};

// Takes a page's row `y` (toneRowBytes(width) bytes); false stops the job.
using rowSink = bool (*)(void* context, uint32_t y, const uint8_t* bits);

class renderClient {
   public:
    renderClient(clientSettings settings, clientCallbacks callbacks);
    ~renderClient();
    renderClient(const renderClient&) = delete;
    renderClient& operator=(const renderClient&) = delete;

    // Starts the first renderer on the document at `path` and reads its
    // page count; then plan() holds the job's sheets.
    readEnd start(const std::string& path);
    int pageCount() const { return pageCount_; }
    const renderPlan& plan() const { return plan_; }

    bool pagesLeft() const { return nextSheet_ < plan_.sheets; }
    // Reads the next sheet's page (its number in `page`), every row handed
    // to `sink` top to bottom.
    readEnd nextPage(uint32_t& page, rowSink sink, void* context);

    // After the last page: reads each renderer's end and waits for it to
    // exit; failed when one wrote more or did not exit cleanly.
    readEnd finish();

    const clientFailure& failure() const { return failure_; }
    // Renderers started so far.
    std::size_t started() const { return renderers_.size(); }

    // Kills every renderer still running and waits for them.
    void stop();

   private:
    struct renderer {
        pid_t pid = -1;
        int out = -1;
        int err = -1;
        std::vector<uint8_t> buffer;
        std::size_t begin = 0;  // unread bytes: [begin, end)
        std::size_t end = 0;
        std::string line;  // standard error's line so far
        std::string lastLine;
        bool bEnded = false;  // its end record came
        bool bReaped = false;
        int waitStatus = 0;
    };

    bool spawn(const std::string& path, uint32_t share, uint32_t shares);
    bool readExactly(renderer& r, void* data, std::size_t size);
    bool fill(renderer& r);
    void drainErrors(renderer& r);
    void handLine(renderer& r);
    bool watchMemory();
    void reap(renderer& r, bool bKill);
    void rendererEnded(renderer& r);
    bool fail(failureKind kind, uint32_t page, const std::string& message);
    bool cancelledNow();
    std::string describeEnd(const renderer& r) const;

    clientSettings settings_;
    clientCallbacks callbacks_;
    std::string path_;
    std::vector<renderer> renderers_;
    int pageCount_ = 0;
    renderPlan plan_;
    uint64_t nextSheet_ = 0;
    uint32_t shares_ = 1;
    clientFailure failure_;
    bool bCancelled_ = false;
    std::size_t errorBytes_ = 0;  // standard error handed on so far
    std::chrono::steady_clock::time_point lastMemoryCheck_{};
    std::vector<uint8_t> row_;
};

// Where the renderer program is: beside the application's program (the
// build tree), else `relativeToProgram` from the program's folder (the
// install: ../libexec/zpl-printer-app); empty when in neither.
std::string findRenderer(const std::string& programDir, const std::string& relativeToProgram);

}  // namespace pdfrender

#endif  // PDF_RENDER_CLIENT_H
