// Runs a program and reports its peak resident memory, for the bad-input
// table:
//
//   hostile_launch RSSFILE PROGRAM [ARG]...
//
// The kernel counts a process's peak memory from before its exec, so a
// program started straight from a large test process would be charged the
// test's own memory. Started from this small process, its peak is its own.
// SIGTERM is passed on to the program (as CUPS sends it to a filter), and
// the program's pid is written to RSSFILE.pid at its start, for a caller
// that must signal it directly. Exits with the program's exit status, or 128
// plus the signal that ended it, and writes the peak (KiB, from wait4) to
// RSSFILE.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

extern char** environ;

namespace {

volatile std::sig_atomic_t gChild = 0;

extern "C" void forwardTerminate(int) {
    if (gChild > 0) {
        kill(static_cast<pid_t>(gChild), SIGTERM);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fputs("usage: hostile_launch RSSFILE PROGRAM [ARG]...\n", stderr);
        return 125;
    }
    // SIGTERM is held until the child's pid is known, so none is lost.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    struct sigaction action {};
    action.sa_handler = forwardTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[2], nullptr, &attr, argv + 2, environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        std::fprintf(stderr, "hostile_launch: cannot start %s\n", argv[2]);
        return 126;
    }
    gChild = pid;
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    const std::string pidPath = std::string(argv[1]) + ".pid";
    if (std::FILE* out = std::fopen((pidPath + ".new").c_str(), "w")) {
        std::fprintf(out, "%d\n", static_cast<int>(pid));
        std::fclose(out);
        std::rename((pidPath + ".new").c_str(), pidPath.c_str());
    }

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return 127;
        }
    }
    if (std::FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld\n", usage.ru_maxrss);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
