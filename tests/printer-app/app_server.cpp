/*
 * Runs a printer application as a child process for tests, plays the printer that its jobs go to,
 * and asks it about those jobs over IPP. appServer::start picks a port, spawns the application
 * under the timeout command and accepts it only once the application itself holds the listening
 * sockets. The pid it keeps is the wrapper's, and the application is found as the wrapper's child.
 * printerListener reads jobs on a thread of its own and shares the finished streams with the test
 * thread under a mutex, with a condition variable for waiting. The server writes its logs and
 * output into the scratch folder, and the printer URI is only meaningful after start has chosen
 * the port.
 */
#include "app_server.h"
#include "loopback_port.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

// POSIX leaves the declaration of this variable to the program; environment() walks it to build
// the server's own copy.
extern char** environ;

namespace apptest {

namespace {

// The user the server runs as: the test's own, or nobody when the test
// runs as root (a printer application's tests run it as an ordinary user).
constexpr uid_t kNobody = 65534;
// The effective user decides, since that is what the kernel checks when it allows chown and a
// change of user.
bool dropsToNobody() {
    return geteuid() == 0;
}
uid_t serverUid() {
    return dropsToNobody() ? kNobody : getuid();
}
gid_t serverGid() {
    return dropsToNobody() ? kNobody : getgid();
}

// A file that cannot be opened gives an empty string, just as an empty file does, so callers
// cannot tell the two apart. Reading to the end of the stream also suits /proc files, which report
// a size of zero.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// `name` found on the PATH, or the name itself.
std::string findProgram(const std::string& name) {
    // spawn uses execve, which does not search the PATH, so programs such as timeout and setpriv
    // have to be looked up here first.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    // Nothing executable was found: the bare name then makes execve look in the working folder,
    // and a failure there shows as exit status 127.
    return name;
}

// The result of mkdir is not looked at, so a folder that exists already is simply used again. Run
// as root, the folder is handed to the server's user, who could not write to it otherwise.
void makeOwnedFolder(const std::string& path) {
    mkdir(path.c_str(), 0755);
    if (dropsToNobody()) {
        EXPECT_EQ(chown(path.c_str(), serverUid(), serverGid()), 0) << path << ": " << std::strerror(errno);
    }
}

// Returning 0 whatever remove did keeps nftw walking, so one stubborn entry does not stop the rest
// from being deleted.
int removeEntry(const char* path, const struct stat* /*info*/, int /*flag*/, FTW* /*ftw*/) {
    std::remove(path);
    return 0;
}

bool connects(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bConnected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bConnected;
}

// The inodes of the sockets that listen on TCP port `port`, of IPv4 and
// IPv6 alike (/proc/net/tcp and tcp6: "sl local rem st ... uid timeout
// inode", the port in hex after the address, state 0A listening).
std::vector<std::string> listeningInodes(int port) {
    std::vector<std::string> inodes;
    std::array<char, 8> hexPort{};
    // Port 20000 becomes ":4E20": the colon and four upper-case digits, padded with zeros, are the
    // five characters compared with the end of the local address below.
    std::snprintf(hexPort.data(), hexPort.size(), ":%04X", static_cast<unsigned>(port));
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        // The first line holds the column titles.
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Each pair of queue sizes is one word joined by a colon, and so is the timer with its
            // expiry, which makes the inode the tenth word.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, hexPort.data()) == 0) {
                inodes.push_back(inode);
            }
        }
    }
    return inodes;
}

// Whether every socket that listens on `port` is one of process `pid`'s:
// a server that got only one of the two loopback addresses (another
// process had taken the other between the port's pick and the server's
// start) leaves the test's requests to whoever holds the other.
bool listensAlone(pid_t pid, int port) {
    // No listener at all gives false, so a true answer means that there is at least one socket and
    // that the process holds each of them.
    const std::vector<std::string> inodes = listeningInodes(port);
    if (inodes.empty()) {
        return false;
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& inode : inodes) {
        bool bOurs = false;
        // A process that has ended, or whose folder may not be read, gives no entries, and the
        // inode then counts as somebody else's.
        DIR* dir = opendir(fds.c_str());
        while (dir != nullptr && !bOurs) {
            const dirent* entry = readdir(dir);
            if (entry == nullptr) {
                break;
            }
            std::array<char, 64> target{};
            const std::string link = fds + "/" + entry->d_name;
            // readlink does not end the text with a zero, so its length is used for the
            // comparison. The entries "." and ".." are no links, fail here and are passed over. A
            // socket's target reads like "socket:[12345]".
            const ssize_t n = readlink(link.c_str(), target.data(), target.size() - 1);
            bOurs = n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == "socket:[" + inode + "]";
        }
        if (dir != nullptr) {
            closedir(dir);
        }
        if (!bOurs) {
            return false;
        }
    }
    return true;
}

