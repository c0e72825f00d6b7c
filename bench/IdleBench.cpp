// Sixteen prepared instances with their rooms computed and the transport
// stopped (no audio callbacks), the message loop running their timers: CPU of
// the whole process over ten seconds, and its thread count. Prints; asserts nothing.
#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <unistd.h>

namespace
{
double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

int threadCount()
{
    int count = 0;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            count += entry->d_name[0] != '.';
        closedir (dir);
    }
    return count;
}
} // namespace

int main()
{
    auto* table = fdopen (dup (1), "w");
    std::freopen ("/dev/null", "w", stdout); // the engines' diagnostics
    juce::ScopedJuceInitialiser_GUI juce;

    constexpr int instances = 16;
    constexpr double seconds = 10.0;
    std::vector<std::unique_ptr<ReverbAudioProcessor>> plugins;
    for (int k = 0; k < instances; ++k)
    {
        plugins.push_back (std::make_unique<ReverbAudioProcessor>());
        auto& p = *plugins.back();
        p.prepareToPlay (48000.0, 256);
        p.roomIr.makeCurrent (p.makeRequest(), 60000);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        block.clear();
        p.processBlock (block, midi); // one block, so the audio side has started
    }

    // The message loop as a host runs it: blocking until something is due.
    double start = 0.0, cpu = 0.0;
    juce::Timer::callAfterDelay (1000, [&] { start = processCpuSeconds(); });
    juce::Timer::callAfterDelay (1000 + (int) (seconds * 1000.0), [&]
    {
        cpu = processCpuSeconds() - start;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    std::fprintf (table, "%d prepared instances, idle, message loop running, %.0f s: %.4f of one core, %d threads\n",
                  instances, seconds, cpu / seconds, threadCount());
    std::fclose (table);
    return 0;
}
