#include "convolution/DirectPath.h"
#include "convolution/RoomConvolver.h"
#include "engine/RenderPace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

using convolution::DirectPath;
using convolution::Pace;
using convolution::RoomConvolver;

namespace
{
constexpr double rate = 48000.0;

// One block through either path; the convolver is told whether it may wait
// (the tests feed blocks as fast as they go, as an offline render does).
void processBlock (RoomConvolver& c, float* io, float* right, int n, Pace pace) { c.process (io, io, right, n, pace); }
void processBlock (DirectPath& d, float* io, float* right, int n, Pace) { d.process (io, io, right, n); }

juce::AudioBuffer<float> decayingNoise (int length, int seed)
{
    juce::AudioBuffer<float> r (2, length);
    juce::Random rng (seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            r.setSample (ch, i, (rng.nextFloat() - 0.5f) * std::exp (-3.0f * (float) i / (float) length));
    return r;
}

// A few impulses: the plain convolution is then a sum of shifted responses,
// cheap to compute even for millions of taps.
struct Sparse
{
    std::vector<std::pair<int, float>> impulses;
    int length;

    std::vector<float> input() const
    {
        std::vector<float> x ((size_t) length, 0.0f);
        for (auto [at, a] : impulses)
            x[(size_t) at] = a;
        return x;
    }

    std::vector<float> expected (const juce::AudioBuffer<float>& response, int channel) const
    {
        std::vector<float> y ((size_t) length, 0.0f);
        for (auto [at, a] : impulses)
            for (int t = at; t < length && t - at < response.getNumSamples(); ++t)
                y[(size_t) t] += a * response.getSample (channel, t - at);
        return y;
    }
};


// Feeds the input in blocks whose sizes cycle through the given list.
template <typename Path>
void play (Path& path, const std::vector<float>& x, std::vector<float>& left, std::vector<float>& right,
           const std::vector<int>& sizes, const std::function<void (int)>& beforeBlock = {}, Pace pace = Pace::offline)
{
    left.assign (x.size(), 0.0f);
    right.assign (x.size(), 0.0f);
    std::vector<float> in (x);
    size_t pos = 0;
    for (size_t k = 0; pos < x.size(); ++k)
    {
        const int n = (int) std::min ((size_t) sizes[k % sizes.size()], x.size() - pos);
        if (beforeBlock)
            beforeBlock ((int) pos);
        std::copy (in.begin() + (long) pos, in.begin() + (long) pos + n, left.begin() + (long) pos);
        processBlock (path, left.data() + pos, right.data() + pos, n, pace);
        pos += (size_t) n;
    }
}

float largestError (const std::vector<float>& a, const std::vector<float>& b, size_t* where = nullptr)
{
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const float e = std::abs (a[i] - b[i]);
        if (! (e <= worst)) // also catches NaN
        {
            worst = std::isfinite (e) ? e : 1e30f;
            if (where != nullptr)
                *where = i;
        }
    }
    return worst;
}
} // namespace