// Forks and runs `argv` with `env`, output to `outPath`; the child's pid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outPath) {
    // Both pointer arrays are built before the fork. Other threads, such as a printerListener's,
    // may hold the allocator's lock at that moment, so the child must not allocate and keeps to
    // plain system calls until execve. The pointers lead into the caller's strings, which outlive
    // the call.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        // O_TRUNC makes a path that is used again start empty, so the output read later is this
        // run's alone.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) {
            // _exit skips the exit handlers and buffered output that the child has copied from the
            // test process, which would otherwise run or be printed twice. Status 126 tells a
            // failed open apart from the failed exec below.
            _exit(126);
        }
        dup2(in, 0);
        // Standard output and standard error share one open file and thus one offset, so their
        // lines follow each other instead of overwriting.
        dup2(out, 1);
        dup2(out, 2);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails, as it does not return otherwise; 127 is the shell's
        // status for a command not found.
        _exit(127);
    }
    // Only the parent gets here; the value is -1 when fork failed.
    return pid;
}

// Follows the shell's convention: an exit with 3 gives 3, a death by SIGKILL (9) gives 128 + 9 =
// 137, and anything else gives -1.
int exitStatusOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

// --- scratch folders ---------------------------------------------------------

scratchDir::scratchDir() {
    const std::string base = ZPL_APP_TEST_SCRATCH;
    mkdir(base.c_str(), 0755);
    // The mode passed to mkdir is cut by the umask and ignored for a folder that exists, so it is
    // set again; the server's user must be able to pass through.
    chmod(base.c_str(), 0755);
    std::string pattern = base + "/test-XXXXXX";
    // mkdtemp replaces the six X in place, which is why it gets the string's own buffer. On
    // failure dir_ stays empty and the destructor has nothing to delete.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder under " << base << ": " << std::strerror(errno);
        return;
    }
    dir_ = pattern;
    // mkdtemp creates the folder with mode 0700, closed to other users.
    chmod(dir_.c_str(), 0755);
    if (dropsToNobody()) {
        EXPECT_EQ(chown(dir_.c_str(), serverUid(), serverGid()), 0);
    }
}

