/*
 * Starts one child process at a time, either by exec or as a forked copy that runs a function, and
 * keeps its pid. Running polls and reaps it. Stop signals it, waits, and kills it when it is late.
 * Run and Fork refuse while m_pid holds a live child; once Running has reaped it, the object can
 * start another.
 */
#include "bench/BenchChild.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// In a child just forked: asks for SIGTERM when the parent's thread ends,
// and ends at once when the parent has ended already.
void DieWithParent(pid_t parent) {
    // A parent that ended between fork and prctl has already reparented the child, so getppid
    // differs and the child leaves with 127.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
        _exit(127);
}

} // namespace

bool CBenchChild::Run(const std::vector<std::string>& argv, int outFd) {
    if (m_pid > 0 || argv.empty())
        return false;
    // The char pointers are built before fork, so the child of this threaded process allocates
    // nothing before exec.
    std::vector<std::string> args = argv;
    std::vector<char*> ptrs;
    for (std::string& a : args)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        DieWithParent(parent);
        // Both outputs go to outFd; 127 marks any failure in the child before exec.
        if (outFd >= 0 && (dup2(outFd, STDOUT_FILENO) < 0 || dup2(outFd, STDERR_FILENO) < 0))
            _exit(127);
        // Nothing else of the bench's (its lines, other children's ends) goes along.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execvp(ptrs[0], ptrs.data());
        // Reached only when execvp failed.
        _exit(127);
    }
    m_pid = pid;
    return true;
}

bool CBenchChild::Fork(const std::function<int()>& body) {
    if (m_pid > 0)
        return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        DieWithParent(parent);
        // _exit skips the copied parent's atexit handlers and stdio buffers.
        _exit(body());
    }
    m_pid = pid;
    return true;
}

bool CBenchChild::Running() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    // Any result other than the pid, including 0 under WNOHANG, counts as still running.
    if (waitpid(m_pid, &status, WNOHANG) != m_pid)
        return true;
    m_pid = -1;
    // Keeps the exit code, or -1 when a signal ended the child.
    m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

int CBenchChild::Stop(int sig, int waitMs) {
    // This also reaps a child that has ended already and returns its stored status, which is -1
    // when nothing was ever started.
    if (!Running())
        return m_nStatus;
    kill(m_pid, sig);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Past the deadline the child is killed and waited for without WNOHANG, so it is
            // always reaped, and it reports -1.
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            m_nStatus = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_nStatus;
}
