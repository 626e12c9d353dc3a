/*
 * Runs a label printer program as a child process and lets a test drive and inspect it through
 * files in one folder. The constructor writes a first state, starts the program and reads its
 * output until the chosen port appears. State changes then go in by replacing one file, and
 * results come out by reading the jobs folder afresh at each call. A job's check file marks it
 * complete, and finishedJobs() is the filter on which the streams, the waiting and the picture
 * build. printerState() stands apart: it runs ipptool on a printer URI and parses what it prints.
 */
#include "virtual_printer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app_server.h"

namespace apptest {

namespace {

// A file that cannot be opened reads as an empty string. The start-up loop and actions() rely on
// this, as their files may not exist yet.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The job numbers of "job-<N>-check.txt" files: the jobs written out whole.
std::vector<int> checkedJobs(const std::string& folder) {
    std::vector<int> jobs;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return jobs;
    }
    while (const dirent* entry = readdir(dir)) {
        int job = 0;
        char rest[16] = {};
        // sscanf does not report whether literal text after the last conversion matched, so the
        // final letter is read as a string and compared. "job-3-check.txt" gives 3 and "t";
        // "job-3-check.txt.new" gives "t.new" and is left out.
        if (std::sscanf(entry->d_name, "job-%d-check.tx%15s", &job, rest) == 2 &&
            std::strcmp(rest, "t") == 0) {
            jobs.push_back(job);
        }
    }
    closedir(dir);
    // readdir returns names in no set order. Sorting the numbers also puts job 10 after job 9,
    // which sorting the names would not.
    std::sort(jobs.begin(), jobs.end());
    return jobs;
}

}  // namespace

virtualPrinter::virtualPrinter(const std::string& folder, unsigned labelLengthDots) : folder_(folder) {
    mkdir(folder_.c_str(), 0755);
    mkdir((folder_ + "/jobs").c_str(), 0755);
    // Written before the fork, so the state file is already there when the printer starts.
    setState("ready");
    const std::string out = folder_ + "/printer.out";
    std::vector<std::string> argv{ZPL_PREVIEW_PATH,   "--listen",          "127.0.0.1:0",
                                  "-o",               folder_ + "/jobs",   "--state-file",
                                  folder_ + "/state", "--label-length",    std::to_string(labelLengthDots),
                                  "--exit-after-seconds", "900",           "--idle-timeout",
                                  "60"};
    // These pointers lead into the strings of argv, which must stay alive and unchanged until
    // execve has used them. The null pointer added last ends the list.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((folder_ + "/printer.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || fd < 0 || err < 0) {
            // _exit leaves without running the test program's exit handlers or flushing the stdio
            // buffers that fork copied.
            _exit(126);
        }
        dup2(in, 0);
        dup2(fd, 1);
        dup2(err, 2);
        execve(args[0], args.data(), environ);
        _exit(127);
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
        const std::string said = readWhole(out);
        const std::size_t at = said.find("listening on 127.0.0.1:");
        // The line must be complete before the port is read: a look at half-written output could
        // take 40 for 40123.
        if (at != std::string::npos && said.find('\n', at) != std::string::npos) {
            port_ = std::atoi(said.c_str() + at + std::strlen("listening on 127.0.0.1:"));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // port_ is still 0 here, so running() is false, while pid_ is kept so that the destructor can
    // stop the child.
    ADD_FAILURE() << "the virtual printer did not start: " << readWhole(folder_ + "/printer.err");
}

virtualPrinter::~virtualPrinter() {
    // A failed fork leaves -1 here, and kill(-1) would signal every process the user may signal.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    // This wait may block, since SIGKILL cannot be caught or ignored. It also reaps the child, so
    // no zombie is left.
    waitpid(pid_, &status, 0);
    ADD_FAILURE() << "the virtual printer did not stop on SIGTERM";
}

void virtualPrinter::setState(const std::string& state) const {
    // Through a file beside it: the printer reads the state whole.
    const std::string path = folder_ + "/state";
    {
        std::ofstream out(path + ".new", std::ios::trunc);
        out << state << "\n";
    }
    // The inner block has closed the stream by now, so the new text is out before the rename. Both
    // names are in one folder, where rename swaps the file in one step and a reader sees the old
    // state or the new one.
    std::rename((path + ".new").c_str(), path.c_str());
}

namespace {

// A job's stream without the status queries it begins with (a job asks a
// printer that reported it cannot print before it sends anything).
std::string withoutQueries(std::string stream) {
    const std::string query = kStatusPollStream;
    // Takes off each leading copy, so a stream of queries alone becomes empty. Queries after the
    // first other byte stay.
    while (stream.compare(0, query.size(), query) == 0) {
        stream.erase(0, query.size());
    }
    return stream;
}

}  // namespace

