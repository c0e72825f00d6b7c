#pragma once

#include "Semaphore.h"

#include <array>
#include <atomic>
#include <functional>
#include <thread>

namespace convolution
{
// Deletes what the audio thread and the partition workers let go of, on a
// thread of its own: the audio thread never frees, and a worker never spends
// its deadline on freeing megabytes.
class Retirer
{
public:
    explicit Retirer (std::function<void (void*)> destroyFunction);
    ~Retirer();
    Retirer (const Retirer&) = delete;
    Retirer& operator= (const Retirer&) = delete;

    // Wait-free for the caller; leaks only if 64 objects are already waiting.
    void retire (void* object) noexcept;

    // Frees at once what is waiting; for owners that know nothing else runs.
    void drain() noexcept;

private:
    void run();

    std::function<void (void*)> destroy;
    std::array<std::atomic<void*>, 64> slots {};
    std::atomic<bool> stop { false };
    Semaphore wake;
    std::thread thread;
};

// Responses are shared by reference count between the audio thread, the
// partition workers and the loading thread; the last to let go retires it.
template <typename R>
void acquire (R* r) noexcept
{
    if (r != nullptr)
        r->refs.fetch_add (1, std::memory_order_relaxed);
}

template <typename R>
void release (R* r, Retirer& retirer) noexcept
{
    if (r != nullptr && r->refs.fetch_sub (1, std::memory_order_acq_rel) == 1)
        retirer.retire (r);
}
} // namespace convolution
