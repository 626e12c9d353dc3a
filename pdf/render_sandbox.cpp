#include "render_sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#ifdef ZPL_HAVE_SECCOMP
#include <seccomp.h>
#endif

namespace pdfrender {

namespace {

constexpr uid_t kNobody = 65534;

bool limit(int resource, rlim_t soft, rlim_t hard, const char* name, std::string& error) {
    const rlimit value{soft, hard};
    if (setrlimit(resource, &value) != 0) {
        error = std::string("cannot limit ") + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool dropRoot(std::string& error) {
    if (geteuid() != 0) {
        return true;
    }
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        error = std::string("cannot become nobody: ") + std::strerror(errno);
        return false;
    }
    return true;
}

#ifdef ZPL_HAVE_SECCOMP

// Refused with EPERM: the network, other programs and processes, changes
// to the file system, the kernel's administration.
constexpr int kRefused[] = {
    SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
    SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork),
    SCMP_SYS(vfork), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
    SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat),
    SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(link),
    SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(chmod), SCMP_SYS(fchmod),
    SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown), SCMP_SYS(lchown), SCMP_SYS(fchownat),
    SCMP_SYS(truncate), SCMP_SYS(ftruncate), SCMP_SYS(mknod), SCMP_SYS(mknodat),
    SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr), SCMP_SYS(removexattr),
    SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr), SCMP_SYS(mount), SCMP_SYS(umount2),
    SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(unshare), SCMP_SYS(setns),
    SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load), SCMP_SYS(init_module),
    SCMP_SYS(finit_module), SCMP_SYS(delete_module), SCMP_SYS(bpf), SCMP_SYS(perf_event_open),
    SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(userfaultfd),
    SCMP_SYS(acct), SCMP_SYS(swapon), SCMP_SYS(swapoff), SCMP_SYS(reboot),
    SCMP_SYS(sethostname), SCMP_SYS(setdomainname), SCMP_SYS(settimeofday),
    SCMP_SYS(clock_settime), SCMP_SYS(adjtimex), SCMP_SYS(quotactl),
    SCMP_SYS(name_to_handle_at), SCMP_SYS(open_by_handle_at), SCMP_SYS(ioperm), SCMP_SYS(iopl),
    // Other processes: signals by descriptor, their descriptors, their
    // priority.
    SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_send_signal), SCMP_SYS(pidfd_getfd), SCMP_SYS(setpriority),
    // Memory and queues shared with other processes, which outlive the
    // renderer and its memory limit.
    SCMP_SYS(shmget), SCMP_SYS(shmat), SCMP_SYS(shmctl), SCMP_SYS(msgget), SCMP_SYS(msgsnd),
    SCMP_SYS(msgrcv), SCMP_SYS(msgctl), SCMP_SYS(semget), SCMP_SYS(semop), SCMP_SYS(semctl),
    SCMP_SYS(semtimedop), SCMP_SYS(mq_open), SCMP_SYS(mq_unlink), SCMP_SYS(mq_timedsend),
    SCMP_SYS(mq_timedreceive), SCMP_SYS(mq_notify), SCMP_SYS(mq_getsetattr),
#ifndef ZPL_SANITIZE
    // The leak checker stops the program's threads through ptrace.
    SCMP_SYS(ptrace),
#endif
};

// Answered "no such call", so that the C library takes the older call,
// which the filter can look into (or does without).
constexpr int kUnknown[] = {SCMP_SYS(clone3), SCMP_SYS(openat2), SCMP_SYS(io_uring_setup)};

// Opening flags that would write.
constexpr int kWriteFlags[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC};

struct filterDeleter {
    void operator()(scmp_filter_ctx ctx) const { seccomp_release(ctx); }
};

// Signals and limits for the renderer itself only (the C library's own
// calls name it, or 0 for itself).
bool addOwnProcessRules(scmp_filter_ctx ctx) {
    const auto self = static_cast<scmp_datum_t>(getpid());
    return seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), 1,
                            SCMP_A0(SCMP_CMP_NE, self)) == 0 &&
           seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1,
                            SCMP_A0(SCMP_CMP_NE, self)) == 0 &&
           seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prlimit64), 1,
                            SCMP_A0(SCMP_CMP_NE, 0)) == 0;
}

bool addRules(scmp_filter_ctx ctx) {
    if (!addOwnProcessRules(ctx)) {
        return false;
    }
    for (const int call : kRefused) {
        // A call this architecture does not have needs no rule.
        if (call >= 0 && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0) != 0) {
            return false;
        }
    }
    for (const int call : kUnknown) {
        if (call >= 0 && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0) != 0) {
            return false;
        }
    }
    for (const int flag : kWriteFlags) {
        const auto bit = static_cast<scmp_datum_t>(flag);
        if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1,
                             SCMP_A1(SCMP_CMP_MASKED_EQ, bit, bit)) != 0 ||
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, bit, bit)) != 0) {
            return false;
        }
    }
    if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(creat), 0) != 0) {
        return false;
    }
#ifndef ZPL_SANITIZE
    // Threads, but no processes (the leak checker's helper is one).
    const auto thread = static_cast<scmp_datum_t>(CLONE_THREAD);
    if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                         SCMP_A0(SCMP_CMP_MASKED_EQ, thread, 0)) != 0) {
        return false;
    }
#endif
    return true;
}

bool filterCalls(std::string& error) {
    const std::unique_ptr<void, filterDeleter> ctx(seccomp_init(SCMP_ACT_ALLOW));
    if (!ctx || !addRules(ctx.get()) || seccomp_load(ctx.get()) != 0) {
        error = "cannot install the system call filter";
        return false;
    }
    return true;
}

#else

bool filterCalls(std::string& /*error*/) {
    return true;  // built without libseccomp: the limits alone
}

#endif

}  // namespace

bool enterSandbox(const sandboxLimits& limits, std::string& error) {
    // A write to a file past its limit fails instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t cpu = limits.cpuSeconds;
    if (!limit(RLIMIT_CORE, 0, 0, "core files", error) ||
        !limit(RLIMIT_FSIZE, 0, 0, "file sizes", error) ||
        !limit(RLIMIT_NOFILE, limits.openFiles, limits.openFiles, "open files", error) ||
        !limit(RLIMIT_CPU, cpu, cpu + 5, "processor time", error)) {
        return false;
    }
#ifndef ZPL_SANITIZE
    const rlim_t bytes = rlim_t{limits.memoryMib} << 20;
    if (!limit(RLIMIT_AS, bytes, bytes, "memory", error)) {
        return false;
    }
#endif
    const pid_t parent = getppid();
    if (!dropRoot(error)) {
        return false;
    }
    // Ended with the application that started it: set again once the user
    // is changed, which clears it, and the application looked at again in
    // case it went before.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) {
        error = "the application that started the renderer is gone";
        return false;
    }
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = std::string("cannot give up privileges: ") + std::strerror(errno);
        return false;
    }
    return filterCalls(error);
}

}  // namespace pdfrender