std::vector<int> virtualPrinter::finishedJobs() const {
    std::vector<int> jobs;
    // Only jobs with a check file are read, so a stream still being written is not taken.
    // Connections that sent nothing but status queries are dropped.
    for (const int job : checkedJobs(folder_ + "/jobs")) {
        const std::string stream = readWhole(folder_ + "/jobs/job-" + std::to_string(job) + ".zpl");
        if (!withoutQueries(stream).empty()) {
            jobs.push_back(job);
        }
    }
    return jobs;
}

std::vector<std::string> virtualPrinter::jobStreams() const {
    std::vector<std::string> streams;
    for (const int job : finishedJobs()) {
        streams.push_back(withoutQueries(readWhole(folder_ + "/jobs/job-" + std::to_string(job) + ".zpl")));
    }
    return streams;
}

bool virtualPrinter::allWritten() const {
    std::size_t streams = 0;
    DIR* dir = opendir((folder_ + "/jobs").c_str());
    if (dir == nullptr) {
        // Without a jobs folder there is nothing left to write.
        return true;
    }
    while (const dirent* entry = readdir(dir)) {
        int job = 0;
        char rest[8] = {};
        // "job-3.zpl" gives 3 and "l". "job-3-check.txt" stops at the dash after the number and is
        // not counted.
        if (std::sscanf(entry->d_name, "job-%d.zp%7s", &job, rest) == 2 && std::strcmp(rest, "l") == 0) {
            streams++;
        }
    }
    closedir(dir);
    return streams == checkedJobs(folder_ + "/jobs").size();
}

bool virtualPrinter::waitForJobs(std::size_t count, std::chrono::seconds timeout,
                                 const std::function<bool()>& bEnded) const {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    // The printer takes a connection, writes its stream and then its
    // report: two seconds of nothing left to write after the job's end
    // leave room for a connection it has not taken yet.
    constexpr int kQuietLooks = 8;
    int quietLooks = 0;
    auto nextLook = std::chrono::steady_clock::now();
    // The count is tested before the time, so a count of 0 succeeds at once, even with a zero
    // timeout.
    while (finishedJobs().size() < count) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUp) {
            return false;
        }
        if (bEnded && now >= nextLook) {
            nextLook = now + std::chrono::milliseconds(250);
            // The quiet looks must follow one another: a stream without its check file, or
            // bEnded() being false, starts the count again.
            quietLooks = allWritten() && bEnded() ? quietLooks + 1 : 0;
            if (quietLooks >= kQuietLooks) {
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string virtualPrinter::lastJobPicture() const {
    const std::vector<int> jobs = finishedJobs();
    if (jobs.empty()) {
        return {};
    }
    // The numbers are sorted, so the last one is the newest job. Without a job or a picture file
    // the result is empty.
    const std::string path = folder_ + "/jobs/job-" + std::to_string(jobs.back()) + "-label-1.png";
    return exists(path) ? path : std::string();
}

std::vector<std::string> virtualPrinter::actions() const {
    std::vector<std::string> done;
    std::istringstream lines(readWhole(folder_ + "/jobs/actions.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        done.push_back(line);
    }
    return done;
}

std::map<std::string, std::string> printerState(const std::string& printerUri) {
    std::map<std::string, std::string> state;
    std::string out = std::string(ZPL_APP_TEST_SCRATCH) + "/ipptool-XXXXXX";
    mkdir(ZPL_APP_TEST_SCRATCH, 0755);
    // mkstemp replaces the X's in place and creates the file, which reserves a unique name. Only
    // the path is needed afterwards, so the descriptor is closed.
    const int fd = mkstemp(out.data());
    if (fd < 0) {
        ADD_FAILURE() << "cannot make a file for ipptool's output";
        return state;
    }
    close(fd);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        env.emplace_back(*e);
    }
    const commandResult run = runCommand(
        {ZPL_IPPTOOL_PATH, "-t", printerUri, ZPL_PRINTER_STATE_TEST}, env,
        out, 30);
    std::remove(out.c_str());
    // A failed run is reported but does not return, so whatever was printed is still parsed.
    EXPECT_EQ(run.status, 0) << run.out;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // "        printer-state-reasons (1setOf keyword) = media-empty,other"
        const std::size_t open = line.find(" (");
        const std::size_t equals = line.find(") = ");
        const std::size_t name = line.find_first_not_of(' ');
        // In the example the name starts at 8 and " (" is at 29, which gives
        // "printer-state-reasons"; the value starts 4 past ") = ". Lines of another shape, such as
        // headings, are skipped.
        if (open == std::string::npos || equals == std::string::npos || name == std::string::npos ||
            name >= open) {
            continue;
        }
        state[line.substr(name, open - name)] = line.substr(equals + 4);
    }
    return state;
}

}  // namespace apptest
