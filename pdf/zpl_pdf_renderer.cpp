// zpl-pdf-renderer: the printer application's PDF renderer (render_program.h),
// one process per share of a job. It limits itself before it reads the
// document and is ended by the application (SIGKILL) on a cancel, a hang or
// too much memory; it ends by itself when the application that started it
// is gone.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "render_program.h"
#include "render_sandbox.h"

namespace {
constexpr int kRendererNice = 10;
}  // namespace

int main(int argc, char** argv) {
    // Until the sandbox sets it again for the user it runs as.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // A reader that has gone is a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Behind the server's own threads: its answers and the other printers'
    // jobs come before a page rendered ahead.
    setpriority(PRIO_PROCESS, 0, kRendererNice);
    pdfrender::programArgs args;
    std::string error;
    if (!pdfrender::parseProgramArguments(argc, argv, args, error)) {
        std::fprintf(stderr, "zpl-pdf-renderer: %s\n", error.c_str());
        return pdfrender::kExitUsage;
    }
    pdfrender::sandboxLimits limits;
    limits.memoryMib = args.memoryMib;
    limits.cpuSeconds = args.cpuSeconds;
    if (!pdfrender::enterSandbox(limits, error)) {
        std::fprintf(stderr, "zpl-pdf-renderer: %s\n", error.c_str());
        return pdfrender::kExitNoSandbox;
    }
    return pdfrender::rendererMain(argc, argv, STDIN_FILENO, STDOUT_FILENO);
}
