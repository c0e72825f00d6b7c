/*
 * Checks the image-source room calculator against a plain model that builds the same response one
 * image at a time, and checks the helpers it relies on: the one-pole `lop`, the nearest-entry
 * search `proximityIndex`, `addArrayToBuffer`, and the `energyEnd` cut of a finished response. A
 * `Rig` wires each calculator to its own busy flag, output buffer and table size and rate. Its
 * `compute` sets parameters, order, row range and length, resets progress and runs on the test
 * thread. Buffers are compared within a tolerance scaled by the expected peak, single directions
 * are probed for known gains, and a started thread checks cancellation.
 */
#include "engine/BoxRoomIR.h"
#include "engine/IrWorkPlan.h"
#include "engine/measure/ResponseEnd.h"
#include "TestRooms.h"
#include "engine/head/HrtfTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Calculator wired to its own flag, buffer and head-related table, as the engine would wire it.
struct Rig
{
    IrBoxCalculator calc;
    // Handed to the calculator by pointer; tests read it after a run to see that it ends false,
    // even when the Rig never set it true.
    std::atomic<bool> busy { false };
    // Output the calculator writes into; the tests expect it to be resized to irLength and cleared
    // by each run, whatever size or contents it had before.
    juce::AudioBuffer<float> buffer;
    // Read by the calculator through a pointer, so a later change to this field changes how many
    // taps the calculator filters and adds; AddArrayToBuffer relies on that.
    int hrtfSize = 128;
    float hrtfRate = 44100.0f;

    // Seed 42 is the plain model's seed in most tests, so the random delay jitter of each image
    // lines up between the two.
    explicit Rig (bool direct = false, int taps = 128, float rate = 44100.0f) : hrtfSize (taps), hrtfRate (rate)
    {
        calc.setCalculatingBool (&busy);
        calc.setBuffer (&buffer);
        calc.setHrtfVars (&hrtfSize, &hrtfRate);
        calc.setCalculateDirectPath (direct);
        calc.setRandomSeed (42);
    }

    // Rows [begin, end) of an order-n computation, run on this thread.
    void compute (const IrBoxCalculatorParams& p, int n, int begin, int end, int length)
    {
        // Fields are set directly and run() is called on the caller's thread, so the buffer is
        // complete as soon as compute returns.
        calc.setParams (p);
        calc.order = n;
        calc.rowBegin = begin;
        calc.rowEnd = end;
        calc.irLength = length;
        calc.resetProgress();
        calc.run();
    }
};

// Room 3 by 2.2 with the listener and source both off-centre and the head turned 25 degrees, so
// left and right channels differ for every receiver type; `type` selects the receiver model and
// `width` the stereo spread.
IrBoxCalculatorParams smallRoom (int type, float width = 0.7f)
{
    IrBoxCalculatorParams p;
    p.roomX = 3.0f;
    p.roomY = 2.2f;
    p.listenerX = 1.1f;
    p.listenerY = 0.6f;
    p.sourceX = 2.3f;
    p.sourceY = 1.7f;
    p.damping = 0.3f;
    p.hfDamping = 0.1f;
    p.reverbType = type;
    p.listenerO = 25.0f;
    p.stereoWidth = width;
    p.sampleRate = 44100.0;
    return p;
}

// Returns the index of the first sample that is not +0 or -0, or -1 when all n samples are zero;
// fpclassify treats a -0 written by a zero gain as silence too.
int firstNonZero (const float* x, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::fpclassify (x[i]) != FP_ZERO)
            return i;
    return -1;
}

