#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace platform {

namespace {

class spawn_actions {
public:
    spawn_actions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~spawn_actions()
    {
        if (ok_)
            posix_spawn_file_actions_destroy(&actions_);
    }
    spawn_actions(const spawn_actions&) = delete;
    spawn_actions& operator=(const spawn_actions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string procPath(int pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// A small /proc file whole; empty when it cannot be read.
std::string readProcFile(int pid, const char* entry)
{
    std::string text;
    if (pid <= 0)
        return text;
    const int fd = ::open(procPath(pid, entry).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(fd);
    return text;
}

} // namespace

std::string processExecutable(int pid)
{
    if (pid <= 0)
        return std::string();
    char target[PATH_MAX];
    const ssize_t n = ::readlink(procPath(pid, "exe").c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
        return std::string();
    std::string path(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string processShortName(int pid)
{
    std::string name = readProcFile(pid, "comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

ProcessStatus processStatus(int pid)
{
    ProcessStatus status;
    const std::string text = readProcFile(pid, "stat");
    // "pid (name) state ...": the name may hold spaces and parentheses of its own.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return status;
    char state = 0;
    int parent = 0;
    int group = 0;
    unsigned long long user = 0, system = 0;
    // After the state: ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime.
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &parent,
                    &group, &user, &system) != 5)
        return status;
    status.parent = parent;
    status.group = group;
    // "Uid:" real, effective, saved and file-system user ids.
    const std::string ids = readProcFile(pid, "status");
    const size_t uid = ids.find("\nUid:");
    long long real = -1, effective = -1;
    if (uid != std::string::npos && std::sscanf(ids.c_str() + uid + 5, "%lld %lld", &real, &effective) == 2) {
        status.realUid = real;
        status.effectiveUid = effective;
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    status.state = state;
    status.alive = state != 'Z' && state != 'X' && state != 'x';
    status.cpuMs = ticks > 0 ? static_cast<long long>((user + system) * 1000 / static_cast<unsigned long long>(ticks)) : 0;
    return status;
}

std::vector<std::string> processArguments(int pid, size_t count)
{
    std::vector<std::string> arguments;
    const std::string text = readProcFile(pid, "cmdline");
    for (size_t at = 0; at < text.size() && arguments.size() < count;) {
        const size_t end = text.find('\0', at);
        arguments.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
}

namespace {

// The numbers among a folder's entries (processes in /proc, threads in a process's task folder).
std::vector<int> numberedEntries(const std::string& folder)
{
    std::vector<int> numbers;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long number = std::strtol(entry->d_name, &end, 10);
            if (number > 0 && *end == '\0')
                numbers.push_back(static_cast<int>(number));
        }
        ::closedir(dir);
    }
    return numbers;
}

// Appends the children of a process, from the lists the kernel keeps per thread.
void appendChildren(int pid, std::vector<int>& children)
{
    for (const int thread : numberedEntries(procPath(pid, "task"))) {
        const std::string text = readProcFile(pid, ("task/" + std::to_string(thread) + "/children").c_str());
        const char* at = text.c_str();
        char* end = nullptr;
        for (long child = std::strtol(at, &end, 10); end != at; child = std::strtol(at, &end, 10)) {
            children.push_back(static_cast<int>(child));
            at = end;
        }
    }
}

} // namespace

std::vector<int> processDescendants(int pid)
{
    std::vector<int> below;
    if (pid <= 0)
        return below;
    // Level by level; ids given again meanwhile cannot make it endless.
    std::vector<int> level{pid};
    while (!level.empty() && below.size() < 100000) {
        std::vector<int> next;
        for (const int above : level)
            appendChildren(above, next);
        below.insert(below.end(), next.begin(), next.end());
        level = std::move(next);
    }
    return below;
}

ProcessResult runProcessCapture(const std::vector<std::string>& argv)
{
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        result.status = ProcessResult::Status::StartFailed;
        result.error = ENOENT;
        return result;
    }

    // Close-on-exec, so a program started by another thread at the same time does not keep
    // our write end open (which would hold back the end of the output).
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.status = ProcessResult::Status::PipeFailed;
        result.error = errno;
        return result;
    }
    int read_end = fds[0];
    int write_end = fds[1];

    spawn_actions actions;
    int rc = actions.ok() ? 0 : ENOMEM;
    // dup2 clears close-on-exec on the copies the child keeps.
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(actions.get(), write_end, STDOUT_FILENO);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(actions.get(), write_end, STDERR_FILENO);
    // Descriptors other code left open for exec (another pipe's write end, say) stay here.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (rc == 0)
        rc = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    close_fd(write_end);
    if (rc != 0) {
        close_fd(read_end);
        result.status = ProcessResult::Status::StartFailed;
        result.error = rc;
        return result;
    }

    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(read_end, buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // end of output, or a read error: stop reading and reap the program
    }
    close_fd(read_end);

    int wstatus = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &wstatus, 0);
    } while (waited < 0 && errno == EINTR);

    if (waited < 0) {
        result.status = ProcessResult::Status::Exited;
        result.exitCode = -1;
        result.error = errno;
    } else if (WIFEXITED(wstatus)) {
        result.status = ProcessResult::Status::Exited;
        result.exitCode = WEXITSTATUS(wstatus);
    } else {
        result.status = ProcessResult::Status::Signalled;
        result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    }
    return result;
}

} // namespace platform
