// Preloaded into the server by a test: it comes between the program and
// libpappl, so the job gate's hand-over of a job to libpappl's
// _papplJobProcess (which the program finds as the next definition past its
// own) reaches this one, which pauses and then hands on to libpappl's. The
// pause holds open the moment between the gate's last look at a job and
// libpappl's start of it, where a cancel must wait its turn.
//
// It takes the function's address as libpappl does (through its global
// offset table, bound to the program's definition), so the application's
// start-up check, which reads the relocations of the library it hands on
// to, finds the gate in place. Declared with plain types: it needs no
// header of libpappl's.
#include <dlfcn.h>
#include <time.h>

namespace {

using startFunction = void* (*)(void*);

constexpr long kPauseNanoseconds = 30L * 1000 * 1000;

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libpappl's name
extern "C" __attribute__((visibility("default"))) void* _papplJobProcess(void* job) {
    static const auto next = reinterpret_cast<startFunction>(dlsym(RTLD_NEXT, "_papplJobProcess"));
    const timespec pause{0, kPauseNanoseconds};
    nanosleep(&pause, nullptr);
    return next != nullptr ? next(job) : nullptr;
}

// The function a job's thread starts at, as libpappl takes it.
extern "C" __attribute__((visibility("default"))) startFunction startDelayLibraryStart() {
    return &_papplJobProcess;
}