//==============================================================================
// The image-source model written out plainly, one image at a time, from the
// definitions; the calculator must produce the same buffers.
namespace reference
{
// One-pole low-pass y[k] = d·y[k-1] + (1-d)·x[k] over `taps` samples, starting from y = 0. The
// pole d moves toward 1 as the order n and hf grow, because exp(-n·hf) shrinks, so later
// reflections come out darker. Example at 44100 with n = 0: d = exp(-125663.7/44100) ≈ 0.0579, so
// a unit impulse becomes 0.942 and each later tap is 0.0579 times the one before.
void onePole (const float* in, float* out, int taps, int rate, float hf, int n)
{
    const float d = std::exp (-(std::exp (-((float) n * hf)) * 125663.703125f) / (float) rate);
    float y = 0.0f;
    for (int k = 0; k < taps; ++k)
    {
        y = d * (k == 0 ? 0.0f : y) + (1.0f - d) * in[k];
        out[k] = y;
    }
}

// Position of the i-th image along one axis: ceil(i/2) doubled room lengths plus the source
// mirrored by (-1)^i. Example with room 3 and source 2.3: i = 0 gives 2.3, i = 1 gives 6 - 2.3 =
// 3.7, i = -1 gives 0 - 2.3 = -2.3, i = 2 gives 6 + 2.3 = 8.3, i = -2 gives -6 + 2.3 = -3.7.
float coordinate (float room, float source, int i)
{
    return (float) ((double) ((room + room) * std::ceil ((float) i / 2.0f)) + std::pow (-1.0, i) * (double) source);
}

// Builds the stereo response for rows [begin, end) of an order-n grid. For each row i, j runs from
// 1-n to n-1, so each row holds 2n-1 images. Each image gets a distance floored at
// smallestDistance, a delay from that distance plus up to 1 ms of jitter, a gain
// (1-damping)^order/dist and per-channel gains chosen by reverbType. It is then low-passed for its
// order and added at its delay. Image (0,0) is the direct sound and is muted unless `direct` is
// set.
juce::AudioBuffer<float> compute (const IrBoxCalculatorParams& p, int n, int begin, int end, int length, bool direct,
                                  int taps, juce::int64 seed)
{
    using F = juce::dsp::FastMathApproximations;
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    juce::Random random (seed);

    // The tap count picks the tables: 139 taps selects the 48k pair, and any other count uses the
    // 44k pair.
    const float* lTable = lhrtf44;
    const float* rTable = rhrtf44;
    if (taps == 139)
        lTable = lhrtf48, rTable = rhrtf48;

    for (int i = begin; i < end; ++i)
        for (int j = 1 - n; j <= n - 1; ++j)
        {
            const float x = coordinate (p.roomX, p.sourceX, i);
            const float y = coordinate (p.roomY, p.sourceY, j);
            const float dist = std::max (IrBoxCalculator::smallestDistance, std::sqrt ((x - p.listenerX) * (x - p.listenerX)
                                                           + (y - p.listenerY) * (y - p.listenerY)));
            // One draw per image, made before the type switch, so even images that the default
            // case skips use up a value; a different seed shifts every delay.
            const float r = random.nextFloat();
            const int order = std::abs (i) + std::abs (j);
            // Example: dist 1 at 44100 with r = 0 gives round(129.71) = 130 samples; the jitter
            // term adds at most 44.1 more.
            const int delay = (int) std::round ((double) (0.0029412f * dist + 0.001f * r) * p.sampleRate);
            // order is |i| + |j|, so the damping loss counts reflections on both axes; at order 0
            // the gain is simply 1/dist.
            float g = (float) std::pow (1.0 - (double) p.damping, order) / dist;
            if (i == 0 && j == 0 && ! direct)
                g = 0.0f;
            // psi is in degrees: the atan2 angle of the image seen from the listener, less the
            // head orientation and 90. It is not wrapped and can reach about -450; only case 3
            // folds it into [0, 360).
            const float psi = std::atan2 (y - p.listenerY, p.listenerX - x) * 57.29578f - p.listenerO - 90.0f;
            const float rad = psi * 0.017453292f;

            // The impulse sits at index 10 of a 279-sample array, so the filtered response stays
            // zero for ten taps and then decays; 279 covers the largest tap count the tests use.
            float impulse[279] = {}, filtered[279] = {};
            impulse[10] = 1.0f;
            float lg = 0, rg = 0;
            const float* lIn = impulse;
            const float* rIn = impulse;
            const float w = p.stereoWidth;
            switch (p.reverbType)
            {
                // Two gains aimed 45·w degrees either side of psi; at psi 0 with w 1 each is 0.5(1
                // + cos 45°), and with w 0 both equal g(1 + cos psi)/2.
                case 0:
                    lg = (float) (0.5 * g * (double) (1.0f + F::cos ((psi + 45.0f * w) * 0.017453292f)));
                    rg = (float) (0.5 * g * (double) (1.0f + F::cos ((psi - 45.0f * w) * 0.017453292f)));
                    break;
                case 1:
                {
                    // Mid term 0.5(1 + cos psi), with the side term w·sin psi subtracted for left
                    // and added for right; at psi 90 with w 1 this gives -0.5·g and 1.5·g.
                    const double m = 0.5 * (1.0 + (double) F::cos (rad));
                    lg = (float) (g * (m - (double) (w * F::sin (rad))));
                    rg = (float) (g * (m + (double) (w * F::sin (rad))));
                    break;
                }
                case 2:
                    // Mid gain 1 plus or minus w·sin psi, so at w 1 a source at psi ±90 lands
                    // entirely in one channel at twice the gain.
                    lg = g * (1.0f - w * F::sin (rad));
                    rg = g * (1.0f + w * F::sin (rad));
                    break;
                case 3:
                {
                    // fmod keeps the sign, so negative angles get 360 added. The 72 azimuths from
                    // index 288 are searched by plain absolute difference, with ties going to the
                    // lower index. The chosen row of each head table replaces the impulse, and
                    // both channels get 0.707107·g.
                    float a = std::fmod (psi, 360.0f);
                    a += a < 0.0f ? 360.0f : 0.0f;
                    int best = 0;
                    for (int k = 1; k < 72; ++k)
                        if (std::abs (azimuths[288 + k] - a) < std::abs (azimuths[288 + best] - a))
                            best = k;
                    lIn = lTable + (288 + best) * taps;
                    rIn = rTable + (288 + best) * taps;
                    lg = rg = 0.707107f * g;
                    break;
                }
                default:
                    // Unknown receiver types add nothing for this image, though it has already
                    // used its random draw.
                    continue;
            }
            // The order's low-pass is applied to whichever input was chosen, the bare impulse or a
            // head-table row, before the channel gain scales it.
            onePole (lIn, filtered, taps, (int) p.sampleRate, p.hfDamping, order);
            for (int k = 0; k < taps; ++k)
                out.getWritePointer (0)[delay + k] += lg * filtered[k];
            onePole (rIn, filtered, taps, (int) p.sampleRate, p.hfDamping, order);
            for (int k = 0; k < taps; ++k)
                out.getWritePointer (1)[delay + k] += rg * filtered[k];
        }
    return out;
}
} // namespace reference