scratchDir::~scratchDir() {
    // The variable's mere presence keeps the folder, whatever its value.
    if (!dir_.empty() && std::getenv("ZPL_KEEP_SCRATCH") == nullptr) {
        // FTW_DEPTH visits what is in a folder before the folder itself, since remove fails on one
        // that is not empty. FTW_PHYS does not follow symbolic links, so nothing they point to
        // outside the scratch folder is deleted.
        nftw(dir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

std::string scratchDir::folder(const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    makeOwnedFolder(path);
    return path;
}

// --- commands ----------------------------------------------------------------

commandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& outPath, int timeoutSeconds) {
    commandResult result;
    // The timeout command bounds the run: it sends SIGTERM after timeoutSeconds and SIGKILL 5 s
    // later if that did not help. When the time runs out and SIGTERM is enough, the status seen
    // here is its own 124, not the command's.
    std::vector<std::string> bounded{findProgram("timeout"), "-k", "5", std::to_string(timeoutSeconds)};
    bounded.insert(bounded.end(), argv.begin(), argv.end());
    const pid_t pid = spawn(bounded, env, outPath);
    if (pid < 0) {
        // Without a child there is nothing to wait for, and the result keeps its initial values.
        return result;
    }
    int status = 0;
    // A signal handled in the test process may interrupt the wait; giving up then would leave the
    // child unreaped and the status unset.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal gives -1 here, unlike in exitStatusOf, which tells the signal's number.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readWhole(outPath);
    return result;
}

namespace {

// Whether a socket of `family` can be bound to `port` of its loopback
// address now.
bool bindable(int family, int port) {
    // SO_REUSEADDR is not set, so a port whose old connections still linger counts as taken as
    // well. So does every port of an address family that the machine does not offer.
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool bBound = false;
    if (family == AF_INET6) {
        const int bOnly = 1;
        // Keeps the probe to IPv6 alone, so that the IPv4 side is judged only by its own call.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &bOnly, sizeof(bOnly));
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        bBound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bBound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    // The port is let go again here, so the answer holds for this moment only; start() copes with
    // a port lost in between by trying another.
    close(fd);
    return bBound;
}

// The first port the kernel hands out to sockets bound to port 0.
int firstEphemeralPort() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 32768;
    range >> first;
    // A failed read may have left 0 in `first`, so the stream's state decides whether the value or
    // the default counts.
    return range ? first : 32768;
}

// A port the kernel picks on 127.0.0.1, let go at once: for machines
// whose kernel hands out nearly every port.
int kernelPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero from the initialiser, which asks the kernel to choose; getsockname then
    // tells what it chose. If either call fails, 0 is returned.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace

// Looks for the opening words of the address, leak and undefined behaviour sanitizers' reports. It
// is a plain text search, so the same words printed by the application itself count too.
bool holdsSanitizerReport(const std::string& output) {
    return output.find("ERROR: AddressSanitizer") != std::string::npos ||
           output.find("ERROR: LeakSanitizer") != std::string::npos ||
           output.find("runtime error:") != std::string::npos;
}

int freePort() {
    // Below the ports the kernel hands out: a port it gave to a socket
    // bound to port 0 (another test's virtual printer, a client) now
    // would, once let go, be handed out again, and a server that then got
    // only one of the two loopback addresses would leave the other to
    // whoever holds it.
    const int last = firstEphemeralPort() - 1;
    // With the usual first ephemeral port 32768, `last` is 32767, and 32767 - 20000 = 12767 is
    // room enough, so ports come from 20000 to 32767. With a first port of 25000 only 4999 would
    // remain, so the range starts at 10000 instead.
    const int first = last - 20000 >= 10000 ? 20000 : 10000;
    // If the kernel hands out ports from 1024 on, `last` is 1023 and the difference is negative:
    // no range is left below, and the kernel has to pick.
    if (last - first < 1000) {
        return kernelPort();
    }
    // A random start keeps test processes that run at the same time from trying the same ports in
    // the same order.
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> ports(first, last);
    for (int attempt = 0; attempt < 200; attempt++) {
        const int port = ports(pick);
        // The server listens on localhost, which may mean both loopback addresses, so a port is
        // good only if it is free on both.
        if (bindable(AF_INET, port) && bindable(AF_INET6, port)) {
            return port;
        }
    }
    // 0 stands for no port found in 200 tries.
    return 0;
}

// --- the server --------------------------------------------------------------

appServer::appServer(const scratchDir& dir)
    : dir_(dir), home_(dir.folder("home")), tmp_(dir.folder("tmp")) {}

// Ends a server the test left running, and throws its exit status away; a test that wants the
// status calls stop() itself.
appServer::~appServer() {
    if (pid_ > 0) {
        stop();
    }
}

std::vector<std::string> appServer::environment() const {
    std::vector<std::string> env;
    std::string lsan = std::string("suppressions=") + ZPL_APP_LSAN_SUPPRESSIONS;
    // Whole allocation stacks (libpappl and libcups have no frame pointers):
    // the suppressions name the library function a leak comes from, which
    // the fast unwinder would cut off.
    std::string asan = "fast_unwind_on_malloc=0";
    for (char** e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // The first three are set afresh below. CUPS_SERVER and IPP_PORT would point libcups at
        // another server than the test's and are left out altogether.
        if (name == "HOME" || name == "TMPDIR" || name == "DBUS_SYSTEM_BUS_ADDRESS" ||
            name == "CUPS_SERVER" || name == "IPP_PORT") {
            continue;
        }
        if (name == "LSAN_OPTIONS") {
            // The caller's options come first and the test's last, because the sanitizers let a
            // later setting override an earlier one. "verbosity=1" thus becomes
            // "verbosity=1:suppressions=..."; the + 1 skips the equals sign.
            lsan = entry.substr(name.size() + 1) + ":" + lsan;
            continue;
        }
        if (name == "ASAN_OPTIONS") {
            asan = entry.substr(name.size() + 1) + ":" + asan;
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("HOME=" + home_);
    env.push_back("TMPDIR=" + tmp_);
    // No DNS-SD daemon to announce anything to: the system bus is nowhere.
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir_.path("no-system-bus"));
    env.push_back("LSAN_OPTIONS=" + lsan);
    env.push_back("ASAN_OPTIONS=" + asan);
    return env;
}

// setpriv changes the user and then executes the command in its own place, so the pid stays the
// same and the timeout command is still the direct parent of the application, as applicationPid()
// needs. Clearing the groups drops root's supplementary ones.
std::vector<std::string> appServer::asServerUser(const std::vector<std::string>& command) const {
    std::vector<std::string> argv;
    if (dropsToNobody()) {
        argv = {findProgram("setpriv"), "--reuid=" + std::to_string(kNobody),
                "--regid=" + std::to_string(kNobody), "--clear-groups"};
    }
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// Makes up to three attempts, each with a new port and up to 60 s. It returns true only when the
// application answers and holds the port alone; otherwise it records a test failure, with the
// output of all attempts, and returns false.
bool appServer::start(const std::vector<std::string>& options) {
    for (int attempt = 0; attempt < 3; attempt++) {
        port_ = freePort();
        // Counts attempts, not successes: the number names the output file, so a failed attempt's
        // output is not overwritten by the next and output() can join them.
        starts_++;
        // Stopping may wait for a status poll of a printer that does not
        // answer: libpappl's read of it times out after 10 s.
        std::vector<std::string> command{findProgram("timeout"), "-k", "30", "900", ZPL_PRINTER_APP_PATH,
                                         "server", "-o", "server-port=" + std::to_string(port_),
                                         "-o", "server-hostname=localhost", "-o",
                                         "log-file=" + dir_.path("server.log"), "-o", "log-level=debug"};
        // The caller's options follow the fixed ones, each behind a -o of its own.
        for (const std::string& o : options) {
            command.push_back("-o");
            command.push_back(o);
        }
        pid_ = spawn(asServerUser(command), environment(),
                     dir_.path("server-" + std::to_string(starts_) + ".out"));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < giveUp) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // waitpid has reaped the child, so its pid may be given to another process; zero
                // keeps stop() and killNow() from signalling that one. The break leaves only the
                // waiting loop, and the next attempt follows.
                pid_ = 0;
                break;
            }
            if (connects(port_)) {
                // The connection may have been taken by another process on the same port, so the
                // owner of the sockets is checked before the server counts as started.
                if (listensAlone(applicationPid(), port_)) {
                    return true;
                }
                // The port is shared with somebody else: the server is stopped below and started
                // again on another one.
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0) {
            stop();
        }
    }
    ADD_FAILURE() << "the server did not start:\n" << output();
    return false;
}

// Returns the exit status in the form of exitStatusOf, or -1 when no server runs. SIGTERM goes to
// the timeout command, which passes it on to the application and ends with the application's
// status.
int appServer::stop() {
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    // Longer than the 30 s after which the timeout command kills the application by itself, so the
    // SIGKILL below is a last resort.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool bEnded = false;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            bEnded = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!bEnded) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "the server did not stop on SIGTERM";
    }
    // Marks the server as gone, so that a second stop() returns -1 and the destructor does
    // nothing.
    pid_ = 0;
    return exitStatusOf(status);
}

// Ends the server as a crash would, with no chance to tidy up. SIGKILL cannot be passed on, so
// killing the wrapper would leave the application running; the application is hit directly, and
// the wrapper ends after it and is reaped here. The wrapper is the target only when no child is
// found.
void appServer::killNow() {
    if (pid_ <= 0) {
        return;
    }
    const pid_t application = applicationPid();
    kill(application > 0 ? application : pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
}

std::string appServer::printerUri(const std::string& name) const {
    return "ipp://localhost:" + std::to_string(port_) + "/ipp/print/" + name;
}

// pid_ belongs to the timeout command, whose child is the application. The kernel lists the
// children of a thread as pids split by blanks, and the first is taken. An empty list, as before
// the wrapper has forked or after it has ended, gives 0.
pid_t appServer::applicationPid() const {
    if (pid_ <= 0) {
        return 0;
    }
    std::istringstream children(readWhole("/proc/" + std::to_string(pid_) + "/task/" +
                                          std::to_string(pid_) + "/children"));
    pid_t child = 0;
    children >> child;
    return child;
}

long appServer::peakMemoryKb() const {
    const pid_t pid = applicationPid();
    if (pid <= 0) {
        return 0;
    }
    std::istringstream status(readWhole("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // VmHWM is the highest resident size so far, in kB. strtol skips the blanks and stops
            // at the unit, so "VmHWM:   5120 kB" gives 5120.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

std::string appServer::log() const {
    return readWhole(dir_.path("server.log"));
}

std::string appServer::output() const {
    std::string all;
    // Goes through the attempts in order, failed ones included; a missing file adds nothing.
    for (int i = 1; i <= starts_; i++) {
        all += readWhole(dir_.path("server-" + std::to_string(i) + ".out"));
    }
    return all;
}

// Runs the application's own command line as the same user and with the same environment as the
// server, and waits for it to end.
commandResult appServer::run(const std::vector<std::string>& args, int timeoutSeconds) const {
    std::vector<std::string> command{ZPL_PRINTER_APP_PATH};
    command.insert(command.end(), args.begin(), args.end());
    // Each command gets an output file of its own, numbered from the counter.
    const std::string out = dir_.path("command-" + std::to_string(++runs_) + ".out");
    return runCommand(asServerUser(command), environment(), out, timeoutSeconds);
}

bool appServer::addPrinter(const std::string& name, const std::string& driver,
                           const std::string& deviceUri) const {
    // The command talks to the running server on port_, so start() must have succeeded before. A
    // failure is recorded for the test and returned too, so the caller can stop early.
    const commandResult added = run({"add", "-d", name, "-m", driver, "-v", deviceUri, "-u",
                                     "ipp://localhost:" + std::to_string(port_) + "/ipp/system"});
    EXPECT_EQ(added.status, 0) << added.out;
    return added.status == 0;
}

// --- the test's printer ------------------------------------------------------

printerListener::printerListener() {
    // A small receive window, as a printer's: a sender ahead of the reader
    // waits, so slowed reads slow the job down.
    socket_ = listenOnLoopback(64, 16384, &port_);
    if (socket_ < 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
        return;
    }
    // Started last, because the thread reads socket_ without a lock. If the listening failed there
    // is no thread, and the destructor sees that from joinable().
    thread_ = std::thread([this] { serve(); });
}

printerListener::printerListener(const std::string& fifoPath) : fifo_(fifoPath) {
    // Mode 0600 lets only the owner in, so run as root the pipe must be handed to the server's
    // user below before the application can write to it.
    if (mkfifo(fifoPath.c_str(), 0600) != 0) {
        ADD_FAILURE() << "cannot make the pipe " << fifoPath << ": " << std::strerror(errno);
        return;
    }
    if (dropsToNobody()) {
        EXPECT_EQ(chown(fifoPath.c_str(), serverUid(), serverGid()), 0);
    }
    // With O_NONBLOCK the open returns at once though no writer is there yet, and later reads
    // return instead of blocking, so the thread can notice bStop_.
    socket_ = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (socket_ < 0) {
        ADD_FAILURE() << "cannot open the pipe " << fifoPath << ": " << std::strerror(errno);
        return;
    }
    thread_ = std::thread([this] { serveFifo(); });
}

// Closes off one connection's or one writer's data and empties the caller's string for the next.
// The flag, the byte count and the list change under one lock, so idle() cannot see a job as
// neither arriving nor finished.
void printerListener::finishStream(std::string* stream) {
    const std::lock_guard<std::mutex> lock(mutex_);
    bConnected_ = false;
    // The application's status poll is not a job: a connection that brought the status query alone is left
    // out of the streams.
    if (*stream == kStatusPollStream) {
        stream->clear();
        // No waiter is woken here, since the number of streams has not changed.
        receiving_ = 0;
        return;
    }
    streams_.push_back(std::move(*stream));
    stream->clear();
    receiving_ = 0;
    changed_.notify_all();
}

void printerListener::serveFifo() {
    std::vector<char> buffer(65536);
    std::string stream;
    bool bWriting = false;  // a writer has written since the last end
    while (!bStop_) {
        // The result of poll is not needed, as the read below tells what happened. After a writer
        // has closed the pipe poll returns at once instead of waiting, and the 5 ms sleep at the
        // loop's end keeps the thread from spinning.
        pollfd reading{socket_, POLLIN, 0};
        poll(&reading, 1, 100);
        std::size_t want = buffer.size();
        std::chrono::milliseconds pause{0};
        {
            // The settings are copied under the lock, so that the read and the pause run without
            // it and the test thread is not held up.
            const std::lock_guard<std::mutex> lock(mutex_);
            if (slowBytes_ > 0) {
                want = slowBytes_;
                pause = slowPause_;
            }
        }
        // A result of 0 means that nobody has the pipe open for writing, both before the first job
        // and after each one; bWriting tells the two apart. A negative result usually means a
        // writer that has sent nothing new.
        const ssize_t n = read(socket_, buffer.data(), want);
        if (n > 0) {
            stream.append(buffer.data(), static_cast<std::size_t>(n));
            bWriting = true;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                receiving_ = stream.size();
                bConnected_ = true;
            }
            if (pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            }
        } else if (n == 0 && bWriting) {
            // The writer closed the pipe: the job's stream is whole.
            finishStream(&stream);
            bWriting = false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

printerListener::~printerListener() {
    // The thread looks at this at least every 100 ms while it waits for data. It must be joined
    // before the descriptor is closed, as it still polls and reads it.
    bStop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    close(socket_);
    if (!fifo_.empty()) {
        unlink(fifo_.c_str());
    }
}

// Takes effect from the next read on, also for a job under way. With 1024 bytes and 100 ms, at
// most about 10 kB are read per second; 0 bytes brings back full speed.
void printerListener::slowDown(std::size_t bytes, std::chrono::milliseconds pause) {
    const std::lock_guard<std::mutex> lock(mutex_);
    slowBytes_ = bytes;
    slowPause_ = pause;
}

// Takes one connection at a time and reads it to its end. A further one waits unaccepted
// meanwhile, which is why idle() polls the listening socket as well as the flags.
void printerListener::serve() {
    std::vector<char> buffer(65536);
    while (!bStop_) {
        pollfd listening{socket_, POLLIN, 0};
        if (poll(&listening, 1, 100) <= 0) {
            continue;
        }
        const int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            bConnected_ = true;
        }
        std::string stream;
        while (!bStop_) {
            pollfd reading{connection, POLLIN, 0};
            // Silence does not end a stream; the timeout only gives the loop a chance to look at
            // bStop_.
            if (poll(&reading, 1, 100) <= 0) {
                continue;
            }
            std::size_t want = buffer.size();
            std::chrono::milliseconds pause{0};
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (slowBytes_ > 0) {
                    want = slowBytes_;
                    pause = slowPause_;
                }
            }
            const ssize_t n = recv(connection, buffer.data(), want, 0);
            // The sender's close and a read error both end the connection, and what came before is
            // kept as the stream.
            if (n <= 0) {
                break;
            }
            stream.append(buffer.data(), static_cast<std::size_t>(n));
            // Compares all that has arrived so far, so a query split over several reads is still
            // recognised once it is complete, and the same bytes later in a job get no answer.
            if (stream == kStatusPollStream) {
                // MSG_NOSIGNAL turns a connection that the application has closed already into an
                // error return; SIGPIPE would end the whole test process.
                send(connection, kReadyHostStatus, std::strlen(kReadyHostStatus), MSG_NOSIGNAL);
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                receiving_ = stream.size();
            }
            if (pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            }
        }
        close(connection);
        finishStream(&stream);
    }
}

// Returns true once at least `count` streams are complete. It returns false at the timeout or,
// when bEnded is given, as soon as the job has ended and nothing more is arriving, so a job that
// sends too little fails fast.
bool printerListener::waitForStreams(std::size_t count, std::chrono::milliseconds timeout,
                                     const std::function<bool()>& bEnded) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    // Idle twice in a row, a slice apart, after the job's end: a connection
    // taken just as the first look was made shows at the second.
    int idleLooks = 0;
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUp) {
            return false;
        }
        // Waits at most 250 ms at a time so that bEnded is asked regularly; the last slice is cut
        // to the time left.
        const auto slice = std::min<std::chrono::steady_clock::duration>(giveUp - now, std::chrono::milliseconds(250));
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The condition is tested before the first wait, so streams that came earlier count
            // and a wake-up missed before the call does no harm.
            if (changed_.wait_for(lock, slice, [&] { return streams_.size() >= count; })) {
                return true;
            }
        }
        // Asked without the lock: bEnded may take a while, for instance with a request to the
        // server, and the reading thread needs the mutex to go on.
        if (bEnded && bEnded() && idle()) {
            if (++idleLooks >= 2) {
                return false;
            }
        } else {
            idleLooks = 0;
        }
    }
}

bool printerListener::idle() const {
    // A pipe has no queue of waiting connections, so there the flags alone decide.
    if (fifo_.empty()) {
        pollfd waiting{socket_, POLLIN, 0};
        // A timeout of 0 only looks: a connection that is not yet accepted may bring a job, so the
        // printer is not idle.
        if (poll(&waiting, 1, 0) > 0) {
            return false;
        }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return !bConnected_ && receiving_ == 0;
}

std::size_t printerListener::receivingBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return receiving_;
}

// Returns a copy made under the lock, which the caller can go through while the thread adds more.
std::vector<std::string> printerListener::streams() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
}

// --- IPP ---------------------------------------------------------------------

ippReply ippRequest(const std::string& uri, ipp_op_t op, const std::function<void(ipp_t*)>& fill,
                    const std::string& file) {
    ippReply reply;
    std::array<char, 32> scheme{};
    std::array<char, 256> user{};
    std::array<char, 256> host{};
    std::array<char, 1024> resource{};
    int port = 0;
    // Splits the URI into the parts that httpConnect2 needs and the resource path that the request
    // is posted to, with percent codes decoded.
    httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme.data(), scheme.size(), user.data(),
                    user.size(), host.data(), host.size(), &port, resource.data(), resource.size());
    http_t* http = httpConnect2(host.data(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                30000, nullptr);
    if (http == nullptr) {
        // The other fields keep their initial values; only the message tells that no request was
        // made.
        reply.message = "cannot connect to " + uri;
        return reply;
    }
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    // Called after the fixed attributes, because IPP wants the charset and language, which
    // ippNewRequest adds, and then the target URI at the front of the operation group.
    if (fill) {
        fill(request);
    }
    // Both calls free the request, so it must not be used or deleted afterwards; the response
    // belongs to this function.
    ipp_t* response = file.empty() ? cupsDoRequest(http, request, resource.data())
                                   : cupsDoFileRequest(http, request, resource.data(), file.c_str());
    // libcups keeps the last error per thread and overwrites it with the next request, so it is
    // read right away.
    reply.status = cupsLastError();
    reply.message = cupsLastErrorString() != nullptr ? cupsLastErrorString() : "";
    if (response != nullptr) {
        if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
            reply.jobId = ippGetInteger(id, 0);
        }
        ippDelete(response);
    }
    httpClose(http);
    return reply;
}

