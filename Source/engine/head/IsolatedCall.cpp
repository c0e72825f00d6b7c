#include "IsolatedCall.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Reads exactly size bytes before the deadline (in milliseconds of the monotonic clock).
enum class Read
{
    complete,
    late,
    broken
};

Read readAll (int fd, void* data, size_t size, juce::uint32 deadline)
{
    auto* bytes = static_cast<char*> (data);
    while (size > 0)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return Read::late;
        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll (&p, 1, (int) (deadline - now));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Read::late;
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
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    std::uint64_t size = 0;
    auto read = readAll (fds[0], &size, sizeof (size), deadline);
    if (read == Read::complete && size > maxBytes)
        read = Read::broken;
    if (read == Read::complete)
    {
        result.setSize ((size_t) size);
        read = readAll (fds[0], result.getData(), (size_t) size, deadline);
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
