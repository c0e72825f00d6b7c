#include "IsolatedCall.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>

namespace
{
bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= (size_t) n;
    }
    return true;
}

// Milliseconds of processor time the process has used, or -1 if it cannot be read.
double cpuMilliseconds (pid_t pid)
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%d/stat", (int) pid);
    std::FILE* f = std::fopen (path, "r");
    if (f == nullptr)
        return -1.0;
    char line[1024] {};
    const bool read = std::fgets (line, sizeof (line), f) != nullptr;
    std::fclose (f);
    // Fields 14 and 15 (user and system time, in clock ticks) follow the
    // command's name, which is in parentheses and may hold spaces.
    const char* afterName = read ? std::strrchr (line, ')') : nullptr;
    unsigned long user = 0, system = 0;
    if (afterName == nullptr
        || std::sscanf (afterName + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1.0;
    return 1000.0 * (double) (user + system) / (double) ::sysconf (_SC_CLK_TCK);
}

// Reads exactly size bytes while the child has worked less than its limit.
enum class Read
{
    complete,
    late,
    broken
};

struct Limit
{
    pid_t child;
    double workMs;            // processor time: what a loop for ever exceeds, however busy the machine
    juce::uint32 wallDeadline; // a child that blocks without working
    bool passed() const
    {
        const double used = cpuMilliseconds (child);
        return used > workMs || juce::Time::getMillisecondCounter() >= wallDeadline;
    }
};

Read readAll (int fd, void* data, size_t size, const Limit& limit)
{
    auto* bytes = static_cast<char*> (data);
    while (size > 0)
    {
        if (limit.passed())
            return Read::late;
        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll (&p, 1, 50);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        if (ready < 0)
            return Read::broken;
        const auto n = ::read (fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Read::broken;
        bytes += n;
        size -= (size_t) n;
    }
    return Read::complete;
}
} // namespace

IsolatedCall::Outcome IsolatedCall::run (const std::function<juce::MemoryBlock()>& work, int timeoutMs,
                                         juce::MemoryBlock& result, size_t maxBytes)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator (GCC 12) is not safe across fork: a child
    // forked while another thread allocates can wait on its lock for ever.
    // Sanitized test builds run the work here, without the time limit.
    juce::ignoreUnused (timeoutMs);
    try
    {
        result = work();
    }
    catch (...)
    {
        return Outcome::failed;
    }
    return result.getSize() <= maxBytes ? Outcome::done : Outcome::failed;
#endif
    int fds[2];
    if (::pipe (fds) != 0)
        return Outcome::failed;

    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return Outcome::failed;
    }
    if (child == 0)
    {
        ::close (fds[0]);
        bool written = false;
        try
        {
            const auto bytes = work();
            const auto size = (std::uint64_t) bytes.getSize();
            written = writeAll (fds[1], &size, sizeof (size)) && writeAll (fds[1], bytes.getData(), bytes.getSize());
        }
        catch (...)
        {
        }
        ::_exit (written ? 0 : 1);
    }

    ::close (fds[1]);
    // The limit counts the child's own work, not the wall clock: on a busy
    // machine honest work takes longer, but only a loop for ever works that long.
    const Limit limit { child, (double) juce::jmax (0, timeoutMs),
                        juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs) * wallTimeFactor };
    std::uint64_t size = 0;
    auto read = readAll (fds[0], &size, sizeof (size), limit);
    if (read == Read::complete && size > maxBytes)
        read = Read::broken;
    if (read == Read::complete)
    {
        result.setSize ((size_t) size);
        read = readAll (fds[0], result.getData(), (size_t) size, limit);
    }
    ::close (fds[0]);
    if (read != Read::complete)
        ::kill (child, SIGKILL);
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    if (read == Read::late)
        return Outcome::timedOut;
    if (read == Read::broken || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return Outcome::failed;
    return Outcome::done;
}