// The format goes in before the caller's attributes, so that it stays in the operation group even
// if `fill` begins the job group. Capturing by reference is fine, since ippRequest calls the
// function before it returns.
ippReply printJob(const std::string& printerUri, const std::string& file, const std::string& format,
                  const std::function<void(ipp_t*)>& fill) {
    return ippRequest(
        printerUri, IPP_OP_PRINT_JOB,
        [&](ipp_t* request) {
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                         format.c_str());
            if (fill) {
                fill(request);
            }
        },
        file);
}

// Fills `resource` with the path for the request and returns a connection that the caller must
// close, or null when none could be made.
http_t* connectTo(const std::string& uri, std::array<char, 1024>* resource) {
    std::array<char, 32> scheme{};
    std::array<char, 256> user{};
    std::array<char, 256> host{};
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme.data(), scheme.size(), user.data(),
                    user.size(), host.data(), host.size(), &port, resource->data(), static_cast<int>(resource->size()));
    return httpConnect2(host.data(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
}

// The caller owns the returned message and frees it with ippDelete; null means that there was no
// connection or no response.
ipp_t* jobAttributes(const std::string& printerUri, int jobId) {
    std::array<char, 1024> resource{};
    http_t* http = connectTo(printerUri, &resource);
    if (http == nullptr) {
        return nullptr;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    ipp_t* response = cupsDoRequest(http, request, resource.data());
    httpClose(http);
    return response;
}

namespace {

// `none` is a connection that could not be made, and `noSuchJob` is the server's not-found status.
// `state` is whatever else came of the request, even if the reply held no job state.
enum class jobAnswer { none, state, noSuchJob };

// The job's state as the server tells it.
jobAnswer askJob(const std::string& printerUri, int jobId, jobEnd* end) {
    std::array<char, 1024> resource{};
    http_t* http = connectTo(printerUri, &resource);
    if (http == nullptr) {
        return jobAnswer::none;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ipp_t* response = cupsDoRequest(http, request, resource.data());
    if (response != nullptr) {
        // Only attributes present in the reply are copied; the rest of `end` keeps what an earlier
        // call put there.
        if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
            end->state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
        }
        std::array<char, 2048> text{};
        if (ipp_attribute_t* message = ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT)) {
            end->message = ippGetString(message, 0, nullptr);
        }
        if (ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
            // The reasons may be several keywords; this joins them with commas into one string.
            ippAttributeString(reasons, text.data(), text.size());
            end->reasons = text.data();
        }
        ippDelete(response);
    }
    const bool bNoSuchJob = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
    httpClose(http);
    return bNoSuchJob ? jobAnswer::noSuchJob : jobAnswer::state;
}

// Connections refused in a row after which a server counts as gone (a
// second's worth of asking: a server that takes connections at all takes
// them at once on the loopback).
constexpr int kRefusedInARow = 10;

}  // namespace

// Asks every 100 ms until the job has ended, and returns the last state seen. An unknown job, a
// server that is gone and a timeout each record a test failure as well.
jobEnd waitForJob(const std::string& printerUri, int jobId, std::chrono::seconds timeout) {
    jobEnd end;
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    int refused = 0;
    while (std::chrono::steady_clock::now() < giveUp) {
        const jobAnswer answer = askJob(printerUri, jobId, &end);
        // One connection that is made sets the count back to 0, so only refusals in a row add up.
        refused = answer == jobAnswer::none ? refused + 1 : 0;
        // In IPP the states canceled (7), aborted (8) and completed (9) are final, and the ones
        // below, such as processing (5), are not, so one comparison covers them.
        if (end.state >= IPP_JSTATE_CANCELED) {
            return end;
        }
        if (answer == jobAnswer::noSuchJob) {
            ADD_FAILURE() << "the server has no job " << jobId;
            return end;
        }
        if (refused >= kRefusedInARow) {
            ADD_FAILURE() << "job " << jobId << ": the server no longer takes connections";
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "job " << jobId << " did not end in time (state " << end.state << ")";
    return end;
}

// Asks for one answer and records no failure, which suits the bEnded of waitForStreams. A job the
// server does not know counts as ended, and so does each job of a server that refuses ten
// connections in a row.
bool jobHasEnded(const std::string& printerUri, int jobId) {
    for (int attempt = 0; attempt < kRefusedInARow; attempt++) {
        jobEnd end;
        const jobAnswer answer = askJob(printerUri, jobId, &end);
        if (answer != jobAnswer::none) {
            return answer == jobAnswer::noSuchJob || end.state >= IPP_JSTATE_CANCELED;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool printerHasNoJob(const std::string& printerUri) {
    for (int attempt = 0; attempt < kRefusedInARow; attempt++) {
        std::array<char, 1024> resource{};
        http_t* http = connectTo(printerUri, &resource);
        if (http == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
        // Covers the jobs that wait as well as the one being printed.
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
        ipp_t* response = cupsDoRequest(http, request, resource.data());
        // IPP's success codes lie below the redirection range, so this holds for a success of any
        // kind. Without it a failed request, which has no job-id either, would pass for an empty
        // queue.
        const bool bAnswered = cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE;
        const bool bNone = response == nullptr || ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) == nullptr;
        ippDelete(response);
        httpClose(http);
        return bAnswered && bNone;
    }
    // A server that takes no connections has no job under way.
    return true;
}

bool cancelJob(const std::string& printerUri, int jobId) {
    const ippReply reply = ippRequest(printerUri, IPP_OP_CANCEL_JOB, [&](ipp_t* request) {
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    });
    // Only the plain OK status passes; a success with ignored attributes, for example, is recorded
    // as a failure.
    EXPECT_EQ(reply.status, IPP_STATUS_OK) << reply.message;
    return reply.status == IPP_STATUS_OK;
}

// An empty list means no matching jobs, but also no connection or no response.
std::vector<listedJob> listedJobs(const std::string& printerUri, const char* whichJobs) {
    std::vector<listedJob> jobs;
    std::array<char, 1024> resource{};
    http_t* http = connectTo(printerUri, &resource);
    if (http == nullptr) {
        return jobs;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, whichJobs);
    const char* wanted[] = {"job-id", "job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    ipp_t* response = cupsDoRequest(http, request, resource.data());
    // The reply is one flat run of attributes, job after job. A job-id opens a new entry and the
    // job-state after it goes into the last one: id 7, state 5, id 8, state 3 gives {7, 5} and {8,
    // 3}. This needs each job's id to come before its state.
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
        const char* name = ippGetName(a);
        if (name != nullptr && std::strcmp(name, "job-id") == 0) {
            // The state is 0, which is no IPP job state, until the job's own follows.
            jobs.push_back({ippGetInteger(a, 0), 0});
        } else if (name != nullptr && std::strcmp(name, "job-state") == 0 && !jobs.empty()) {
            jobs.back().state = ippGetInteger(a, 0);
        }
    }
    ippDelete(response);
    httpClose(http);
    return jobs;
}

// Returns 0 when no job is being processed, as IPP job ids start at 1. If there are several, the
// last one listed wins.
int processingJob(const std::string& printerUri) {
    int id = 0;
    for (const listedJob& job : listedJobs(printerUri, "not-completed")) {
        if (job.state == IPP_JSTATE_PROCESSING) {
            id = job.id;
        }
    }
    return id;
}

ippReply setPrinterAttributes(const std::string& printerUri, const std::function<void(ipp_t*)>& fill) {
    return ippRequest(printerUri, IPP_OP_SET_PRINTER_ATTRIBUTES, fill);
}

// Gives one "name=value" line for each attribute, which a test can search as text; the string is
// empty when the server cannot be reached.
std::string printerAttributes(const std::string& printerUri) {
    std::string all;
    std::array<char, 1024> resource{};
    http_t* http = connectTo(printerUri, &resource);
    if (http == nullptr) {
        return all;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    ipp_t* response = cupsDoRequest(http, request, resource.data());
    std::vector<char> text(65536);
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
        // libcups marks the border between groups with an attribute that has no name; these are
        // skipped.
        if (ippGetName(a) != nullptr) {
            // Writes the value as text, with several values joined by commas and cut to the
            // buffer's 65536 bytes.
            ippAttributeString(a, text.data(), text.size());
            all += std::string(ippGetName(a)) + "=" + text.data() + "\n";
        }
    }
    ippDelete(response);
    httpClose(http);
    return all;
}

}  // namespace apptest
