#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// A program a test runs in the background (a tap, tshark), its standard
// output and error in files. It inherits none of the test's descriptors (a
// pseudo-terminal's master held open there would keep its line up), and
// gets SIGTERM when this object goes and when the test program ends however
// it ends (the parent-death signal), so that it never outlives its test.
class Background {
  public:
    static constexpr int TIMED_OUT = -2;

    // Starts program (a path) with args in workDir, when one is given; its
    // standard output goes to stdoutFd when one is given, else to out.
    Background(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& out, const std::filesystem::path& err,
               int stdoutFd = -1, const std::filesystem::path& workDir = {}) {
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(stdoutFd >= 0 ? stdoutFd : outFd, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            const int nullFd = open("/dev/null", O_RDONLY);
            dup2(nullFd, STDIN_FILENO);
            close_range(3, ~0U, 0);
            if (!workDir.empty() && chdir(workDir.c_str()) != 0)
                _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // SIGTERM, and SIGKILL when it has not ended within 5 s.
    ~Background() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        if (Wait(5000) == TIMED_OUT) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void Signal(int sig) const {
        if (m_pid > 0)
            kill(m_pid, sig);
    }

    // The exit status; -1 when it died of a signal or did not start,
    // TIMED_OUT when it has not ended within ms.
    int Wait(int ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Running()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return TIMED_OUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_status;
    }

    bool Running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        const pid_t rc = waitpid(m_pid, &status, WNOHANG);
        if (rc == 0)
            return true;
        m_pid = -1;
        m_status = rc > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }

  private:
    pid_t m_pid = -1;
    int m_status = -1;
};
