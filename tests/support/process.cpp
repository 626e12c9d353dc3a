/*
 * Starts a program with posix_spawn, connects its standard descriptors to files, devices or pipes,
 * and reaps it under an optional time limit. The constructor does all the set-up, and a pid above
 * 0 afterwards marks a started program. Two background threads can work beside the test: one
 * writes the input pipe, the other reads the output pipe into a buffer guarded by a mutex. The
 * descriptors they use are atomics, because the test and a thread may both close them. wait()
 * reaps first and then joins the threads, and run() reads the output files after that.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files.h"

namespace testsupport {

namespace {

// "PATH=/bin" gives "PATH"; an entry without '=' comes back whole, since find then gives npos and
// substr takes everything.
std::string nameOf(const std::string& assignment) {
    return assignment.substr(0, assignment.find('='));
}

// The test's environment less `unset` and the names `set` gives, then `set`.
std::vector<std::string> environmentFor(const programOptions& o) {
    std::vector<std::string> removed = o.unset;
    for (const std::string& s : o.set) {
        removed.push_back(nameOf(s));
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        // With "LC_ALL=C" in `set`, an inherited "LC_ALL=en_US" is dropped here, so the program
        // does not meet two values for one name.
        if (std::find(removed.begin(), removed.end(), nameOf(entry)) == removed.end()) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), o.set.begin(), o.set.end());
    return env;
}

// The result points into the strings' own storage, so the vector passed in must outlive it and
// stay unchanged until posix_spawn has returned. The null at the end closes the list, as argv and
// envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// A closed descriptor or a failed ioctl gives -1, which keeps both apart from the 0 of an empty
// pipe.
int bytesInPipe(int fd) {
    int n = 0;
    return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// The exchange hands the descriptor to one caller and leaves -1 for the others. Without it, a
// thread and the test could both close the same number, and the second close could hit an
// unrelated file that had taken it over.
void closeFd(std::atomic<int>& fd) {
    const int was = fd.exchange(-1);
    if (was >= 0) {
        close(was);
    }
}

}  // namespace

process::process(const std::vector<std::string>& argv, const programOptions& options)
    : ownGroup_(options.ownGroup) {
    // pid_ keeps its -1, so started() is false and a later wait() returns the default status
    // without blocking.
    if (argv.empty()) {
        ADD_FAILURE() << "no program to run";
        return;
    }
    std::vector<std::string> args;
    // After the script, the shell takes the next word as $0 and the rest as $@: {prog, "--help"}
    // becomes exec "prog" "--help", so arguments need no quoting. exec keeps the pid, so pid_
    // still names the program.
    if (options.addressSpaceKiB != 0) {
        // The shell limits its own address space, then becomes the program.
        args = {"/bin/sh", "-c",
                "ulimit -v " + std::to_string(options.addressSpaceKiB) + " && exec \"$0\" \"$@\""};
    }
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<std::string> env = environmentFor(options);

    auto ownFile = [this](const std::string& given, const char* name) {
        if (!given.empty()) {
            return given;
        }
        if (!dir_) {
            dir_ = std::make_unique<tempDir>("zpl-run");
        }
        return dir_->path(name);
    };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    switch (options.input) {
        case inputFrom::devNull:
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            break;
        case inputFrom::file:
            posix_spawn_file_actions_addopen(&actions, 0, options.inputPath.c_str(), O_RDONLY, 0);
            break;
        case inputFrom::pipe:
            // O_CLOEXEC keeps the test's end out of the program, which would otherwise hold the
            // write end of its own input and never see it end. The dup2 copy on descriptor 0 does
            // not carry the flag and so survives exec.
            EXPECT_EQ(pipe2(in, O_CLOEXEC), 0) << std::strerror(errno);
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            break;
    }
    auto direct = [&](int fd, outputTo to, const std::string& path) {
        switch (to) {
            case outputTo::file:
                posix_spawn_file_actions_addopen(&actions, fd, path.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            case outputTo::sameAsOut:
                posix_spawn_file_actions_adddup2(&actions, 1, fd);
                break;
            case outputTo::devNull:
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
                break;
            case outputTo::devFull:
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/full", O_WRONLY, 0);
                break;
            case outputTo::closed:
                posix_spawn_file_actions_addclose(&actions, fd);
                break;
            case outputTo::pipe:
                EXPECT_EQ(pipe2(out, O_CLOEXEC), 0) << std::strerror(errno);
                posix_spawn_file_actions_adddup2(&actions, out[1], fd);
                break;
        }
    };
    EXPECT_NE(options.out, outputTo::sameAsOut) << "standard output cannot go where it goes";
    EXPECT_NE(options.err, outputTo::pipe) << "only standard output goes through a pipe";
    if (options.out == outputTo::file) {
        outPath_ = ownFile(options.outPath, "stdout");
    }
    if (options.err == outputTo::file) {
        errPath_ = ownFile(options.errPath, "stderr");
    }
    // File actions run in the order they were added, so descriptor 1 must be set up before 2:
    // sameAsOut copies whatever 1 is at that moment.
    direct(1, options.out, outPath_);
    direct(2, options.err, errPath_);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = 0;
    // Group 0 asks for a new group whose id is the program's own pid, which lets kill() address
    // the group as -pid_.
    if (options.ownGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (options.defaultSignals) {
        // A signal the test ignores would stay ignored across exec, so these two are reset
        // explicitly.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(spawned);
        pid = -1;
    }
    pid_ = pid;
    // The program has its own copies by now. A write end left open here would keep the reader from
    // ever seeing the end of the output, so it stays open only on request and only when the
    // program started.
    for (int fd : {in[0], out[1]}) {
        if (fd >= 0 && !(fd == out[1] && options.keepOutputWriteEnd && started())) {
            close(fd);
        }
    }
    if (options.keepOutputWriteEnd && started()) {
        outputWriteEnd_ = out[1];
    }
    input_ = in[1];
    output_ = out[0];
    if (!started()) {
        closeInput();
        closeOutput();
    }
}

process::~process() {
    // The kill comes before the joins: a feeder blocked on a full pipe is released once the pipe's
    // last read end is gone.
    if (started() && !ended_) {
        kill(SIGKILL);
        int wstatus = 0;
        while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
    }
    if (feeder_.joinable()) {
        feeder_.join();
    }
    closeInput();
    // This must precede finishReading(), or the reader would wait for the end of a pipe that this
    // object itself holds open.
    closeOutputWriteEnd();
    finishReading();
    closeOutput();
}

void process::signal(int sig) const {
    if (started()) {
        ::kill(pid_, sig);
    }
}

void process::kill(int sig) const {
    if (started()) {
        ::kill(ownGroup_ ? -pid_ : pid_, sig);
    }
}

bool process::write(const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
        // A pipe may take just part of the data, so `at` advances by what was accepted. The test
        // has to ignore or block SIGPIPE for a lost reader to show up here as an error; by default
        // the signal ends the test process.
        const ssize_t n = ::write(input_, data.data() + at, data.size() - at);
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

void process::feed(std::string data, bool closeAfter) {
    // Assigning to a thread that is still joinable terminates the process, so feed() must not be
    // called again before the first feeder is joined. fed_ turns true after a failed write as
    // well.
    feeder_ = std::thread([this, data = std::move(data), closeAfter] {
        write(data);  // a short write: the program stopped reading (EPIPE)
        if (closeAfter) {
            closeInput();
        }
        fed_ = true;
    });
}

bool process::inputTaken() const {
    // After closeInput() the count is -1, so the answer is then false.
    return bytesInPipe(input_) == 0;
}

void process::closeInput() {
    closeFd(input_);
}

int process::outputWaiting() const {
    return bytesInPipe(output_);
}

bool process::outputStalls(std::size_t bytes, std::chrono::milliseconds timeout, int* waiting) {
    // Two equal counts 100 ms apart mean that nothing moved. With `bytes` 60000, 65536 seen twice
    // is a stall, while 4096 seen twice is not. `waiting` is updated on each try, so it also holds
    // a count after a timeout.
    return waitFor(
        [&] {
            const int before = outputWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            *waiting = outputWaiting();
            return *waiting == before && *waiting > static_cast<int>(bytes);
        },
        timeout);
}

void process::readOutput(std::size_t limit) {
    reader_ = std::thread([this, limit] {
        const int fd = output_;
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            // The lock is taken after read() returns, so output() and outputSize() are not held up
            // while the pipe is quiet.
            const std::lock_guard<std::mutex> lock(mutex_);
            taken_.append(buffer, static_cast<std::size_t>(n));
            // With a limit of 10, 8 bytes held and 5 more read make 13, which is cut back to 10.
            // Leaving the loop then closes the test's end.
            if (taken_.size() >= limit) {
                taken_.resize(limit);
                break;
            }
        }
        closeOutput();
    });
}

std::string process::output() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

std::size_t process::outputSize() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return taken_.size();
}

void process::closeOutput() {
    closeFd(output_);
}

void process::closeOutputWriteEnd() {
    if (outputWriteEnd_ >= 0) {
        close(outputWriteEnd_);
        outputWriteEnd_ = -1;
    }
}

void process::finishReading() {
    if (reader_.joinable()) {
        reader_.join();
    }
}

std::string process::out() const {
    return outPath_.empty() ? "" : readFile(outPath_);
}

std::string process::err() const {
    return errPath_.empty() ? "" : readFile(errPath_);
}

// Exit status 3 gives exited, code 3 and signal 0; an end by SIGTERM gives not exited, code -1 and
// that signal's number.
void process::reaped(int wstatus) {
    ended_ = true;
    status_.exited = WIFEXITED(wstatus);
    status_.code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    status_.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

bool process::finished() {
    // A program that never started counts as finished, so polling ends. One already reaped must
    // not be waited for again, as its pid is no longer its own.
    if (ended_ || !started()) {
        return true;
    }
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        reaped(wstatus);
    }
    return ended_;
}

exitStatus process::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (started() && !ended_) {
        // The kill does not reap: the waitpid below still collects the program and records
        // SIGKILL, while timedOut stays set beside it.
        if (timeout && !waitFor([this] { return finished(); }, *timeout)) {
            kill(SIGKILL);
            status_.timedOut = true;
        }
        if (!ended_) {
            int wstatus = 0;
            pid_t got = 0;
            while ((got = waitpid(pid_, &wstatus, 0)) < 0 && errno == EINTR) {
            }
            if (got == pid_) {
                reaped(wstatus);
            }
            // Set even when waitpid failed, so that a second wait() does not try again; the code
            // then remains -1.
            ended_ = true;
        }
    }
    settle();
    return status_;
}

// The feeder is joined before the input is closed because it may still be using that descriptor.
// While the test holds the write end, the reader cannot reach the end of the pipe, so joining it
// is left to a later finishReading() or the destructor.
void process::settle() {
    if (feeder_.joinable()) {
        feeder_.join();
    }
    closeInput();
    if (outputWriteEnd_ < 0) {
        finishReading();
    }
}

programResult run(const std::vector<std::string>& argv, const programOptions& options,
                  std::optional<std::chrono::milliseconds> timeout) {
    process p(argv, options);
    const exitStatus end = p.wait(timeout);
    programResult result;
    result.status = end.status();
    result.timedOut = end.timedOut;
    // The files are read after wait(), when the program has ended, and before `p` and the folder
    // it owns go. A stream not sent to a file has no path and gives an empty string.
    result.out = p.out();
    result.err = p.err();
    return result;
}

}  // namespace testsupport