// Compares every sample of both channels within 2e-6 of the expected peak magnitude, so the
// tolerance scales with loudness. The audibility check rejects fixtures so quiet that any output
// would pass. ASSERT stops at the first mismatch and reports its channel and sample.
void expectBuffersMatch (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                         const std::string& what)
{
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples()) << what;
    ASSERT_EQ (actual.getNumChannels(), 2) << what;
    const float scale = expected.getMagnitude (0, expected.getNumSamples());
    ASSERT_GT (scale, 0.01f) << what << ": the fixture must be audible";
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_NEAR (actual.getSample (ch, i), expected.getSample (ch, i), 2e-6f * scale)
                << what << " channel " << ch << " sample " << i;
}
} // namespace

//==============================================================================
TEST (Lop, CoefficientsFollowTheCutoffTable)
{
    // Each row gives the expected pole d for a rate, order and hf. The first two rows show that hf
    // has no effect at order 0, since exp(-0·hf) = 1; higher orders and rates push d toward 1.
    struct Row { int rate; int order; float hf; float d; };
    const Row rows[] = { { 44100, 0, 0.1f, 0.057872f }, { 44100, 0, 0.3f, 0.057872f }, { 44100, 1, 0.1f, 0.075899f },
                         { 44100, 10, 0.1f, 0.350541f }, { 44100, 50, 0.1f, 0.980983f }, { 48000, 10, 0.3f, 0.877795f },
                         { 96000, 0, 0.2f, 0.270091f } };
    Rig rig;
    float impulse[279] = { 1.0f }, out[279];
    for (const auto& row : rows)
    {
        // A unit impulse at tap 0 makes out[0] = 1 - d and out[1]/out[0] = d, which separates the
        // pole from the gain; the last argument 1 is one pass.
        rig.calc.lop (impulse, out, row.rate, row.hf, row.order, 1);
        EXPECT_NEAR (out[0], 1.0f - row.d, 2e-6f) << row.rate << " " << row.order;
        EXPECT_NEAR (out[1] / out[0], row.d, 2e-6f) << row.rate << " " << row.order;
    }
}

