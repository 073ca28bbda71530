#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A process the bench starts that cannot outlive it: the kernel sends it
// SIGTERM when the thread that started it ends, however the bench ends
// (start children from the main thread, which lives as long as the bench),
// and the destructor ends it and reaps it.
class CBenchChild {
  public:
    CBenchChild() = default;
    ~CBenchChild() { Stop(); }
    CBenchChild(const CBenchChild&) = delete;
    CBenchChild& operator=(const CBenchChild&) = delete;

    // Runs the program argv[0] (a path, or a name looked up in PATH) with
    // the rest as its arguments, its
    // standard output and error going to outFd when it is >= 0. Returns false
    // when it could not be started (or a child is running already).
    bool Run(const std::vector<std::string>& argv, int outFd = -1);

    // Runs body in a forked copy of the bench and ends that copy with body's
    // return value as its exit status. The bench has threads: body may make
    // only async-signal-safe calls (plain system calls; no allocation, no
    // stdio). Returns false when the fork failed (or a child is running).
    bool Fork(const std::function<int()>& body);

    pid_t Pid() const { return m_pid; }

    // True while the child has not ended.
    bool Running();

    // Sends sig, waits up to waitMs for the end and kills the child when it
    // has not ended by then. Returns its exit status, or -1 when it died of
    // a signal or none was running.
    int Stop(int sig = SIGTERM, int waitMs = 2000);

  private:
    pid_t m_pid = -1;
    int m_nStatus = -1;
};
