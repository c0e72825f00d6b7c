#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Runs work in a child process and takes back the bytes it returns: a library
// that loops for ever or crashes on a hostile file then holds nothing of ours,
// and a limit ends it: timeoutMs of the child's processor time (a loop for ever
// burns it, however busy the machine; honest work on a busy machine does not),
// or wallTimeFactor times as long by the clock (a child that blocks). The child
// only computes and writes; it starts no threads and runs no exit handlers.
class IsolatedCall
{
public:
    enum class Outcome
    {
        done,
        timedOut,
        failed // the child could not start, crashed, or returned too much
    };

    static constexpr juce::uint32 wallTimeFactor = 12;

    static Outcome run (const std::function<juce::MemoryBlock()>& work, int timeoutMs, juce::MemoryBlock& result,
                        size_t maxBytes = 64 * 1024 * 1024);
};