TEST (Lop, ImpulseResponseAndPassesInSeries)
{
    // 128 and 139 are the two table sizes; 256 and 279 show that lop takes its length from the
    // calculator's hrtfSize, up to the full 279-sample arrays.
    for (int taps : { 128, 139, 256, 279 })
    {
        Rig rig (false, taps);
        float impulse[279] = {}, out[279] = {}, series[279] = {}, tmp[279] = {};
        impulse[10] = 1.0f;
        for (auto& v : out)
            v = -7.0f; // every tap below T must be written
        // At 44100 and order 0, d = 0.057872, so the tap at the impulse is 1 - d = 0.942128 and
        // each later tap falls by a factor d.
        rig.calc.lop (impulse, out, 44100, 0.1f, 0, 1);
        for (int k = 0; k < 10; ++k)
            ASSERT_EQ (out[k], 0.0f);
        EXPECT_NEAR (out[10], 0.942128f, 1e-6f);
        for (int k = 11; k < taps; ++k)
            ASSERT_NEAR (out[k], out[k - 1] * 0.057872f, 1e-6f * out[k - 1] + 1e-30f) << k;
        if (taps < 279)
        {
            EXPECT_FLOAT_EQ (out[taps], -7.0f) << "wrote past the response length";
        }

        // The last argument runs the filter that many times: three passes in one call must equal
        // three single passes chained through series and tmp.
        rig.calc.lop (impulse, out, 48000, 0.2f, 7, 3);
        rig.calc.lop (impulse, series, 48000, 0.2f, 7, 1);
        rig.calc.lop (series, tmp, 48000, 0.2f, 7, 1);
        rig.calc.lop (tmp, series, 48000, 0.2f, 7, 1);
        for (int k = 0; k < taps; ++k)
            ASSERT_FLOAT_EQ (out[k], series[k]) << k;
    }
}

