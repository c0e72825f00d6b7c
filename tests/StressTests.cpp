// Every thread that touches the plug-in at once, for ThreadSanitizer to watch:
// the audio callback at varying block sizes, hosts' automation from other
// threads, the timer's recomputations and response swaps, state saved and
// restored, and the editor's getters.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
constexpr double seconds = 4.0;

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

TEST (Stress, EverythingAtOnceWhileAudioRuns)
{
    ReverbAudioProcessor p;
    testing::internal::CaptureStdout();
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false }, finite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random rng (1);
        while (! stop.load())
        {
            const int n = 1 + rng.nextInt (256);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i, rng.nextFloat() - 0.5f);
            p.processBlock (buffer, midi);
            if (! allFinite (buffer))
                finite.store (false);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // Automation from two threads; "Update" (the last parameter) is left on.
    std::vector<std::thread> automation;
    for (int t = 0; t < 2; ++t)
        automation.emplace_back ([&, t]
        {
            juce::Random rng (10 + t);
            auto& parameters = p.getParameters();
            while (! stop.load())
            {
                parameters[rng.nextInt (parameters.size() - 1)]->setValueNotifyingHost (rng.nextFloat());
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });

    // The message thread: timer ticks, state round trips and the editor's getters.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
    int ticks = 0;
    float progress = 0.0f;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        p.timerCallback();
        juce::MemoryBlock state;
        p.getStateInformation (state);
        if (++ticks % 3 == 0)
            p.setStateInformation (state.getData(), (int) state.getSize());
        progress += p.roomIr.getProgress();
        (void) p.roomIr.getCalculatingState();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    stop.store (true);
    audio.join();
    for (auto& t : automation)
        t.join();
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE (finite.load());
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GE (p.roomIr.getCalculationCount(), 1) << "the timer computed rooms while audio ran";
    EXPECT_GE (progress, 0.0f);
}

TEST (Stress, ResponsesSwappedFromTwoThreadsWhileAudioRuns)
{
    // Loads race each other and the audio thread; the newest wins, none leaks
    // or tears, and what the audio thread lets go of is freed elsewhere.
    convolution::RoomConvolver reflections;
    convolution::DirectPath direct;
    reflections.prepare (48000.0, 100000);
    direct.prepare (10000);

    std::atomic<bool> stop { false }, finite { true };
    std::thread audio ([&]
    {
        std::vector<float> in (512), left (512), right (512), dl (512), dr (512);
        juce::Random rng (2);
        while (! stop.load())
        {
            const int n = 1 + rng.nextInt (512);
            for (int i = 0; i < n; ++i)
                in[(size_t) i] = rng.nextFloat() - 0.5f;
            reflections.process (in.data(), left.data(), right.data(), n);
            direct.process (in.data(), dl.data(), dr.data(), n);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (left[(size_t) i] + right[(size_t) i] + dl[(size_t) i] + dr[(size_t) i]))
                    finite.store (false);
        }
    });

    std::vector<std::thread> loaders;
    for (int t = 0; t < 2; ++t)
        loaders.emplace_back ([&, t]
        {
            juce::Random rng (20 + t);
            const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
            while (juce::Time::getMillisecondCounterHiRes() < end)
            {
                const int taps = 1 + rng.nextInt (100000);
                juce::AudioBuffer<float> r (2, taps);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < taps; ++i)
                        r.setSample (ch, i, (rng.nextFloat() - 0.5f) * 0.01f);
                juce::AudioBuffer<float> d (2, 300);
                d.makeCopyOf (r, true);
                d.setSize (2, std::min (taps, 9000), true);
                reflections.loadImpulseResponse (std::move (r));
                direct.loadImpulseResponse (std::move (d));
            }
        });
    for (auto& t : loaders)
        t.join();
    stop.store (true);
    audio.join();
    EXPECT_TRUE (finite.load());
}
