// Runs a program of the build and collects what it writes, for tests.
#ifndef TESTS_SUPPORT_RUN_PROGRAM_H
#define TESTS_SUPPORT_RUN_PROGRAM_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct programResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;  // standard output and standard error, interleaved
};

// Runs `argv` (argv[0] a path) with the test's environment and standard
// input from /dev/null; its output goes through `scratchPath`, a file in the
// test's own folder.
inline programResult runProgram(const std::vector<std::string>& argv,
                                const std::string& scratchPath) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& a : args) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, scratchPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    programResult result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    std::ifstream in(scratchPath, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    result.out = all.str();
    return result;
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_RUN_PROGRAM_H