TEST (ProximityIndex, NearestByPlainDistance)
{
    // Cases cover points below, between and above a three-entry table, with ties going to the
    // lower index (2.5 gives 0, 7.5 gives 1). A count of zero or below returns 0. With wrap set,
    // -10 is matched around the circle to entry 70; without it, to entry 0.
    const float three[] = { 0.0f, 5.0f, 10.0f };
    struct Case { const float* table; int n; float value; bool wrap; int expected; };
    const Case cases[] = {
        { three, 3, 2.5f, false, 0 },   { three, 3, 7.5f, false, 1 },   { three, 3, 11.0f, false, 2 },
        { three, 0, 5.0f, false, 0 },   { three, -4, 5.0f, false, 0 },
        { azimuths + 288, 72, 359.0f, false, 71 }, { azimuths + 288, 72, 357.5f, false, 71 },
        { azimuths + 288, 72, 2.5f, false, 0 },    { azimuths + 288, 72, 90.0f, false, 18 },
        { azimuths + 288, 72, -10.0f, true, 70 },  { azimuths + 288, 72, -10.0f, false, 0 },
        // Empty slots (1e9) are never chosen over a real direction.
        { azimuths + 13 * 72, 72, 200.0f, false, 0 }, { azimuths, 72, 359.0f, false, 55 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (IrBoxCalculator::proximityIndex (c.table, c.n, c.value, c.wrap), c.expected)
            << c.value << " over " << c.n;
}

TEST (AddArrayToBuffer, AddsExactlyTheHrtfLength)
{
    // hrtfSize 139 means exactly the first 139 of the 300 samples get 0.25 × 2 = 0.5 added, and
    // the rest keep 1.
    Rig rig (false, 139);
    std::vector<float> dest (300, 1.0f), src (300, 2.0f);
    rig.calc.addArrayToBuffer (dest.data(), src.data(), 0.25f);
    for (int k = 0; k < 300; ++k)
        ASSERT_EQ (dest[(size_t) k], k < 139 ? 1.5f : 1.0f) << k;
    // Size zero adds nothing, so dest[0] keeps the 1.5 from the first call.
    rig.hrtfSize = 0;
    rig.calc.addArrayToBuffer (dest.data(), src.data(), 0.25f);
    EXPECT_EQ (dest[0], 1.5f);
}

TEST (Calculator, DirectSoundOfTheSmallRoom)
{
    IrBoxCalculatorParams p;
    // Source 0.75 m straight ahead of the listener: psi = 90 - 0 - 90 = 0, so sin psi = 0 and both
    // channels get g = 1/0.75. The first tap is 1.3333 × 0.942128 = 1.25617. The delay is
    // round(0.75 × 0.0029412 × 44100) = 97 plus up to 44 samples of jitter, after the impulse's
    // 10-sample lead.
    p.roomX = 3.0f, p.roomY = 3.0f, p.listenerX = 1.5f, p.listenerY = 1.5f, p.sourceX = 1.5f, p.sourceY = 2.25f;
    p.damping = 0.05f, p.hfDamping = 0.1f, p.reverbType = 2, p.stereoWidth = 0.8f, p.sampleRate = 44100.0;

    // Several seeds move the jitter, and every delay must stay within the 97 to 141 window.
    for (juce::int64 seed : { 1, 2, 3, 4, 5 })
    {
        Rig rig (true);
        rig.calc.setRandomSeed (seed);
        rig.compute (p, 1, 0, 1, 1273);
        const auto* left = rig.buffer.getReadPointer (0);
        const int first = firstNonZero (left, 1273);
        ASSERT_GE (first - 10, 97);
        ASSERT_LE (first - 10, 141);
        EXPECT_NEAR (left[first], 1.25617f, 1e-5f);
        EXPECT_NEAR (left[first + 1], 1.25617f * 0.057872f, 1e-5f);
        for (int i = 0; i < 1273; ++i)
            ASSERT_EQ (left[i], rig.buffer.getReadPointer (1)[i]);
        // Nothing but the one image.
        EXPECT_EQ (rig.buffer.getMagnitude (0, first + 128, 1273 - first - 128), 0.0f);
        EXPECT_FALSE (rig.busy.load());
    }
}

TEST (Calculator, ReceiverGainsForKnownDirections)
{
    // Listener at the centre of a 4 m square, source 1 m away; only the source
    // itself is computed. psi is the direction relative to the nose.
    struct Case
    {
        const char* what;
        int type;
        float width;
        float sourceDx, sourceDy, listenerO;
        float leftOverG, rightOverG;
    };
    // Computed with the same fast cosine as the reference, so the expectation carries its
    // rounding; this is the XY gain at psi 0 with width 1.
    const float c45 = 0.5f * (1.0f + juce::dsp::FastMathApproximations::cos (45.0f * 0.017453292f));
    const float cos360 = juce::dsp::FastMathApproximations::cos (-360.0f * 0.017453292f);
    // Example "head turned right": the source is ahead and the orientation is 90, so psi = 90 - 90
    // - 90 = -90 and sin psi = -1, giving left 1 + 1 = 2 and right 0. Type 7 hits the default case
    // and stays silent.
    const Case cases[] = {
        { "XY front", 0, 1.0f, 0, 1, 0, c45, c45 },
        { "XY front width 0", 0, 0.0f, 0, 1, 0, 1.0f, 1.0f },
        { "MS cardio front", 1, 1.0f, 0, 1, 0, 1.0f, 1.0f },
        { "MS cardio right", 1, 1.0f, 1, 0, 0, 0.5f - 1.0f, 0.5f + 1.0f },
        { "MS omni right", 2, 1.0f, 1, 0, 0, 0.0f, 2.0f },
        { "MS omni left", 2, 1.0f, -1, 0, 0, 2.0f, 0.0f },
        { "MS omni behind", 2, 0.5f, 0, -1, 0, 1.0f, 1.0f },
        { "MS omni, head turned right", 2, 1.0f, 0, 1, 90, 2.0f, 0.0f },
        // Source behind, head turned round: psi = -360 degrees, where the
        // fast cosine (about 0.728) stands, not 1.
        { "MS cardio psi -360", 1, 0.0f, 0, -1, 180, 0.5f * (1.0f + cos360), 0.5f * (1.0f + cos360) },
        { "unknown type", 7, 1.0f, 0, 1, 0, 0.0f, 0.0f },
    };
    EXPECT_NEAR (cos360, 0.728f, 0.001f);

    for (const auto& c : cases)
    {
        IrBoxCalculatorParams p;
        p.roomX = 4.0f, p.roomY = 4.0f, p.listenerX = 2.0f, p.listenerY = 2.0f;
        p.sourceX = 2.0f + c.sourceDx, p.sourceY = 2.0f + c.sourceDy;
        p.damping = 0.1f, p.hfDamping = 0.1f, p.reverbType = c.type, p.listenerO = c.listenerO;
        p.stereoWidth = c.width, p.sampleRate = 44100.0;

        Rig rig (true);
        rig.compute (p, 1, 0, 1, 1000);
        // The magnitude is the absolute peak, so a negative gain such as -0.5 for "MS cardio
        // right" is compared through its absolute value.
        const float peakL = rig.buffer.getMagnitude (0, 0, 1000);
        const float peakR = rig.buffer.getMagnitude (1, 0, 1000);
        // g = 1 at 1 m; the impulse's first tap after filtering is 0.942128.
        EXPECT_NEAR (peakL, std::abs (c.leftOverG) * 0.942128f, 2e-3f) << c.what;
        EXPECT_NEAR (peakR, std::abs (c.rightOverG) * 0.942128f, 2e-3f) << c.what;
        EXPECT_EQ (rig.buffer.getNumSamples(), 1000) << c.what;
    }
}

TEST (Calculator, BinauralPicksTheNearestHorizontalDirection)
{
    // (source offset, head orientation) -> slot; psi = -400 gives 320 degrees.
    struct Case { float dx, dy, listenerO; int slot; };
    const float a = 0.017453292f;
    const Case cases[] = {
        { 0, 1, 0, 288 },                                         // ahead
        { 1, 0, 0, 306 },                                         // right
        { -1, 0, 0, 342 },                                        // left: psi -90
        { -std::cos (-130 * a), std::sin (-130 * a), 180, 352 },  // psi -400
        { 0, -1, 0, 324 },                                        // behind
    };
    for (const auto& c : cases)
    {
        IrBoxCalculatorParams p;
        p.roomX = 4.0f, p.roomY = 4.0f, p.listenerX = 2.0f, p.listenerY = 2.0f;
        p.sourceX = 2.0f + c.dx, p.sourceY = 2.0f + c.dy;
        p.damping = 0.1f, p.hfDamping = 0.1f, p.reverbType = 3, p.listenerO = c.listenerO, p.sampleRate = 48000.0;

        // 139 taps at 48000 select the 48k tables. The expected output is the table row low-passed
        // at order 0 by a separate calculator with the same tap count, scaled by 0.707107 over the
        // source distance.
        Rig rig (true, 139, 48000.0f);
        rig.compute (p, 1, 0, 1, 1000);
        Rig probe (false, 139);
        float expected[279];
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* row = (ch == 0 ? lhrtf48 : rhrtf48) + c.slot * 139;
            probe.calc.lop (row, expected, 48000, 0.1f, 0, 1);
            const float* out = rig.buffer.getReadPointer (ch);
            // The delay is read from the output rather than computed, because it carries random
            // jitter.
            const int delay = firstNonZero (out, 1000);
            ASSERT_GE (delay, 0);
            const float g = 0.707107f / std::sqrt (c.dx * c.dx + c.dy * c.dy);
            for (int k = 0; k < 139; ++k)
                ASSERT_NEAR (out[delay + k], g * expected[k], 1e-5f) << "slot " << c.slot << " channel " << ch << " tap " << k;
        }
    }
}

TEST (Calculator, MatchesThePlainModelForEveryReceiver)
{
    // Every receiver type runs at both table sizes, so the 44k and 48k head tables are both
    // checked against the reference.
    for (int type : { 0, 1, 2, 3 })
        for (auto [taps, rate] : { std::pair { 128, 44100.0 }, std::pair { 139, 48000.0 } })
        {
            auto p = smallRoom (type);
            p.sampleRate = rate;
            const int n = 6, length = 4000;
            // Order 6 over rows -5 to 5 with seed 42, muting the direct sound, is the full
            // response the single calculator must reproduce.
            const auto expected = reference::compute (p, n, 1 - n, n, length, false, taps, 42);

            // One calculator over all rows.
            Rig whole (false, taps, (float) rate);
            whole.compute (p, n, 1 - n, n, length);
            expectBuffersMatch (whole.buffer, expected, "type " + std::to_string (type) + " at " + std::to_string (rate));

            // The rows split over three calculators add up to the same response.
            juce::AudioBuffer<float> sum (2, length);
            sum.clear();
            // Rows split at -2 and 3 into [-5,-2), [-2,3) and [3,6). Each piece uses its own seed
            // from 100 to 102 and must match the reference over the same rows and seed, so a
            // calculator touches only its own rows.
            const int splits[] = { 1 - n, -2, 3, n };
            for (int k = 0; k < 3; ++k)
            {
                Rig part (false, taps, (float) rate);
                const auto piece = reference::compute (p, n, splits[k], splits[k + 1], length, false, taps, 100 + k);
                part.calc.setRandomSeed (100 + k);
                part.compute (p, n, splits[k], splits[k + 1], length);
                expectBuffersMatch (part.buffer, piece, "piece " + std::to_string (k));
                // Expected progress after a piece is (rows - 1)/rows; for example, [-5,-2) holds 3
                // rows and gives 2/3.
                EXPECT_NEAR (part.calc.getProgress(), (float) (splits[k + 1] - 1 - splits[k]) / (float) (splits[k + 1] - splits[k]), 1e-6f);
            }
        }
}

TEST (Calculator, OrdersFilteredToExactZeroAddNothing)
{
    // With the most "HF Damping", orders past about 60 low-pass to exactly zero
    // in float at 48 kHz, and the calculators pass their images over: the
    // response is still the plain model's, image for image.
    for (int type : { 1, 3 })
    {
        auto p = smallRoom (type);
        p.sampleRate = 48000.0;
        p.damping = 0.02f;
        p.hfDamping = 0.3f;
        // Order 70 over 40000 samples at 48 kHz; types 1 and 3 cover the plain-gain path and the
        // head-table path.
        const int n = 70, length = 40000;
        const auto expected = reference::compute (p, n, 1 - n, n, length, false, 139, 42);
        Rig whole (false, 139, 48000.0f);
        whole.compute (p, n, 1 - n, n, length);
        expectBuffersMatch (whole.buffer, expected, "type " + std::to_string (type));
    }
}

TEST (Calculator, WidthZeroGivesIdenticalChannels)
{
    // With width 0 the side terms vanish in types 0 to 2, so the channels must match bit for bit;
    // type 3 is left out because its left and right tables differ.
    for (int type : { 0, 1, 2 })
    {
        Rig rig;
        rig.compute (smallRoom (type, 0.0f), 5, -4, 5, 3000);
        ASSERT_GT (rig.buffer.getMagnitude (0, 0, 3000), 0.0f);
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (rig.buffer.getSample (0, i), rig.buffer.getSample (1, i)) << "type " << type;
    }
}

TEST (Calculator, ReflectionsNeverHoldTheDirectSound)
{
    auto p = smallRoom (2);
    Rig reflections (false);
    // Rows [0,1) at order 1 hold only image (0,0), which is the direct sound, so without `direct`
    // the whole buffer must be zero.
    reflections.compute (p, 1, 0, 1, 2000);
    EXPECT_EQ (reflections.buffer.getMagnitude (0, 2000), 0.0f);

    Rig direct (true);
    direct.compute (p, 1, 0, 1, 2000);
    EXPECT_GT (direct.buffer.getMagnitude (0, 2000), 0.0f);
}

TEST (Calculator, EmptyAndSilentCases)
{
    testing::internal::CaptureStdout();
    // Damping 0.99 leaves order 0: no rows at all.
    auto p = smallRoom (1);
    p.damping = 0.99f;
    Rig empty;
    // The buffer starts at 10 samples with a non-zero value, to show that the run resizes it to
    // irLength and clears it.
    empty.buffer.setSize (2, 10);
    empty.buffer.setSample (0, 3, 5.0f);
    // begin 1 and end 0 make an empty row range, so progress stays 0 and nothing is added.
    empty.compute (p, 0, 1, 0, 1234);
    EXPECT_EQ (empty.buffer.getNumSamples(), 1234);
    EXPECT_EQ (empty.buffer.getMagnitude (0, 1234), 0.0f);
    EXPECT_EQ (empty.calc.getProgress(), 0.0f);
    EXPECT_FALSE (empty.busy.load());

    // Unknown receivers are silent but sized.
    Rig unknown;
    unknown.compute (smallRoom (9), 4, -3, 4, 900);
    EXPECT_EQ (unknown.buffer.getNumSamples(), 900);
    EXPECT_EQ (unknown.buffer.getMagnitude (0, 900), 0.0f);
    // Each completed run prints one "Done" line, and the empty run counts as completed.
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "Done\nDone\n");
}

