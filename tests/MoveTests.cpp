#include "plugin/PluginProcessor.h"

#include "HighBand.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

// A parameter moved while a 300 Hz sine plays: ramped from one value to another,
// or switched between values at equal intervals.
struct Move
{
    const char* what;
    const char* id;
    std::vector<float> values;
    bool ramp;
    std::vector<std::pair<const char*, float>> setup;
};

void setPlain (ReverbAudioProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

float valueAt (const Move& move, double progress)
{
    const auto& v = move.values;
    if (move.ramp)
        return v.front() + (v.back() - v.front()) * (float) juce::jlimit (0.0, 1.0, progress);
    const auto index = (size_t) juce::jlimit (0.0, (double) v.size() - 1.0, std::floor (progress * (double) v.size()));
    return v[index];
}

// Plays seconds of a -6 dBFS 300 Hz sine through a processor while the move
// happens, paced as real time (the message loop running between blocks) or
// offline as a bounce.
juce::AudioBuffer<float> play (const Move& move, int block, bool paced, double seconds)
{
    ReverbAudioProcessor p;
    for (const auto& [id, value] : move.setup)
        setPlain (p, id, value);
    setPlain (p, move.id, move.values.front());
    p.setNonRealtime (! paced);
    p.setPlayConfigDetails (1, 2, rate, block);
    testing::internal::CaptureStdout();
    p.prepareToPlay (rate, block);
    p.roomIr.makeCurrent (p.makeRequest(), 30000);
    testing::internal::GetCapturedStdout();

    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> out (2, length);
    // Paced, the audio runs on a thread of its own and the test thread runs the
    // message loop meanwhile, as in a host; offline, one thread does both.
    const auto playAll = [&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (int pos = 0; pos < length; pos += block)
        {
            if (paced)
                while (juce::Time::getMillisecondCounterHiRes() < start + 1000.0 * pos / rate)
                    juce::Thread::sleep (1);
            // The move takes the middle 80 % of the time.
            setPlain (p, move.id, valueAt (move, ((double) pos / length - 0.1) / 0.8));
            const int n = std::min (block, length - pos);
            buffer.clear();
            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i, testhelpers::quietSine (pos + i, rate));
            juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), 2, n);
            p.processBlock (piece, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, pos, piece, ch, 0, n);
        }
    };
    if (paced)
    {
        std::atomic<bool> finished { false };
        std::thread audio ([&] { playAll(); finished = true; });
        while (! finished)
            testhelpers::pump (5);
        audio.join();
    }
    else
        playAll();
    testing::internal::CaptureStdout();
    p.releaseResources();
    testing::internal::GetCapturedStdout();
    return out;
}

const std::vector<Move>& moves()
{
    static const std::vector<Move> table {
        { "held still", "Room Size X", { 3.0f, 3.0f }, true, {} },
        { "room size ramp", "Room Size X", { 3.0f, 10.0f }, true, {} },
        { "listener ramp", "ListenerX", { 0.2f, 0.8f }, true, {} },
        { "room model switched", "Room Model", { 0.0f, 1.0f, 0.0f, 1.0f }, false, {} },
        { "walls switched", "Walls", { 1.0f, 5.0f, 12.0f, 2.0f }, false, { { "Room Model", 1.0f } } },
        { "receiver switched", "Reverb type", { 0.0f, 3.0f, 2.0f, 1.0f }, false, {} },
        { "reflections level ramp", "Reflections Level", { 0.0f, -40.0f }, true, {} },
        { "direct level ramp", "Direct Level", { 0.0f, -40.0f }, true, {} },
    };
    return table;
}
} // namespace

// A 300 Hz sine through every kind of move, offline as a bounce and paced as
// playback: whatever the move, nothing reaches above 12 kHz (held still, about
// -136 dBFS; a hard switch between rooms, -10 to -30 dBFS).
TEST (Moves, NoMoveClicks)
{
    for (const bool paced : { false, true })
        for (const int block : { 64, 512 })
            for (const auto& move : moves())
            {
                const auto out = play (move, block, paced, 3.0);
                const double peak = testhelpers::highBandPeakDb (out, rate, (int) (0.1 * rate));
                EXPECT_LT (peak, -60.0) << move.what << (paced ? ", paced" : ", offline") << ", blocks of " << block
                                        << ": " << peak << " dBFS above 12 kHz";
            }
}

// A bounce decides in its own time when each room comes into use, never in
// the computation's: the same automated session bounced twice is the same.
TEST (Moves, ABounceRendersAlikeEveryTime)
{
    for (const auto& move : { moves()[1], moves()[4] })
    {
        const auto first = play (move, 256, false, 3.0);
        // The second time on a busy machine: the rooms take longer to compute.
        std::atomic<bool> done { false };
        std::thread busy ([&] { while (! done) std::atomic_signal_fence (std::memory_order_seq_cst); });
        const auto second = play (move, 256, false, 3.0);
        done = true;
        busy.join();
        EXPECT_EQ (testhelpers::largestDifference (first, second), 0.0f) << move.what;
    }
}
