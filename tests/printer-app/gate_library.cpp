// A library in libpappl's place for the job gate's start-up check: it
// defines and exports _papplJobProcess and, as libpappl starts a job's
// thread, takes that function's address itself. Built twice: as libpappl
// is, and linked -Bsymbolic-functions (its own uses then stay inside it,
// whatever the program defines).

using startFunction = void* (*)(void*);

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libpappl's name
extern "C" __attribute__((visibility("default"))) void* _papplJobProcess(void* job) {
    return job;  // the library's own: gives its argument back
}

// The function the library would start a job's thread at.
extern "C" __attribute__((visibility("default"))) startFunction gateLibraryStart() {
    return &_papplJobProcess;
}