TEST (Calculator, SourceOnTheListenerStaysFinite)
{
    for (int type : { 0, 1, 2, 3 })
        for (bool direct : { true, false })
        {
            auto p = smallRoom (type);
            // A source on the listener puts image (0,0) at distance zero. smallestDistance floors
            // that distance, which must keep every sample finite and the peak below 200, whether
            // the direct sound is on or off.
            p.sourceX = p.listenerX;
            p.sourceY = p.listenerY;
            Rig rig (direct);
            rig.compute (p, 3, -2, 3, 3000);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 3000; ++i)
                    ASSERT_TRUE (std::isfinite (rig.buffer.getSample (ch, i))) << type << " " << direct << " " << i;
            EXPECT_LT (rig.buffer.getMagnitude (0, 3000), 200.0f);
        }
}

TEST (Calculator, CancelledRunClearsTheFlagAndPrintsNothing)
{
    auto p = smallRoom (3);
    // Damping 0.005 with order 780 over 1559 rows and 400000 samples makes the run long enough to
    // interrupt midway.
    p.damping = 0.005f;
    Rig rig;
    rig.calc.setParams (p);
    rig.calc.order = 780;
    rig.calc.rowBegin = -779;
    rig.calc.rowEnd = 780;
    rig.calc.irLength = 400000;

    testing::internal::CaptureStdout();
    rig.busy = true;
    rig.calc.startThread();
    // Waits until some progress shows, so stopThread hits a run already under way; a timeout of -1
    // makes stopThread wait without limit.
    while (! (rig.calc.getProgress() > 0.0f))
        juce::Thread::sleep (1);
    rig.calc.stopThread (-1);
    EXPECT_FALSE (rig.busy.load());
    EXPECT_LT (rig.calc.getProgress(), 0.5f);
    // A cancelled run must print no "Done" line and must leave the busy flag cleared.
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");

    // Asked to stop before it starts: nothing computed, nothing printed.
    testing::internal::CaptureStdout();
    // With the exit flag already set, run() on this thread is expected to return before computing
    // anything.
    rig.calc.signalThreadShouldExit();
    rig.calc.run();
    EXPECT_FALSE (rig.busy.load());
    EXPECT_EQ (rig.buffer.getMagnitude (0, rig.buffer.getNumSamples()), 0.0f);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
}

