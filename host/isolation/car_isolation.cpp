#include "car_isolation.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#if defined(__linux__)
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KARVONA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARVONA_ADDRESS_SANITIZER 1
#endif
#endif

namespace karvona::host::detail {

namespace {

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#define KARVONA_CAR_FILTER 1

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#else
constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#endif

struct Forbidden {
    int number;
    const char* name;
};

// Never allowed: starting processes (threads are, see kNewProcess), tracing,
// reading or writing other processes, leaving the process group or the
// session, namespaces and mounts.
const Forbidden kNever[] = {
#if defined(__NR_fork)
    {__NR_fork, "fork"},
#endif
#if defined(__NR_vfork)
    {__NR_vfork, "vfork"},
#endif
#if !defined(KARVONA_ADDRESS_SANITIZER)  // whose leak check at exit traces the process's threads
    {__NR_ptrace, "ptrace"},
#endif
    {__NR_process_vm_readv, "process_vm_readv"},
    {__NR_process_vm_writev, "process_vm_writev"},
    {__NR_setsid, "setsid"},
    {__NR_setpgid, "setpgid"},
    {__NR_unshare, "unshare"},
    {__NR_setns, "setns"},
    {__NR_mount, "mount"},
    {__NR_umount2, "umount2"},
#if defined(__NR_pidfd_send_signal)
    {__NR_pidfd_send_signal, "pidfd_send_signal"},
#endif
#if defined(__NR_pidfd_getfd)
    {__NR_pidfd_getfd, "pidfd_getfd"},
#endif
};

// clone, allowed for a thread only: a car runs in one process, so a fork
// bomb stops at its first fork. (AddressSanitizer's leak check at exit
// clones an untraced helper that is not a thread.) clone3, whose flags a
// filter cannot read, is answered "not implemented", so the C library falls
// back to clone.
const Forbidden kNewProcess = {__NR_clone, "clone"};
#if defined(KARVONA_ADDRESS_SANITIZER)
constexpr std::uint32_t kCloneAllowed = CLONE_THREAD | CLONE_UNTRACED;
#else
constexpr std::uint32_t kCloneAllowed = CLONE_THREAD;
#endif

// Signals to itself only (kill also to its own process group).
const Forbidden kSelfOnly[] = {
    {__NR_kill, "kill"},
    {__NR_tgkill, "tgkill"},
    {__NR_tkill, "tkill"},
    {__NR_rt_sigqueueinfo, "rt_sigqueueinfo"},
    {__NR_rt_tgsigqueueinfo, "rt_tgsigqueueinfo"},
};

// Forbidden with one value of one argument: making itself a file's signal
// owner (the kernel would then signal any process of the user for it),
// turning its parent-death signal off, becoming a subreaper.
struct ForbiddenValue {
    int number;
    const char* name;
    int arg;
    std::uint32_t value;
};
const ForbiddenValue kNeverWith[] = {
    {__NR_fcntl, "fcntl", 1, F_SETOWN},
    {__NR_fcntl, "fcntl", 1, F_SETOWN_EX},
#if defined(__NR_fcntl64)
    {__NR_fcntl64, "fcntl64", 1, F_SETOWN},
    {__NR_fcntl64, "fcntl64", 1, F_SETOWN_EX},
#endif
    {__NR_ioctl, "ioctl", 1, FIOSETOWN},
    {__NR_ioctl, "ioctl", 1, SIOCSPGRP},
    {__NR_prctl, "prctl", 0, PR_SET_CHILD_SUBREAPER},
#if !defined(KARVONA_ADDRESS_SANITIZER)  // whose leak check's tracer sets its own
    {__NR_prctl, "prctl", 0, PR_SET_PDEATHSIG},
#endif
};

// A classic BPF program, built front to back: every jump is forward and short.
class Program {
public:
    void load_arch() { stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)); }
    void load_number() { stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)); }
    // The low 32 bits of an argument (x86 is little-endian): pids, commands.
    void load_arg(int arg) {
        stmt(BPF_LD | BPF_W | BPF_ABS,
             static_cast<std::uint32_t>(offsetof(seccomp_data, args) + static_cast<std::size_t>(arg) * 8));
    }
    void jump_eq(std::uint32_t value, std::size_t if_true, std::size_t if_false) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, static_cast<std::uint8_t>(if_true),
                                 static_cast<std::uint8_t>(if_false)));
    }
    void jump_ge(std::uint32_t value, std::size_t if_true, std::size_t if_false) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, value, static_cast<std::uint8_t>(if_true),
                                 static_cast<std::uint8_t>(if_false)));
    }
    void jump_set(std::uint32_t bits, std::size_t if_true, std::size_t if_false) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, static_cast<std::uint8_t>(if_true),
                                 static_cast<std::uint8_t>(if_false)));
    }
    void allow() { stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW); }
    void fail_with(int error) {
        stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA));
    }
    // SIGSYS to the caller, the call not made: the car's handler notes it.
    void trap() { stmt(BPF_RET | BPF_K, SECCOMP_RET_TRAP); }
    const std::vector<sock_filter>& code() const { return code_; }

