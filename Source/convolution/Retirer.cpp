/*
 * Frees objects on a thread of its own: retire puts a pointer in the first empty slot of a fixed
 * array and wakes the thread, which passes every slot's object to destroy.
 */
#include "Retirer.h"

namespace convolution
{
Retirer::Retirer (std::function<void (void*)> destroyFunction) : destroy (std::move (destroyFunction))
{
    thread = std::thread ([this] { run(); });
}

Retirer::~Retirer()
{
    stop.store (true);
    wake.post();
    thread.join();
    // Frees what was retired after the thread's last pass.
    drain();
}

void Retirer::retire (void* object) noexcept
{
    for (auto& slot : slots)
    {
        void* expected = nullptr;
        if (slot.compare_exchange_strong (expected, object, std::memory_order_acq_rel))
        {
            wake.post();
            return;
        }
    }
}

void Retirer::drain() noexcept
{
    for (auto& slot : slots)
        if (auto* object = slot.exchange (nullptr, std::memory_order_acq_rel))
            destroy (object);
}

void Retirer::run()
{
    for (;;)
    {
        wake.wait();
        drain();
        if (stop.load())
            return;
    }
}
} // namespace convolution