// Where a response ends, on responses whose end is known.
TEST (ResponseEnd, CutsWhereTheRestHoldsLessThanTheShare)
{
    struct Case
    {
        const char* what;
        std::function<float (int)> sample;
        int length;
        int end;
    };
    // e^(-t/1000) in amplitude: the energy after t is e^(-2t/1000) of the whole,
    // which falls to 1e-9 at t = 500 ln 1e9 = 10361.6.
    const Case cases[] = {
        { "exponential decay", [] (int t) { return std::exp (-(float) t / 1000.0f); }, 30000, 10362 },
        { "one impulse", [] (int t) { return t == 100 ? 1.0f : 0.0f; }, 500, 101 },
        { "silence", [] (int) { return 0.0f; }, 500, 500 },
        { "nothing", [] (int) { return 0.0f; }, 0, 0 },
    };
    // One impulse at 100 gives 101, one past the last sample that holds energy. An all-silent
    // buffer keeps its full length, and an empty buffer gives 0.
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> response (2, c.length);
        for (int t = 0; t < c.length; ++t)
            response.setSample (0, t, c.sample (t)), response.setSample (1, t, 0.5f * c.sample (t));
        EXPECT_NEAR (energyEnd (response), c.end, 1) << c.what;
    }
}

// The engine sizes each calculation to where its response will end: it errs
// long, and what it leaves off would have held less than -90 dB of the
// energy. Before that point the response is exactly what a calculation of
// the full length gives.
TEST (ResponseEnd, FloorPlanResponsesAreSizedToTheirEnd)
{
    struct Case
    {
        const char* what;
        IrBoxCalculatorParams request;
        int taps;
    };
    auto bright = testrooms::defaultRoom (48000.0);
    bright.hfDamping = 0.01f;
    auto binaural = testrooms::defaultRoom (48000.0);
    binaural.reverbType = 3;
    auto damped = smallRoom (0);
    damped.damping = 0.6f;
    auto large = testrooms::largestRoom (48000.0);
    large.reverbType = 1;
    const Case cases[] = { { "default room", testrooms::defaultRoom (48000.0), 139 },
                           { "default room, least HF damping", bright, 139 },
                           { "default room, binaural", binaural, 139 },
                           { "small damped room", damped, 128 },
                           { "largest room", large, 139 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The plan supplies the order and a reflectionsLength guess that the checks below test
        // against a full-length run.
        const auto plan = IrWorkPlan::make (c.request, 1, c.taps);
        // Long enough for every image of the order.
        const float diagonal = std::hypot (c.request.roomX, c.request.roomY);
        // Full length: (order + 1) room diagonals at the 0.0029412 delay factor, plus 2000 samples
        // and the tap count as margin.
        const int full = (int) ((plan.order + 1) * diagonal * 0.0029412 * c.request.sampleRate) + 2000 + c.taps;
        ASSERT_LT (plan.reflectionsLength, full);

        Rig whole (false, c.taps, (float) c.request.sampleRate), sized (false, c.taps, (float) c.request.sampleRate);
        whole.compute (c.request, plan.order, 1 - plan.order, plan.order, full);
        sized.compute (c.request, plan.order, 1 - plan.order, plan.order, plan.reflectionsLength);

        const int end = energyEnd (whole.buffer);
        EXPECT_LE (end, plan.reflectionsLength);
        // The guess may be long, but not more than three times the true end.
        EXPECT_GT (end, plan.reflectionsLength / 3) << "far too long a guess";
        for (int ch = 0; ch < 2; ++ch)
            for (int t = 0; t < plan.reflectionsLength; ++t)
                ASSERT_EQ (sized.buffer.getSample (ch, t), whole.buffer.getSample (ch, t)) << "channel " << ch << " at " << t;
        // Cut where the engine cuts it, the sized response leaves off no more
        // than the share of the whole (the part never computed adds a little).
        const int cut = energyEnd (sized.buffer);
        double after = 0.0, total = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int t = 0; t < full; ++t)
                (t >= cut ? after : total) += std::pow ((double) whole.buffer.getSample (ch, t), 2.0);
        EXPECT_LT (after / (after + total), 2.0 * responseEndShare);
    }
}
