// The printers' job gate: one job thread at a time on a printer, printers
// apart from each other, a start whose job no longer waits doing nothing,
// and a wait that ends.
#include "jobs/job_gate.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "jobs/interposition_check.h"

// The program's own _papplJobProcess, as the application's: a library
// that reaches it gets null back (the library's own gives its argument).
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libpappl's name
extern "C" void* _papplJobProcess(void* /*job*/) {
    return nullptr;
}

namespace {

using namespace std::chrono_literals;

constexpr auto kNoHang = 30s;  // only a broken gate waits this long

// A thread that passes the gate for `printer` and, inside, waits until
// `release` is set; `inside` is set once it is in.
struct holder {
    std::promise<void> release;
    std::promise<void> inside;
    std::future<gatePass> result;

    holder(printerJobGate& gate, int printer) {
        auto released = release.get_future().share();
        result = std::async(std::launch::async, [this, &gate, printer, released] {
            return gate.pass(
                printer, [] { return 1; },
                [this, released](int /*job*/) {
                    inside.set_value();
                    released.wait();
                });
        });
    }
};

TEST(JobGate, OneJobAtATimeOnAPrinterAndPrintersApart) {
    printerJobGate gate;
    holder first(gate, 1);
    ASSERT_EQ(first.inside.get_future().wait_for(kNoHang), std::future_status::ready);

    // Another printer is not held up.
    std::atomic<bool> bOtherRan{false};
    auto other = std::async(std::launch::async, [&] {
        return gate.pass(
            2, [] { return 1; }, [&](int /*job*/) { bOtherRan = true; });
    });
    ASSERT_EQ(other.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(other.get(), gatePass::ran);
    EXPECT_TRUE(bOtherRan);

    // A second job of the same printer waits for the first.
    std::promise<void> waiting;
    std::atomic<bool> bSecondRan{false};
    auto second = std::async(std::launch::async, [&] {
        return gate.pass(
            1, [] { return 1; }, [&](int /*job*/) { bSecondRan = true; }, [&] { waiting.set_value(); });
    });
    ASSERT_EQ(waiting.get_future().wait_for(kNoHang), std::future_status::ready);
    EXPECT_FALSE(bSecondRan);
    first.release.set_value();
    ASSERT_EQ(first.result.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(first.result.get(), gatePass::ran);
    ASSERT_EQ(second.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(second.get(), gatePass::ran);
    EXPECT_TRUE(bSecondRan);
}

TEST(JobGate, AStartWhoseJobNoLongerWaitsDoesNothing) {
    printerJobGate gate;
    bool bPrinted = false;
    // The job's first thread prints it; its second start, once the gate is
    // its own, finds the job done.
    bool bJobWaits = true;
    EXPECT_EQ(gate.pass(
                  1, [&] { return bJobWaits ? 1 : 0; }, [&](int /*job*/) { bJobWaits = false; }),
              gatePass::ran);
    EXPECT_EQ(gate.pass(
                  1, [&] { return bJobWaits ? 1 : 0; }, [&](int /*job*/) { bPrinted = true; }),
              gatePass::notWaiting);
    EXPECT_FALSE(bPrinted);
    // Either way the gate is free again.
    EXPECT_EQ(gate.pass(
                  1, [] { return 1; }, [&](int /*job*/) { bPrinted = true; }),
              gatePass::ran);
    EXPECT_TRUE(bPrinted);
}

TEST(JobGate, AWaitForABusyPrinterEndsAndLeavesTheJobWaiting) {
    printerJobGate gate;
    holder busy(gate, 3);
    ASSERT_EQ(busy.inside.get_future().wait_for(kNoHang), std::future_status::ready);
    bool bAsked = false;
    bool bPrinted = false;
    EXPECT_EQ(gate.pass(
                  3, [&] {
                      bAsked = true;
                      return 1;
                  },
                  [&](int /*job*/) { bPrinted = true; }, {}, 50ms),
              gatePass::timedOut);
    EXPECT_FALSE(bAsked);
    EXPECT_FALSE(bPrinted);
    busy.release.set_value();
    EXPECT_EQ(busy.result.get(), gatePass::ran);
    EXPECT_EQ(gate.pass(
                  3, [] { return 1; }, [&](int /*job*/) { bPrinted = true; }),
              gatePass::ran);
    EXPECT_TRUE(bPrinted);
}

TEST(JobGate, StoppingEndsTheWaitsAndWaitsForTheThreadInside) {
    auto gate = std::make_unique<printerJobGate>();
    holder inside(*gate, 1);
    ASSERT_EQ(inside.inside.get_future().wait_for(kNoHang), std::future_status::ready);
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
        return gate->pass(
            1, [] { return 1; }, [](int /*job*/) {}, [&] { waiting.set_value(); });
    });
    ASSERT_EQ(waiting.get_future().wait_for(kNoHang), std::future_status::ready);
    auto stopped = std::async(std::launch::async, [&] { gate.reset(); });
    ASSERT_EQ(waiter.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(waiter.get(), gatePass::closed);
    // The thread inside is waited for.
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    inside.release.set_value();
    EXPECT_EQ(inside.result.get(), gatePass::ran);
    EXPECT_EQ(stopped.wait_for(kNoHang), std::future_status::ready);
}

// --- the start-up check ------------------------------------------------------

TEST(JobGateCheck, ALibraryThatKeepsItsOwnCallsToItselfIsFound) {
    using startFunction = void* (*)(void*);
    using startOf = startFunction (*)();
    struct row {
        const char* library;
        bool bReachesProgram;
    };
    for (const row& r : std::vector<row>{{ZPL_GATE_PLAIN_LIBRARY, true}, {ZPL_GATE_SYMBOLIC_LIBRARY, false}}) {
        void* handle = dlopen(r.library, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        const auto start = reinterpret_cast<startOf>(dlsym(handle, "gateLibraryStart"));
        void* theirs = dlsym(handle, "_papplJobProcess");
        ASSERT_NE(start, nullptr);
        ASSERT_NE(theirs, nullptr);
        // Where the library's start goes, seen by calling it.
        int job = 0;
        EXPECT_EQ(start()(&job) == nullptr, r.bReachesProgram) << r.library;
        EXPECT_EQ(libraryUsesProgramsDefinition(theirs, "_papplJobProcess",
                                                reinterpret_cast<const void*>(&_papplJobProcess)),
                  r.bReachesProgram)
            << r.library;
        dlclose(handle);
    }
}

}  // namespace
