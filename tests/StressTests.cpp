// Every thread that touches the plug-in at once, for ThreadSanitizer to watch:
// the audio callback at varying block sizes, hosts' automation from other
// threads, the timer's recomputations and response swaps, state saved and
// restored, and the editor's getters.
#include "EngineProbe.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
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

constexpr int block = 512;

void playSilence (ReverbAudioProcessor& p, double duration)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int n = 0; n < (int) (duration * p.roomIr.getSampleRate() / block) + 1; ++n)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
}

// After a storm of requests: every calculation finishes and is heard, and what
// plays is the newest settings' room, no older one installed after it. The
// proof: an impulse comes out as a fresh instance renders those settings.
void expectTheNewestRoom (ReverbAudioProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // Both paths heard, whatever levels the storm left.
    for (const char* id : { "Direct Level", "Reflections Level" })
    {
        auto& level = *p.apvts.getParameter (id);
        level.setValueNotifyingHost (level.convertTo0to1 (0.0f));
    }
    const auto settled = [&]
    {
        return p.roomIr.isIdle() && EngineProbe::currentRequest (p.roomIr) == p.makeRequest() && ! p.roomIr.isReflectionsPending();
    };
    for (int n = 0; n < 3000 && ! settled(); ++n)
    {
        p.timerCallback();
        buffer.clear();
        p.processBlock (buffer, midi);
        juce::Thread::sleep (2);
    }
    ASSERT_TRUE (settled());
    // The old input's tail and the last cross-fades die away. The longest
    // partition (262 144 samples) takes a new response at its next block and
    // fades over one block, after any fade under way, and plays a block late.
    playSilence (p, p.getTailLengthSeconds() + 4 * 262144.0 / p.roomIr.getSampleRate() + 0.5);

    const int length = (int) p.roomIr.getSampleRate();
    const auto heard = testhelpers::renderImpulse (p, length, block);

    ReverbAudioProcessor fresh;
    fresh.setNonRealtime (true);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    fresh.setStateInformation (state.getData(), (int) state.getSize());
    fresh.prepareToPlay (p.roomIr.getSampleRate(), block);
    const auto expected = testhelpers::renderImpulse (fresh, length, block);

    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            worst = std::max (worst, std::abs (heard.getSample (ch, i) - expected.getSample (ch, i)));
    EXPECT_LT (worst, 1e-5f);
    EXPECT_GT (expected.getMagnitude (0, length), 1e-3f) << "an impulse was heard";
}