TEST (Convolver, EqualsAPlainConvolution)
{
    // Responses that end in each partition level, block sizes that vary block by
    // block (the largest is what the host announced, which moves partitions
    // between the audio thread and the background), rendered offline.
    struct Case
    {
        int taps;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        { 1, { 64 } },         { 63, { 1, 17, 300, 5 } },  { 900, { 128 } },    { 7000, { 1, 512, 1, 511 } },
        { 60800, { 256 } },    { 60800, { 100, 3000, 7 } }, { 600000, { 512 } }, { 3200000, { 4096 } },
        { 7000, { 64 } },      { 60800, { 1, 64, 33, 256 } }, { 3200000, { 128 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("taps " + std::to_string (c.taps) + " first block " + std::to_string (c.blocks[0]));
        const auto response = decayingNoise (c.taps, c.taps);
        const int length = std::min (c.taps + 9000, 700000);
        const Sparse input { { { 0, 1.0f }, { 777, -0.5f }, { 4099, 0.25f }, { length - 70, 0.75f } }, length };

        RoomConvolver convolver;
        convolver.prepare (rate, c.taps, *std::max_element (c.blocks.begin(), c.blocks.end()));
        juce::AudioBuffer<float> copy (response);
        convolver.loadImpulseResponse (std::move (copy));
        convolver.installPendingWithoutFade();
        EXPECT_EQ (convolver.getCurrentIRSize(), c.taps);

        std::vector<float> left, right;
        play (convolver, input.input(), left, right, c.blocks);
        size_t where = 0;
        EXPECT_LT (largestError (left, input.expected (response, 0), &where), 1e-4f) << "at sample " << where;
        EXPECT_LT (largestError (right, input.expected (response, 1)), 1e-4f);
        EXPECT_EQ (convolver.getLatePartitions(), 0);
    }
}

// A response built in the memory of one retired before it holds nothing of
// the old one: each load convolves as a plain convolution, the third and
// fourth in memory the first and second paged in.
TEST (Convolver, AResponseBuiltInARetiredOnesMemoryHoldsNothingOfIt)
{
    for (const int taps : { 60800, 600000 })
    {
        RoomConvolver convolver;
        convolver.prepare (rate, taps, 256);
        // The third is shorter than the first, whose arrays it is lent; the
        // fourth as long as the second.
        int loads = 0;
        for (const int length : { taps, taps, taps * 2 / 3, taps })
        {
            SCOPED_TRACE ("taps " + std::to_string (taps) + ", then " + std::to_string (length));
            const auto response = decayingNoise (length, length + taps);
            juce::AudioBuffer<float> copy (response);
            convolver.loadImpulseResponse (std::move (copy));
            convolver.installPendingWithoutFade();
            convolver.reset(); // silence the last play; frees, here, what was retired
            const Sparse input { { { 0, 1.0f }, { 4099, 0.25f }, { length - 70, 0.75f } }, length + 9000 };
            std::vector<float> left, right;
            play (convolver, input.input(), left, right, { 256 });
            EXPECT_LT (largestError (left, input.expected (response, 0)), 1e-4f);
            EXPECT_LT (largestError (right, input.expected (response, 1)), 1e-4f);
            // The response just replaced is the spare.
            EXPECT_EQ (convolver.hasSpareResponse(), ++loads > 1);
        }
    }
}

TEST (Convolver, LatePartitionsInRealTimeAreLeftOutAndCounted)
{
    // Live blocks fed as fast as the test can: the background levels cannot keep up.
    const auto response = decayingNoise (1200000, 3);
    RoomConvolver convolver;
    convolver.prepare (rate, 1200000);
    juce::AudioBuffer<float> copy (response);
    convolver.loadImpulseResponse (std::move (copy));
    convolver.installPendingWithoutFade();

    juce::Random rng (4);
    std::vector<float> x (1500000);
    for (auto& v : x)
        v = rng.nextFloat() - 0.5f;
    std::vector<float> left, right;
    play (convolver, x, left, right, { 4096 }, {}, Pace::live);

    EXPECT_GT (convolver.getLatePartitions(), 0);
    for (float v : left)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (Convolver, LargeHostBlocksInRealTimeLoseNothing)
{
    // 8192-sample live blocks: a partition shorter than the block would be
    // posted and due within one callback, so no worker could ever deliver it.
    // The convolver must compute those itself.
    const auto response = decayingNoise (60000, 5);
    RoomConvolver convolver;
    convolver.prepare (rate, 60000, 8192);
    juce::AudioBuffer<float> copy (response);
    convolver.loadImpulseResponse (std::move (copy));
    convolver.installPendingWithoutFade();

    const Sparse input { { { 0, 1.0f }, { 5000, -0.5f }, { 40000, 0.25f } }, 200000 };
    std::vector<float> left, right;
    play (convolver, input.input(), left, right, { 8192 }, {}, Pace::live);

    EXPECT_EQ (convolver.getLatePartitions(), 0);
    EXPECT_LT (largestError (left, input.expected (response, 0)), 1e-4f);
    EXPECT_LT (largestError (right, input.expected (response, 1)), 1e-4f);
}

TEST (Engine, RenderPaceTellsAHostAheadOfRealTime)
{
    // (seconds of audio handed over, wall-clock seconds) per block, and whether the host runs ahead then.
    struct Step
    {
        double audio, wall;
        bool ahead;
    };
    const std::vector<std::pair<const char*, std::vector<Step>>> cases {
        { "real time: ahead until a second has been proven",
          { { 0.0, 10.0, true }, { 0.5, 10.5, true }, { 1.01, 11.01, false }, { 2.0, 12.0, false } } },
        { "far faster than real time", { { 0.0, 10.0, true }, { 1.0, 10.01, true }, { 5.0, 10.02, true } } },
        { "a clock that stands still, seconds of audio",
          { { 0.0, 10.0, true }, { 0.04, 10.0, true }, { 1.5, 10.0, true }, { 3.0, 10.0, true }, { 30.0, 10.0, true } } },
        { "real time, then a render that runs ahead",
          { { 0.0, 0.0, true }, { 1.5, 1.5, false }, { 1.7, 1.51, true }, { 9.0, 1.6, true } } },
        { "real time, a long pause, real time again",
          { { 0.0, 0.0, true }, { 1.5, 1.5, false }, { 1.6, 30.0, false }, { 1.7, 30.1, false } } },
    };
    for (const auto& [what, steps] : cases)
    {
        RenderPace pace;
        for (const auto& s : steps)
        {
            pace.update ((std::int64_t) std::llround (s.audio * rate), rate, s.wall);
            EXPECT_EQ (pace.isAhead(), s.ahead) << what << " at " << s.audio << " s of audio";
        }
    }
}

TEST (Convolver, ASwapCrossFadesWithoutAClick)
{
    // A 440 Hz sine through one room, then another loaded mid-stream (and a
    // third on the very next block): the largest step between samples stays
    // within what the sine and the fade explain. A room reaching partition levels
    // the one before never used (the dry start's single tap, a short room) makes
    // those levels start mid-stream, without the input's history.
    struct Case
    {
        const char* what;
        int first, second, third; // taps; 0: no third load
    };
    const Case cases[] = {
        { "longer room, then a shorter one at once", 30000, 50000, 20000 },
        { "from the dry single tap to a room", 1, 50000, 0 },
        { "from a short room to one three levels longer", 300, 50000, 0 },
    };
    std::vector<float> x (96000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) i / rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RoomConvolver convolver;
        convolver.prepare (rate, 60000);
        convolver.loadImpulseResponse (decayingNoise (c.first, 1));
        convolver.installPendingWithoutFade();

        std::vector<float> left, right;
        play (convolver, x, left, right, { 128 }, [&] (int pos)
        {
            if (pos == 48000)
                convolver.loadImpulseResponse (decayingNoise (c.second, 2));
            if (pos == 48128 && c.third > 0)
                convolver.loadImpulseResponse (decayingNoise (c.third, 3));
        });

        // A sine's second difference is its amplitude times (2 pi f / rate)^2, tiny;
        // a click or a cut adds its whole size to it.
        const auto largestBend = [&] (size_t from, size_t to)
        {
            float bend = 0.0f;
            for (size_t i = from; i < to; ++i)
                bend = std::max (bend, std::abs (left[i + 1] - 2.0f * left[i] + left[i - 1]));
            return bend;
        };
        const float steady = std::max (largestBend (24000, 48000), largestBend (72000, 95000));
        EXPECT_GT (steady, 0.0f);
        EXPECT_LT (largestBend (47000, 72000), 2.0f * steady);
    }
}

TEST (Convolver, DirectPathEqualsTheFullConvolution)
{
    // One arrival: silence, then a short filter, then silence to the end. A
    // second arrival loaded mid-stream fades in over fadeLength samples from
    // the block after its load, both played on the same input.
    struct Arrival
    {
        int delay, taps;
        juce::AudioBuffer<float> response;

        Arrival (int d, int t, int seed) : delay (d), taps (t), response (2, d + t + 500)
        {
            response.clear();
            juce::Random rng (seed);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < taps; ++k)
                    response.setSample (ch, delay + k, rng.nextFloat() - 0.5f);
        }

        std::vector<float> convolve (const std::vector<float>& x, int channel) const
        {
            std::vector<float> y (x.size(), 0.0f);
            for (size_t t = 0; t < x.size(); ++t)
            {
                double sum = 0.0;
                for (int k = delay; k < delay + taps && k <= (int) t; ++k)
                    sum += (double) response.getSample (channel, k) * x[t - (size_t) k];
                y[t] = (float) sum;
            }
            return y;
        }
    };

    for (int delay : { 0, 1, 700, 8000 })
    {
        const Arrival first (delay, 279, delay), second (delay / 3 + 5, 301, delay + 1);
        juce::Random rng (delay);
        std::vector<float> x (20000);
        for (auto& v : x)
            v = rng.nextFloat() - 0.5f;

        DirectPath path;
        path.prepare (std::max (first.response.getNumSamples(), second.response.getNumSamples()));
        juce::AudioBuffer<float> copy (first.response);
        path.loadImpulseResponse (std::move (copy));
        path.installPendingWithoutFade();
        EXPECT_EQ (path.getCurrentIRSize(), first.response.getNumSamples());

        int swapAt = -1;
        std::vector<float> left, right;
        play (path, x, left, right, { 1, 333, 64, 2 }, [&] (int pos)
        {
            if (swapAt < 0 && pos >= 10000)
            {
                swapAt = pos;
                juce::AudioBuffer<float> next (second.response);
                path.loadImpulseResponse (std::move (next));
            }
        });
        ASSERT_GE (swapAt, 0);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto before = first.convolve (x, ch), after = second.convolve (x, ch);
            std::vector<float> expected (x.size());
            for (size_t t = 0; t < x.size(); ++t)
            {
                const int into = (int) t - swapAt;
                const float w = into < 0 ? 0.0f
                                          : into >= DirectPath::fadeLength ? 1.0f
                                                                           : ((float) into + 0.5f) / (float) DirectPath::fadeLength;
                expected[t] = before[t] + w * (after[t] - before[t]);
            }
            size_t where = 0;
            EXPECT_LT (largestError (ch == 0 ? left : right, expected, &where), 1e-5f)
                << "delay " << delay << ", channel " << ch << ", at " << where << " (swap at " << swapAt << ")";
        }
    }
}

TEST (Convolver, HostileUseStaysFinite)
{
    // Responses swapped on every block, blocks of 1 and of 4096 alternating,
    // and extreme rates; nothing crashes and the output stays finite.
    for (double r : { 8000.0, 384000.0 })
    {
        RoomConvolver convolver;
        DirectPath direct;
        convolver.prepare (r, 300000);
        direct.prepare (9000);
        juce::Random rng (9);
        std::vector<float> x (200000);
        for (auto& v : x)
            v = rng.nextFloat() - 0.5f;
        std::vector<float> left, right;
        int block = 0;
        play (convolver, x, left, right, { 1, 4096 }, [&] (int)
        {
            const int taps = (block++ % 3 == 0) ? 1 : 1 + rng.nextInt (300000);
            auto response = decayingNoise (taps, block);
            juce::AudioBuffer<float> copy (response);
            convolver.loadImpulseResponse (std::move (response));
            direct.loadImpulseResponse (std::move (copy));
        });
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << r << " at " << i;
        play (direct, x, left, right, { 4096, 1 });
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << r << " at " << i;
    }
}
