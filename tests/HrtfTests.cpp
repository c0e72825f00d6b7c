#include "EngineProbe.h"
#include "TestRooms.h"
#include "engine/head/HrtfTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
struct Table
{
    const char* name;
    const float* left;
    const float* right;
    int taps;
    double rate;
};

const std::vector<Table>& tables()
{
    static const std::vector<Table> t { { "44.1 kHz", lhrtf44, rhrtf44, hrtf::taps44, 44100.0 },
                                        { "48 kHz", lhrtf48, rhrtf48, hrtf::taps48, 48000.0 },
                                        { "88.2 kHz", lhrtf88, rhrtf88, hrtf::taps88, 88200.0 },
                                        { "96 kHz", lhrtf96, rhrtf96, hrtf::taps96, 96000.0 } };
    return t;
}

// Real directions per ring around the full circle.
constexpr int ringCount[hrtf::numRings] = { 56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1 };

bool isReal (int slot) { return slot % hrtf::slotsPerRing < ringCount[slot / hrtf::slotsPerRing]; }

const float* row (const float* table, int taps, int slot) { return table + (size_t) slot * (size_t) taps; }

double sum (const float* r, int taps)
{
    double s = 0.0;
    for (int t = 0; t < taps; ++t)
        s += r[t];
    return s;
}

double energy (const float* r, int taps)
{
    double e = 0.0;
    for (int t = 0; t < taps; ++t)
        e += (double) r[t] * r[t];
    return e;
}

int peakTap (const float* r, int taps)
{
    int best = 0;
    for (int t = 1; t < taps; ++t)
        if (std::abs (r[t]) > std::abs (r[best]))
            best = t;
    return best;
}
} // namespace

TEST (Hrtf, TapCountsFollowTheRate)
{
    for (const auto& t : tables())
        EXPECT_EQ (t.taps, (int) std::lround (128.0 * t.rate / 44100.0)) << t.name;
}

TEST (Hrtf, AzimuthGrid)
{
    const std::vector<std::pair<int, float>> expected {
        { 0, 0.0f }, { 1, 6.43f }, { 55, 353.65f }, { 56, 1.0e9f }, { 72 + 59, 354.0f }, { 72 + 60, 1.0e9f },
        { 288, 0.0f }, { 306, 90.0f }, { 342, 270.0f }, { 359, 355.0f }, { 8 * 72 + 55, 353.65f },
        { 9 * 72 + 44, 352.0f }, { 9 * 72 + 45, 1.0e9f }, { 12 * 72 + 11, 330.0f }, { 13 * 72, 0.0f },
        { 13 * 72 + 1, 1.0e9f }, { 1007, 1.0e9f },
    };
    for (auto [slot, azimuth] : expected)
        EXPECT_EQ (azimuths[slot], azimuth) << "slot " << slot;
    for (int slot = 0; slot < hrtf::numSlots; ++slot)
        EXPECT_EQ (isReal (slot), azimuths[slot] < 360.0f) << "slot " << slot;
}

TEST (Hrtf, EmptySlotsSilentRealSlotsStartAtTapZero)
{
    for (const auto& t : tables())
        for (int slot = 0; slot < hrtf::numSlots; ++slot)
            for (const float* table : { t.left, t.right })
            {
                const float* r = row (table, t.taps, slot);
                if (! isReal (slot))
                    ASSERT_EQ (energy (r, t.taps), 0.0) << t.name << " slot " << slot;
                else
                    ASSERT_GT (energy (r, t.taps), 1e-4) << t.name << " slot " << slot;
            }

    // The responses are not padded: the measurements' own noise (a few 16-bit
    // steps, sometimes exactly zero) starts within the first handful of taps.
    for (int slot = 0; slot < hrtf::numSlots; ++slot)
        if (isReal (slot))
            for (const float* table : { lhrtf44, rhrtf44 })
            {
                const float* r = row (table, 128, slot);
                ASSERT_LT (std::find_if (r, r + 128, [] (float v) { return std::fpclassify (v) != FP_ZERO; }) - r, 8) << "slot " << slot;
            }
}