void setRandomly (ReverbAudioProcessor& p, juce::Random& rng)
{
    // Everything but "Update", which stays on; the 3-D room's parameters too.
    auto& parameters = p.getParameters();
    auto* parameter = parameters[rng.nextInt (parameters.size())];
    if (parameter != p.apvts.getParameter ("Update"))
        parameter->setValueNotifyingHost (rng.nextFloat());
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

    // A host saving the session from a thread of its own.
    std::thread saver ([&]
    {
        while (! stop.load())
        {
            juce::MemoryBlock state;
            p.getStateInformation (state);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    // The message thread: timer ticks, state round trips, the editor's getters,
    // and the binaural ears changed between a SOFA set and the built-in one.
    const juce::File ears ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
    int ticks = 0, setsLoaded = 0, measured = 0;
    p.roomIr.getAnalysis().watch (true); // as an open editor does
    // Every progress the editor could read in the meantime, as far as it went.
    float lowestProgress = 1.0f, highestProgress = 0.0f;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        p.timerCallback();
        juce::MemoryBlock state;
        p.getStateInformation (state);
        if (++ticks % 3 == 0)
            p.setStateInformation (state.getData(), (int) state.getSize());
        if (ticks % 20 == 0)
        {
            juce::String error;
            if ((ticks / 20) % 2 == 1)
                setsLoaded += p.loadHrtfFile (ears, error) ? 1 : 0;
            else
                p.useBuiltInHrtf();
        }
        (void) p.getHrtfName();
        const float progress = p.roomIr.getProgress();
        lowestProgress = std::min (lowestProgress, progress);
        highestProgress = std::max (highestProgress, progress);
        (void) p.roomIr.getCalculatingState();
        if (const auto result = p.roomIr.getAnalysis().latest())
            measured = std::max (measured, result->generation);
        testhelpers::pump (5);
    }
    p.roomIr.getAnalysis().watch (false);

    stop.store (true);
    audio.join();
    saver.join();
    for (auto& t : automation)
        t.join();
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE (finite.load());
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GE (EngineProbe::calculationCount (p.roomIr), 1) << "the timer computed rooms while audio ran";
    EXPECT_GE (setsLoaded, 1);
    EXPECT_GE (lowestProgress, 0.0f);
    EXPECT_LE (highestProgress, 1.0f);
    EXPECT_GT (highestProgress, 0.0f) << "the progress moved while rooms were computed";
    EXPECT_GE (measured, 1) << "the responses put in use were measured for the editor";
}

// Two instances computing long binaural 3-D rooms at once while audio runs:
// each tail is made on two threads, and the head's bands, the octave split
// and the transforms' plans are kept for both instances alike.
TEST (Stress, TwoInstancesComputeLong3dRoomsAtOnce)
{
    std::vector<std::unique_ptr<ReverbAudioProcessor>> instances;
    testing::internal::CaptureStdout();
    for (int k = 0; k < 2; ++k)
    {
        auto p = std::make_unique<ReverbAudioProcessor>();
        p->prepareToPlay (48000.0, block);
        const auto set = [&p] (const char* id, float value)
        {
            auto* parameter = p->apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        };
        const auto* walls = dynamic_cast<juce::AudioParameterChoice*> (p->apvts.getParameter (ParameterIds::walls));
        set (ParameterIds::roomModel, 1.0f); // "3-D room"
        set (ParameterIds::reverbType, 3.0f); // "Binaural"
        set (ParameterIds::walls, (float) walls->choices.indexOf ("Plaster")); // a few seconds of tail
        set (ParameterIds::roomSizeX, 6.0f);
        set (ParameterIds::roomSizeY, 5.0f);
        instances.push_back (std::move (p));
    }

    std::atomic<bool> stop { false }, finite { true };
    std::vector<std::thread> audio;
    for (auto& instance : instances)
        audio.emplace_back ([&stop, &finite, p = instance.get()]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            juce::Random noise (7);
            while (! stop.load())
            {
                for (int i = 0; i < block; ++i)
                    buffer.setSample (0, i, noise.nextFloat() - 0.5f);
                p->processBlock (buffer, midi);
                if (! allFinite (buffer))
                    finite.store (false);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    // The listener walks; each instance computes its room as its timer asks.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
    for (int tick = 0; juce::Time::getMillisecondCounterHiRes() < end; ++tick)
    {
        for (auto& p : instances)
        {
            auto* listener = p->apvts.getParameter (ParameterIds::listenerX);
            listener->setValueNotifyingHost (listener->convertTo0to1 (tick % 2 == 0 ? 0.3f : 0.6f));
            p->timerCallback();
        }
        testhelpers::pump (20);
    }
    stop.store (true);
    for (auto& t : audio)
        t.join();
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE (finite.load());
    for (auto& p : instances)
        EXPECT_GE (EngineProbe::calculationCount (p->roomIr), 2) << "rooms were computed while audio ran";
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
            reflections.process (in.data(), left.data(), right.data(), n, convolution::Pace::live);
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

TEST (Stress, HostileRequestPatternsEndOnTheNewestRoom)
{
    // A request every millisecond from the message thread while audio runs in
    // real time, the host re-preparing (new rate, new block size) in the middle
    // of calculations; then a host rendering 30 s of audio faster than real
    // time with a changed setting every block.
    ReverbAudioProcessor p;
    testing::internal::CaptureStdout();
    p.prepareToPlay (48000.0, block);
    juce::Random rng (5);

    std::atomic<bool> stop { false }, finite { true };
    std::mutex hostLock; // the host never prepares while it processes
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        juce::Random noise (6);
        while (! stop.load())
        {
            {
                const std::lock_guard<std::mutex> lock (hostLock);
                for (int i = 0; i < block; ++i)
                    buffer.setSample (0, i, noise.nextFloat() - 0.5f);
                p.processBlock (buffer, midi);
                if (! allFinite (buffer))
                    finite.store (false);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });

    // Same rate and new block size, as hosts do too: nothing but the
    // interruption itself tells the engine to compute again.
    const std::pair<double, int> setups[] = { { 96000.0, 1024 }, { 48000.0, 2048 }, { 48000.0, 512 } };
    for (const auto& [rate, maxBlock] : setups)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            setRandomly (p, rng);
            p.timerCallback();
            juce::Thread::sleep (1);
        }
        // A large room is being computed (a third of a second): a host re-prepares now.
        for (const char* id : { "Room Size X", "Room Size Y" })
            p.apvts.getParameter (id)->setValueNotifyingHost (1.0f);
        p.apvts.getParameter ("Room Model")->setValueNotifyingHost (0.0f);
        p.apvts.getParameter ("Damping")->setValueNotifyingHost (rng.nextFloat() * 0.1f);
        for (int n = 0; n < 10000 && ! p.roomIr.isIdle(); ++n)
            juce::Thread::sleep (1);
        p.timerCallback();
        EXPECT_FALSE (p.roomIr.isIdle());
        const std::lock_guard<std::mutex> lock (hostLock);
        p.prepareToPlay (rate, maxBlock);
    }
    stop.store (true);
    audio.join();
    EXPECT_TRUE (finite.load());
    expectTheNewestRoom (p);

    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        juce::Random noise (7);
        for (int n = 0; n < (int) (30.0 * p.roomIr.getSampleRate() / block); ++n)
        {
            setRandomly (p, rng);
            if (n % 10 == 0)
                p.timerCallback();
            for (int i = 0; i < block; ++i)
                buffer.setSample (0, i, noise.nextFloat() - 0.5f);
            p.processBlock (buffer, midi);
            if (! allFinite (buffer))
                finite.store (false);
        }
    }
    EXPECT_TRUE (finite.load());
    expectTheNewestRoom (p);
    testing::internal::GetCapturedStdout();
}
