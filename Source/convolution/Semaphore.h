#pragma once

#include <semaphore.h>

#include <cerrno>

namespace convolution
{
// A counting semaphore a thread sleeps on: posting is wait-free for the poster.
class Semaphore
{
public:
    Semaphore() { sem_init (&sem, 0, 0); }
    ~Semaphore() { sem_destroy (&sem); }
    Semaphore (const Semaphore&) = delete;
    Semaphore& operator= (const Semaphore&) = delete;

    void post() noexcept { sem_post (&sem); }
    void wait() noexcept
    {
        while (sem_wait (&sem) != 0 && errno == EINTR)
        {
        }
    }

private:
    sem_t sem;
};
} // namespace convolution
