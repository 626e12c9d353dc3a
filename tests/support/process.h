// Running a program from a test: its arguments, where its standard input
// comes from (/dev/null, a file, or a pipe the test writes), where its
// output goes (files the test reads, /dev/null, /dev/full, nowhere, or a
// pipe the test holds and may read in the background), its environment
// (the test's own, with variables removed and added), an address space
// limit, its own process group, and a bounded wait that kills the program
// (or its group) and says so.
//
//   testsupport::programOptions o;
//   o.set = {"LC_ALL=C"};
//   const testsupport::programResult r = testsupport::run({path, "--help"}, o);
//
// or, for a program the test talks to while it runs:
//
//   testsupport::process p({path}, o);   // o.input = inputFrom::pipe, ...
//   p.write(bytes);  p.readOutput();  ...  p.wait(timeout);
#ifndef TESTS_SUPPORT_PROCESS_H
#define TESTS_SUPPORT_PROCESS_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class tempDir;

enum class inputFrom {
    devNull,  // /dev/null
    file,     // programOptions::inputPath
    pipe,     // a pipe the test writes: process::write, process::feed
};

enum class outputTo {
    file,        // a file: programOptions::outPath or errPath, or one of the process's own
    sameAsOut,   // standard error only: where standard output goes, interleaved with it
    devNull,     // /dev/null
    devFull,     // /dev/full: every write fails with "No space left on device"
    closed,      // no descriptor at all
    pipe,        // standard output only: a pipe the test reads (process::readOutput)
};

struct programOptions {
    inputFrom input = inputFrom::devNull;
    std::string inputPath;
    outputTo out = outputTo::file;
    outputTo err = outputTo::file;
    std::string outPath;  // empty: a file in the process's own folder
    std::string errPath;
    // The environment is the test's own, less the variables named in
    // `unset`, with each "NAME=value" of `set` in place of any of that name.
    std::vector<std::string> unset;
    std::vector<std::string> set;
    // When not 0, the program's address space is limited to this many KiB
    // (a shell limits its own, then becomes the program).
    unsigned addressSpaceKiB = 0;
    // The program leads a process group of its own: a kill (on a timeout or
    // when the process object goes) ends the whole group.
    bool ownGroup = false;
    // SIGPIPE and SIGTERM at their default actions whatever the test does
    // with them, as CUPS starts a filter.
    bool defaultSignals = false;
    // With outputTo::pipe: the test keeps a descriptor of the pipe's write
    // end too (it shares the program's file status flags), until
    // closeOutputWriteEnd(); the pipe reaches its end only after that.
    bool keepOutputWriteEnd = false;
};

// How a program ended.
struct exitStatus {
    bool timedOut = false;  // still running at the end of the wait: killed
    bool exited = false;    // it exited (rather than being ended by a signal)
    int code = -1;          // its exit status, when it exited
    int signal = 0;         // the signal that ended it, when it did not exit

    // The exit status, or -1 when the program did not exit normally.
    int status() const { return exited ? code : -1; }
};

// A program started by the test. The destructor kills it (or its group)
// when it still runs, and waits for it.
class process {
   public:
    explicit process(const std::vector<std::string>& argv, const programOptions& options = {});
    ~process();
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    // False when the program could not be started (a test failure then).
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends `sig` to the program itself (not to its group).
    void signal(int sig) const;

    // Standard input through a pipe. write() returns once all of `data` is
    // in the pipe, false when the program no longer reads it; feed() writes
    // in the background and, with `closeAfter`, closes the pipe after it.
    bool write(const std::string& data);
    void feed(std::string data, bool closeAfter);
    bool fed() const { return fed_; }
    // True once the program has read everything written to it.
    bool inputTaken() const;
    void closeInput();

    // Standard output through a pipe: bytes waiting in it (-1 when there is
    // no pipe); whether it stays full beyond `bytes` (the program blocked
    // writing into it) within `timeout`, with the bytes then waiting.
    int outputWaiting() const;
    bool outputStalls(std::size_t bytes, std::chrono::milliseconds timeout, int* waiting);
    // Reads the pipe in the background from now on, to its end; after
    // `limit` bytes the reader keeps those and closes the test's end.
    void readOutput(std::size_t limit = SIZE_MAX);
    // What the background reader has taken so far.
    std::string output();
    std::size_t outputSize();
    // Closes the test's end of the pipe (the program's writes fail then).
    void closeOutput();
    // The test's own descriptor of the write end (keepOutputWriteEnd), or -1.
    int outputWriteEnd() const { return outputWriteEnd_; }
    void closeOutputWriteEnd();
    // Waits for the background reader to reach the end of the pipe.
    void finishReading();

    // The output files as far as written.
    std::string out() const;
    std::string err() const;

    // True once the program has ended (without waiting).
    bool finished();
    // Waits for the program to end, at most `timeout` when given: a program
    // still running then is killed with SIGKILL (its group, with ownGroup)
    // and reported timed out. Then the input is closed and, unless the test
    // holds the output's write end, the output read to its end.
    exitStatus wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

   private:
    void reaped(int wstatus);
    void kill(int sig) const;
    void settle();

    std::unique_ptr<tempDir> dir_;
    std::string outPath_;
    std::string errPath_;
    bool ownGroup_ = false;
    pid_t pid_ = -1;
    bool ended_ = false;
    exitStatus status_;

    std::atomic<int> input_{-1};
    std::atomic<bool> fed_{false};
    std::thread feeder_;

    std::atomic<int> output_{-1};
    int outputWriteEnd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string taken_;
};

struct programResult {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out;  // standard output (and standard error, with outputTo::sameAsOut)
    std::string err;  // standard error
    bool timedOut = false;
};

// Runs the program to its end (killed after `timeout`, when given) and
// collects its output files.
programResult run(const std::vector<std::string>& argv, const programOptions& options = {},
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_PROCESS_H