TEST (Hrtf, RightEarMirrorsLeftEarWithinEachRing)
{
    for (const auto& t : tables())
        for (int ring = 0; ring < hrtf::numRings; ++ring)
        {
            const int c = ringCount[ring];
            for (int k = 0; k < c; ++k)
            {
                const float* r = row (t.right, t.taps, ring * 72 + k);
                const float* l = row (t.left, t.taps, ring * 72 + (c - k) % c);
                for (int tap = 0; tap < t.taps; ++tap)
                    ASSERT_EQ (r[tap], l[tap]) << t.name << " ring " << ring << " position " << k;
            }
            // Straight ahead and straight behind both ears hear the same.
            for (int k : { 0, c % 2 == 0 ? c / 2 : 0 })
                for (int tap = 0; tap < t.taps; ++tap)
                    ASSERT_EQ (row (t.left, t.taps, ring * 72 + k)[tap], row (t.right, t.taps, ring * 72 + k)[tap]);
        }
}

TEST (Hrtf, TableEnergyAtTheMeasuredRate)
{
    double total = 0.0;
    for (int slot = 0; slot < hrtf::numSlots; ++slot)
        total += energy (row (lhrtf44, 128, slot), 128);
    EXPECT_NEAR (total, 1507.3, 0.05);

    double right = 0.0;
    for (int slot = 0; slot < hrtf::numSlots; ++slot)
        right += energy (row (rhrtf44, 128, slot), 128);
    EXPECT_NEAR (right, total, 1e-6 * total);
}

TEST (Hrtf, ResampledResponsesKeepGainAndScaleEnergy)
{
    for (const auto& t : tables())
    {
        if (t.taps == hrtf::taps44)
            continue;
        const double ratio = 44100.0 / t.rate;
        double worstSum = 0.0, worstEnergy = 0.0;
        for (int slot = 0; slot < hrtf::numSlots; ++slot)
        {
            if (! isReal (slot))
                continue;
            for (auto [measuredTable, resampledTable] : { std::pair { lhrtf44, t.left }, std::pair { rhrtf44, t.right } })
            {
                const float* measured = row (measuredTable, 128, slot);
                const float* resampled = row (resampledTable, t.taps, slot);
                worstSum = std::max (worstSum, std::abs (sum (resampled, t.taps) - sum (measured, 128)));
                worstEnergy = std::max (worstEnergy,
                                        std::abs (energy (resampled, t.taps) / energy (measured, 128) / ratio - 1.0));
            }
        }
        EXPECT_LT (worstSum, 0.002) << t.name;
        EXPECT_LT (worstEnergy, 0.0025) << t.name;
    }
}

TEST (Hrtf, EvenTapsAt88kHzAreHalfTheMeasuredTaps)
{
    float worst = 0.0f;
    for (int slot = 0; slot < hrtf::numSlots; ++slot)
        for (int tap = 0; tap < 128; ++tap)
        {
            worst = std::max (worst, std::abs (row (lhrtf88, 256, slot)[2 * tap] - 0.5f * row (lhrtf44, 128, slot)[tap]));
            worst = std::max (worst, std::abs (row (rhrtf88, 256, slot)[2 * tap] - 0.5f * row (rhrtf44, 128, slot)[tap]));
        }
    EXPECT_LE (worst, 6e-8f);
}

TEST (Hrtf, TheNearEarIsLouderAndEarlier)
{
    // 90 degrees is to the right (slot 306), 270 to the left (slot 342).
    struct Case { int slot; const float* nearEar; const float* farEar; const char* what; };
    for (const auto& t : tables())
        for (const auto& c : { Case { 306, t.right, t.left, "right" }, Case { 342, t.left, t.right, "left" } })
        {
            const float* nearRow = row (c.nearEar, t.taps, c.slot);
            const float* farRow = row (c.farEar, t.taps, c.slot);
            EXPECT_GT (energy (nearRow, t.taps), 4.0 * energy (farRow, t.taps)) << t.name << " " << c.what;
            EXPECT_LT (peakTap (nearRow, t.taps) + 10 * t.taps / 128, peakTap (farRow, t.taps)) << t.name << " " << c.what;
        }
}

