#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <exception>
#include <thread>

namespace convolution
{
// Runs `there` on a thread of its own while `here` runs on the caller's; both
// have finished when it returns, and an exception from either is rethrown.
// For the background work a recomputation splits across two cores.
template <typename Here, typename There>
void inParallel (Here&& here, There&& there)
{
    std::exception_ptr failure;
    std::thread other (
        [&]
        {
            juce::ScopedNoDenormals noDenormals;
            try
            {
                there();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
        });
    try
    {
        here();
    }
    catch (...)
    {
        other.join();
        throw;
    }
    other.join();
    if (failure != nullptr)
        std::rethrow_exception (failure);
}
} // namespace convolution
