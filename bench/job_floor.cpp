// job_floor: the least a whole filter job can cost. Reads the raster job from
// FILE (or standard input, a pipe under CUPS) in 64 KiB blocks, as the
// filter's reader does, and writes OUT_BYTES bytes to standard output, as
// many as the filter writes for the job; nothing is decoded or encoded.
//
//   job_floor OUT_BYTES [FILE]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool writeAll(const char* pbData, std::size_t nBytes) {
    while (nBytes > 0) {
        const ssize_t n = write(STDOUT_FILENO, pbData, nBytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        pbData += n;
        nBytes -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: job_floor OUT_BYTES [FILE]\n", stderr);
        return 2;
    }
    unsigned long long nToWrite = std::strtoull(argv[1], nullptr, 10);
    const int fd = argc == 3 ? open(argv[2], O_RDONLY) : STDIN_FILENO;
    if (fd < 0) {
        std::perror("job_floor");
        return 1;
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            std::perror("job_floor");
            return 1;
        }
        if (n == 0) {
            break;
        }
        // The output goes out as the input comes in, a block at a time.
        const std::size_t nOut = nToWrite < static_cast<unsigned long long>(n)
                                     ? static_cast<std::size_t>(nToWrite)
                                     : static_cast<std::size_t>(n);
        if (nOut > 0 && !writeAll(buffer.data(), nOut)) {
            std::perror("job_floor");
            return 1;
        }
        nToWrite -= nOut;
    }
    // Whatever output is left (a job whose stream is larger than its input).
    while (nToWrite > 0) {
        const std::size_t nOut =
            nToWrite < buffer.size() ? static_cast<std::size_t>(nToWrite) : buffer.size();
        if (!writeAll(buffer.data(), nOut)) {
            std::perror("job_floor");
            return 1;
        }
        nToWrite -= nOut;
    }
    return 0;
}
