/*
 * Keeps the newest direct and reflection responses with their gains and measures their sum on a
 * background thread. Offers and level changes store their input under one mutex and mark it fresh,
 * waking the thread only while someone watches. The thread measures only when both halves carry
 * the same calculation number, then publishes an immutable Result that latest() hands out.
 */
#include "ResponseAnalysis.h"

#include <algorithm>

ResponseAnalysis::ResponseAnalysis() : juce::Thread ("Response analysis") {}

ResponseAnalysis::~ResponseAnalysis()
{
    stopThread (4000);
}

void ResponseAnalysis::offerDirect (Shared response, double sampleRate, int calculation)
{
    offer (direct, std::move (response), sampleRate, calculation);
}

void ResponseAnalysis::offerReflections (Shared response, double sampleRate, int calculation)
{
    offer (reflections, std::move (response), sampleRate, calculation);
}

void ResponseAnalysis::wake()
{
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::background);
    notify();
}

void ResponseAnalysis::offer (Half& into, Shared response, double sampleRate, int calculation)
{
    // The one it replaces is let go of here, after the lock.
    Shared older (std::move (response));
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::swap (into.response, older);
        into.calculation = calculation;
        rate = sampleRate;
        fresh = true;
        // With no watcher the response is only stored; fresh stays set, so a later watch(true)
        // starts the measurement.
        if (watchers == 0)
            return;
    }
    wake();
}

void ResponseAnalysis::setLevels (float directGain, float reflectionsGain)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Exact comparison: repeating the same gains starts no new measurement.
        if (juce::exactlyEqual (directGain, directLevel) && juce::exactlyEqual (reflectionsGain, reflectionsLevel))
            return;
        directLevel = directGain;
        reflectionsLevel = reflectionsGain;
        fresh = true;
        if (watchers == 0)
            return;
    }
    wake();
}

void ResponseAnalysis::watch (bool watching)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Clamped, so an extra watch(false) cannot push the count below zero and hide a later
        // watch(true).
        watchers = std::max (0, watchers + (watching ? 1 : -1));
        // Only starting to watch with unmeasured input wakes the thread; stopping just lowers the
        // count.
        if (! watching || ! fresh)
            return;
    }
    wake();
}

std::shared_ptr<const ResponseAnalysis::Result> ResponseAnalysis::latest() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return newest;
}

void ResponseAnalysis::run()
{
    while (! threadShouldExit())
    {
        wait (-1);
        if (threadShouldExit())
            return;

        juce::AudioBuffer<float> both;
        double sampleRate = 0.0;
        int number = 0;
        {
            const std::lock_guard<std::mutex> guard (lock);
            // Until the other half of the same calculation comes, the last result stands.
            if (! fresh || watchers == 0 || direct.calculation != reflections.calculation)
                continue;
            // Cleared before measuring, so an offer that arrives during measure sets it again and
            // the loop runs once more.
            fresh = false;
            const auto samples = [] (const Shared& part) { return part != nullptr ? part->getNumSamples() : 0; };
            // Example: direct 4800 frames and reflections 96000 give a 96000-frame sum, with
            // direct's frames added at its start. A mono part fills channel 0 only.
            const int length = std::max (samples (direct.response), samples (reflections.response));
            both.setSize (2, length);
            both.clear();
            for (const auto& [part, gain] : { std::pair { direct.response.get(), directLevel },
                                              std::pair { reflections.response.get(), reflectionsLevel } })
                if (part != nullptr)
                    for (int ch = 0; ch < std::min (2, part->getNumChannels()); ++ch)
                        both.addFrom (ch, 0, *part, ch, 0, part->getNumSamples(), gain);
            sampleRate = rate;
            // Pre-incremented, so the first result is 1 and 0 can mean none.
            number = ++generation;
        }
        if (both.getNumSamples() < 2 || ! (sampleRate > 0.0))
            continue;

        // Measured outside the lock, so offers and latest() never wait on it.
        auto result = std::make_shared<Result>();
        result->figures = responseMeasures::measure (both, sampleRate, curvePoints);
        result->sampleRate = sampleRate;
        result->generation = number;
        const std::lock_guard<std::mutex> guard (lock);
        newest = std::move (result);
    }
}
