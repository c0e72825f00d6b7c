#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Runs work in a child process and takes back the bytes it returns: a library
// that loops for ever or crashes on a hostile file then holds nothing of ours,
// and a time limit ends it. The child only computes and writes; it starts no
// threads and runs no exit handlers.
class IsolatedCall
{
public:
    enum class Outcome
    {
        done,
        timedOut,
        failed // the child could not start, crashed, or returned too much
    };

    static Outcome run (const std::function<juce::MemoryBlock()>& work, int timeoutMs, juce::MemoryBlock& result,
                        size_t maxBytes = 64 * 1024 * 1024);
};