TEST (Hrtf, ResamplingAtRunTimeMakesTheCompiledTables)
{
    // Rates without a table get the 44.1 kHz responses resampled when the
    // engine is prepared; the same rule made the compiled tables, so it must
    // remake them from the 44.1 kHz one.
    for (const auto& t : tables())
    {
        if (t.taps == hrtf::taps44)
            continue;
        EXPECT_EQ (hrtfTapsAt (t.rate), t.taps) << t.name;
        std::vector<float> made ((size_t) t.taps);
        float worst = 0.0f, peak = 0.0f;
        for (int s = 0; s < hrtf::numSlots; ++s)
        {
            resampleResponse (lhrtf44 + (size_t) s * hrtf::taps44, hrtf::taps44, made.data(), t.taps, 44100.0 / t.rate);
            for (int k = 0; k < t.taps; ++k)
            {
                const float compiled = t.left[(size_t) s * (size_t) t.taps + (size_t) k];
                worst = std::max (worst, std::abs (made[(size_t) k] - compiled));
                peak = std::max (peak, std::abs (compiled));
            }
        }
        EXPECT_LT (worst, 1e-6f * peak) << t.name;
    }
}

TEST (Hrtf, BinauralSoundsAlikeAtEveryRate)
{
    // The direct sound of a binaural room, 2.35 m ahead and to the side: its
    // magnitude at 192 and 44.1 kHz x 4 (rates with no table, once played with
    // the 96 kHz one an octave off), and at 32 kHz, against 96 kHz, up to 20 kHz
    // (at 32 kHz to 30 % of the rate: nearer its Nyquist the room's own one-pole
    // low-pass, sampled at that rate, bends the top octave by itself).
    const auto directSound = [] (double rate)
    {
        BoxRoomIR engine;
        testing::internal::CaptureStdout();
        EngineProbe::initialize (engine, 2);
        engine.prepare ({ rate, 512, 2 });
        IrBoxCalculatorParams p;
        p.roomX = 3.0f, p.roomY = 4.7f;
        p.listenerX = 1.5f, p.listenerY = 1.175f, p.sourceX = 2.4f, p.sourceY = 3.4f;
        p.damping = 0.05f, p.hfDamping = 0.1f, p.reverbType = 3, p.stereoWidth = 0.5f, p.sampleRate = rate;
        EXPECT_TRUE (engine.makeCurrent (p, 60000));
        testing::internal::GetCapturedStdout();
        engine.reflectionsGain = 0.0f;
        const int length = (int) (0.05 * rate);
        juce::AudioBuffer<float> out (2, length);
        out.clear();
        out.setSample (0, 0, 1.0f);
        for (int pos = 0; pos < length; pos += 512)
        {
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, pos, std::min (512, length - pos));
            engine.process (block, false);
        }
        return out;
    };
    // Power in a sixth of an octave around a frequency, in dB, over the whole
    // 50 ms: a notch's exact depth depends on the rate's sample grid.
    const auto level = [] (const juce::AudioBuffer<float>& x, int ch, double rate, double centre)
    {
        double power = 0.0;
        for (int j = 0; j < 8; ++j)
        {
            const double hz = centre * std::pow (2.0, ((double) j - 3.5) / 48.0);
            std::complex<double> sum;
            for (int i = 0; i < x.getNumSamples(); ++i)
                sum += (double) x.getSample (ch, i) * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * i / rate);
            power += std::norm (sum) / 8.0;
        }
        return 10.0 * std::log10 (power + 1e-24);
    };

    const auto reference = directSound (96000.0);
    for (double rate : { 192000.0, 176400.0, 32000.0 })
    {
        const auto other = directSound (rate);
        double worst = 0.0;
        for (double hz = 100.0; hz <= std::min (20000.0, 0.3 * rate); hz *= std::pow (2.0, 1.0 / 6.0))
            for (int ch = 0; ch < 2; ++ch)
                worst = std::max (worst, std::abs (level (other, ch, rate, hz) - level (reference, ch, 96000.0, hz)));
        EXPECT_LT (worst, 1.0) << rate << " Hz";
    }
}