private:
    void stmt(std::uint16_t code, std::uint32_t k) { code_.push_back(BPF_STMT(code, k)); }
    std::vector<sock_filter> code_;
};

std::vector<sock_filter> car_filter(int self) {
    const auto me = static_cast<std::uint32_t>(self);
    const auto my_group = static_cast<std::uint32_t>(-self);
    Program p;
    // Another ABI's calls (32-bit calls from a 64-bit process, x32) are refused.
    p.load_arch();
    p.jump_eq(kArch, 1, 0);
    p.trap();
    p.load_number();
#if defined(__x86_64__)
    p.jump_ge(__X32_SYSCALL_BIT, 0, 1);
    p.trap();
#endif
    for (const Forbidden& f : kNever) {
        p.jump_eq(static_cast<std::uint32_t>(f.number), 0, 1);
        p.trap();
    }
#if defined(__NR_clone3)
    p.jump_eq(__NR_clone3, 0, 1);
    p.fail_with(ENOSYS);
#endif
    // Each block below ends with the number loaded again, for the next one.
    // [jeq clone] [ld flags] [jset allowed] [trap] [ld nr]
    p.jump_eq(static_cast<std::uint32_t>(kNewProcess.number), 0, 4);
    p.load_arg(0);
    p.jump_set(kCloneAllowed, 1, 0);
    p.trap();
    p.load_number();
    for (const Forbidden& f : kSelfOnly) {
        const bool group = f.number == __NR_kill;
        const std::size_t checks = group ? 3 : 1;
        // [jeq nr] [ld arg0] [jeq me] ([jeq 0] [jeq -me]) [trap] [ld nr]
        p.jump_eq(static_cast<std::uint32_t>(f.number), 0, checks + 3);
        p.load_arg(0);
        p.jump_eq(me, checks, 0);
        if (group) {
            p.jump_eq(0, 2, 0);
            p.jump_eq(my_group, 1, 0);
        }
        p.trap();
        p.load_number();
    }
    for (const ForbiddenValue& f : kNeverWith) {
        // [jeq nr] [ld arg] [jeq value] [trap] [ld nr]
        p.jump_eq(static_cast<std::uint32_t>(f.number), 0, 4);
        p.load_arg(f.arg);
        p.jump_eq(f.value, 0, 1);
        p.trap();
        p.load_number();
    }
    p.allow();
    return p.code();
}

// Every capability dropped, for a car raced as root: with CAP_KILL,
// CAP_SYS_PTRACE and the like it could still reach other processes, and
// root's programs would get them back when it starts one (SECBIT_NOROOT).
// Nothing to do for an ordinary user, who has none.
bool drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0 && (data[0].permitted | data[1].permitted) == 0) return true;
    (void)prctl(PR_SET_SECUREBITS,
                SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED, 0, 0, 0);
    __user_cap_data_struct none[2] = {};
    return syscall(SYS_capset, &header, none) == 0;
}

#endif

#if defined(__linux__) && defined(SYS_landlock_create_ruleset)
#define KARVONA_CAR_WRITE_CONFINEMENT 1