TEST (Hrtf, ShortSetsAreHeardInEveryReceiver)
{
    // A listener's own set as short as a few taps (a bare impulse, or a set
    // that a low rate shortens): every receiver hears the room through it, at
    // a sane level, where reflections used to be skipped as silent.
    struct Case { const char* what; int taps; double setRate, rate; int receiver; };
    const Case cases[] = {
        { "8-tap impulse, binaural", 8, 44100.0, 48000.0, 3 },
        { "11 taps, binaural", 11, 44100.0, 48000.0, 3 },
        { "48 taps played at 8 kHz, binaural", 48, 44100.0, 8000.0, 3 },
        { "8-tap impulse, XY", 8, 44100.0, 48000.0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto set = std::make_shared<HrtfSet>();
        set->name = c.what;
        set->sampleRate = c.setRate;
        set->taps = c.taps;
        set->left.assign ((size_t) (72 * c.taps), 0.0f);
        set->right.assign ((size_t) (72 * c.taps), 0.0f);
        for (int slot = 0; slot < 72; ++slot)
            set->left[(size_t) (slot * c.taps)] = set->right[(size_t) (slot * c.taps + c.taps / 2)] = 0.5f;

        BoxRoomIR engine;
        testing::internal::CaptureStdout();
        engine.setHrtfSet (set);
        EngineProbe::initialize (engine, 2);
        engine.prepare ({ c.rate, 512, 2 });
        auto p = testrooms::defaultRoom (c.rate);
        p.reverbType = c.receiver;
        EXPECT_TRUE (engine.makeCurrent (p, 60000));
        testing::internal::GetCapturedStdout();
        engine.directGain = 0.0f;
        juce::AudioBuffer<float> out (2, (int) (0.3 * c.rate));
        out.clear();
        out.setSample (0, 0, 1.0f);
        for (int pos = 0; pos < out.getNumSamples(); pos += 512)
        {
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, pos, std::min (512, out.getNumSamples() - pos));
            engine.process (block, false);
        }
        const float peak = out.getMagnitude (0, out.getNumSamples());
        EXPECT_TRUE (std::isfinite (peak));
        EXPECT_GT (peak, 1.0e-3f) << "the reflections are heard";
        EXPECT_LE (peak, juce::Decibels::decibelsToGain (SafetyCeiling::ceilingDecibels));
    }
}

// The 3-D room hears each arrival through the built-in set's nearest measured
// direction over the whole sphere: the nearest elevation ring (below the
// lowest, the lowest), then the nearest azimuth around it, across 0 degrees too.
TEST (Hrtf, NearestMeasuredDirectionOverTheSphere)
{
    struct Case
    {
        float azimuth, elevation;
        int ringElevation;
        float expectedAzimuth;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 0, 0.0f },      { 358.0f, 3.0f, 0, 0.0f },     { 357.0f, -4.0f, 0, 355.0f },
        { 90.0f, -70.0f, -40, 90.0f }, { 123.0f, 88.0f, 90, 0.0f },  { 200.0f, 84.0f, 80, 210.0f },
        { 47.0f, 34.0f, 30, 48.0f },  { 181.0f, -26.0f, -30, 180.0f },
    };
    for (const auto& c : cases)
    {
        const int slot = nearestSphereSlot (c.azimuth, c.elevation);
        SCOPED_TRACE (std::to_string (c.azimuth) + " degrees at " + std::to_string (c.elevation));
        ASSERT_GE (slot, 0);
        ASSERT_LT (slot, hrtf::numSlots);
        EXPECT_EQ (-40 + 10 * (slot / hrtf::slotsPerRing), c.ringElevation);
        EXPECT_NEAR (azimuths[slot], c.expectedAzimuth, 0.5f);
    }
    // The compiled rates carry the sphere; its horizontal ring is the ring itself.
    const auto ring = compiledHorizontalRing (48000.0f);
    ASSERT_NE (ring.sphereLeft, nullptr);
    EXPECT_EQ (ring.left, ring.sphereLeft + hrtf::horizontalRing * hrtf::slotsPerRing * ring.taps);
}