// The accesses that change the file system, as far as this kernel's
// Landlock knows them: each ABI adds some. Reading, listing and running
// files stay free (a plug-in reads its own files and the system's libraries).
std::uint64_t writing_accesses(long abi) {
    std::uint64_t accesses = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                             LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                             LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                             LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
#if defined(LANDLOCK_ACCESS_FS_REFER)
    if (abi >= 2) accesses |= LANDLOCK_ACCESS_FS_REFER;
#endif
#if defined(LANDLOCK_ACCESS_FS_TRUNCATE)
    if (abi >= 3) accesses |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
    return accesses;
}

// Where a plug-in built on the platform layer keeps its per-user settings
// (brovik's): $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config. Empty when neither is set.
std::string settings_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.config";
}

// Allows every access of `rules` beneath `folder`, when it is a folder.
bool allow_beneath(int rules, std::uint64_t accesses, const char* folder) {
    const int fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;  // nothing there to write in
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = accesses;
    beneath.parent_fd = fd;
    const bool added = syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0U) == 0;
    const int error = errno;
    (void)close(fd);
    errno = error;
    return added;
}

// Writes beneath the working directory (the car's folder) and the per-user
// settings folder only: the process and what it loads can no longer
// create, change or remove a file anywhere else. Files open already (its
// logs, the host's pipes) stay writable. Needs no new privileges set, and a
// process of one thread.
std::string confine_writes() {
    const auto failed = [] {
        return std::string("the write confinement to the car's folder (Landlock: ") + std::strerror(errno) + ")";
    };
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return failed();
    landlock_ruleset_attr ruleset{};
    ruleset.handled_access_fs = writing_accesses(abi);
    const int rules = static_cast<int>(syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0U));
    if (rules < 0) return failed();
    const std::string settings = settings_folder();
    std::string missing;
    if (!allow_beneath(rules, ruleset.handled_access_fs, ".") ||
        (!settings.empty() && !allow_beneath(rules, ruleset.handled_access_fs, settings.c_str())) ||
        syscall(SYS_landlock_restrict_self, rules, 0U) != 0)
        missing = failed();
    (void)close(rules);
    return missing;
}
#endif

}  // namespace

std::string isolate_car(int self, std::uint64_t memory_limit) {
    std::string missing;
    // Not under AddressSanitizer, whose shadow memory takes terabytes of address space.
#if defined(KARVONA_ADDRESS_SANITIZER)
    memory_limit = 0;
#endif
    if (memory_limit > 0 && memory_limit < static_cast<std::uint64_t>(RLIM_INFINITY)) {
        const rlimit limit{static_cast<rlim_t>(memory_limit), static_cast<rlim_t>(memory_limit)};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            missing += std::string("the memory limit (") + std::strerror(errno) + ")";
    }
#if defined(KARVONA_CAR_FILTER)
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !drop_capabilities()) {
        if (!missing.empty()) missing += ", ";
        missing += std::string("dropping privileges (") + std::strerror(errno) + ")";
    }
#if defined(KARVONA_CAR_WRITE_CONFINEMENT)
    if (const std::string confinement = confine_writes(); !confinement.empty()) {
        if (!missing.empty()) missing += ", ";
        missing += confinement;
    }
#endif
    const std::vector<sock_filter> code = car_filter(self);
    const sock_fprog program{static_cast<unsigned short>(code.size()), const_cast<sock_filter*>(code.data())};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        if (!missing.empty()) missing += ", ";
        missing += std::string("the system-call filter (") + std::strerror(errno) + ")";
    }
#else
    (void)self;
    if (!missing.empty()) missing += ", ";
    missing += "the system-call filter (not built for this system)";
#endif
    return missing;
}

std::string forbidden_call_name(int number) {
#if defined(KARVONA_CAR_FILTER)
    if (number == kNewProcess.number) return kNewProcess.name;
    for (const Forbidden& f : kNever)
        if (f.number == number) return f.name;
    for (const Forbidden& f : kSelfOnly)
        if (f.number == number) return f.name;
    for (const ForbiddenValue& f : kNeverWith)
        if (f.number == number) return f.name;
#endif
    return "system call " + std::to_string(number);
}

}  // namespace karvona::host::detail
