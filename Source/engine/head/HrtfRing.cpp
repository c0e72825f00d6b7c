#include "HrtfRing.h"
#include "engine/Diagnostics.h"
#include "HrtfSet.h"
#include "HrtfTables.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <complex>

HrtfRing compiledHorizontalRing (float rate)
{
    struct Table
    {
        const float* left;
        const float* right;
        int stride;
    };
    const auto table = [rate]() -> Table
    {
        if (juce::approximatelyEqual (rate, 48000.0f))
            return { lhrtf48, rhrtf48, hrtf::taps48 };
        if (juce::approximatelyEqual (rate, 88200.0f))
            return { lhrtf88, rhrtf88, hrtf::taps88 };
        if (juce::approximatelyEqual (rate, 96000.0f))
            return { lhrtf96, rhrtf96, hrtf::taps96 };
        return { lhrtf44, rhrtf44, hrtf::taps44 };
    }();
    const size_t start = (size_t) (hrtf::horizontalRing * hrtf::slotsPerRing) * (size_t) table.stride;
    return { table.left + start, table.right + start, table.stride, table.left, table.right };
}

int nearestSphereSlot (float azimuth, float elevation) noexcept
{
    const int ring = juce::jlimit (0, hrtf::numRings - 1, (int) std::lround ((elevation + 40.0f) / 10.0f));
    const float* around = azimuths + ring * hrtf::slotsPerRing;
    int best = 0;
    float bestDistance = 1.0e9f;
    for (int k = 0; k < hrtf::slotsPerRing; ++k)
    {
        if (! (around[k] < 1.0e8f))
            continue; // no measurement in this slot
        const float d = std::abs (std::remainder (around[k] - azimuth, 360.0f));
        if (d < bestDistance)
            best = k, bestDistance = d;
    }
    return ring * hrtf::slotsPerRing + best;
}

// Looked for only next to the 5-degree step the azimuth falls on instead of through all 72.
int nearestHorizontalSlot (float azimuth) noexcept
{
    const float* ring = azimuths + hrtf::horizontalRing * hrtf::slotsPerRing;
    const int guess = juce::jlimit (0, hrtf::slotsPerRing - 1, (int) (azimuth * 0.2f + 0.5f));
    int index = juce::jmax (0, guess - 1);
    float best = 1.0e9f;
    for (int k = juce::jmax (0, guess - 1); k <= juce::jmin (hrtf::slotsPerRing - 1, guess + 1); ++k)
    {
        const float d = std::abs (ring[k] - azimuth);
        if (best > d)
            index = k;
        best = std::min (best, d);
    }
    return index;
}

int hrtfTapsAt (double sampleRate)
{
    return (int) std::lround ((double) hrtf::taps44 * sampleRate / 44100.0);
}

void resampleResponse (const float* input, int m, float* output, int n, double gain)
{
    if (m <= 0 || n <= 0)
        return;
    // The spectrum of the m-periodic input, bins 0 … m/2 (the rest mirror them).
    const int half = m / 2;
    std::vector<std::complex<double>> twiddles ((size_t) m), spectrum ((size_t) half + 1);
    for (int t = 0; t < m; ++t)
        twiddles[(size_t) t] = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * t / m);
    if (m == n)
    {
        for (int t = 0; t < n; ++t)
            output[t] = (float) ((double) input[t] * gain);
        return;
    }
    for (int k = 0; k <= half; ++k)
        for (int t = 0, j = 0; t < m; ++t, j = j + k >= m ? j + k - m : j + k) // j = k t mod m
            spectrum[(size_t) k] += (double) input[t] * twiddles[(size_t) j];

    // Bins below both Nyquists keep both signs. Widening, the old Nyquist bin
    // stands for both signs of its frequency, half each; narrowing, the new
    // Nyquist bin keeps its cosine half.
    const int both = std::min (half, (n + 1) / 2);
    std::vector<double> cosines ((size_t) n), sines ((size_t) n);
    for (int j = 0; j < n; ++j)
    {
        cosines[(size_t) j] = std::cos (2.0 * juce::MathConstants<double>::pi * j / n);
        sines[(size_t) j] = std::sin (2.0 * juce::MathConstants<double>::pi * j / n);
    }
    const double scale = gain / m;
    for (int t = 0; t < n; ++t)
    {
        double sum = spectrum[0].real();
        for (int k = 1, j = t; k < both; ++k, j = j + t >= n ? j + t - n : j + t) // j = k t mod n
            sum += 2.0 * (spectrum[(size_t) k].real() * cosines[(size_t) j] - spectrum[(size_t) k].imag() * sines[(size_t) j]);
        if (n > m)
            sum += spectrum[(size_t) half].real() * cosines[(size_t) (((long long) half * t) % n)];
        else if (n % 2 == 0 && n / 2 <= half)
            sum += spectrum[(size_t) (n / 2)].real() * cosines[(size_t) (((long long) (n / 2) * t) % n)];
        output[t] = (float) (sum * scale);
    }
}

//==============================================================================
void HrtfInUse::resampleRing (const float* left, const float* right, int stride, int used, double gain)
{
    const size_t perEar = (size_t) hrtf::slotsPerRing * (size_t) size;
    exactRingTaps.assign (2 * perEar, 0.0f);
    for (int k = 0; k < hrtf::slotsPerRing; ++k)
    {
        const size_t from = (size_t) k * (size_t) stride, to = (size_t) k * (size_t) size;
        resampleResponse (left + from, used, exactRingTaps.data() + to, size, gain);
        resampleResponse (right + from, used, exactRingTaps.data() + perEar + to, size, gain);
    }
    exactRing = { exactRingTaps.data(), exactRingTaps.data() + perEar, size };
}

void HrtfInUse::resampleSphere (const float* left, const float* right, int stride, int used, double gain)
{
    const size_t perEar = (size_t) hrtf::numSlots * (size_t) size;
    exactSphereTaps.assign (2 * perEar, 0.0f);
    for (int k = 0; k < hrtf::numSlots; ++k)
    {
        if (! (azimuths[k] < 1.0e8f))
            continue; // never looked up
        const size_t from = (size_t) k * (size_t) stride, to = (size_t) k * (size_t) size;
        resampleResponse (left + from, used, exactSphereTaps.data() + to, size, gain);
        resampleResponse (right + from, used, exactSphereTaps.data() + perEar + to, size, gain);
    }
    exactRing.sphereLeft = exactSphereTaps.data();
    exactRing.sphereRight = exactSphereTaps.data() + perEar;
}

void HrtfInUse::choose (double rate, const HrtfSet* custom)
{
    exactRing = {};
    sampleRate = 0.0f;

    // A listener's own set, resampled to the rate. Its responses are cut where
    // they would outgrow the calculators' kernels (only far above 96 kHz).
    if (custom != nullptr)
    {
        const auto& set = *custom;
        const double ratio = rate / set.sampleRate;
        const int used = juce::jmin (set.taps, (int) std::floor (maxHrtfTaps / ratio));
        sampleRate = (float) rate;
        size = juce::jlimit (1, maxHrtfTaps, (int) std::lround (used * ratio));
        resampleRing (set.left.data(), set.right.data(), set.taps, used, 1.0 / ratio);
        if (set.hasSphere())
            resampleSphere (set.sphereLeft.data(), set.sphereRight.data(), set.taps, used, 1.0 / ratio);
        else
            exactSphereTaps.clear();
        printLine ("HRTF : ", set.name.toStdString(), ", ", size, " taps at ", rate, " Hz");
        return;
    }

    // The four compiled tables serve their own rates; any other rate gets the
    // 44.1 kHz horizontal ring resampled to it, so that binaural sounds the same
    // at every rate (the nearest table played at another rate is out of tune).
    for (float tabled : { 44100.0f, 48000.0f, 88200.0f, 96000.0f })
        if (std::abs ((double) tabled - rate) < 1e-6)
            sampleRate = tabled;

    if (sampleRate > 0.0f)
    {
        size = hrtfTapsAt (sampleRate);
        printLine ("Sample rate : ", sampleRate, " Hz");
        printLine ("HRTF size : ", size);
    }
    else
    {
        sampleRate = (float) rate;
        // Beyond the range hosts use, the 384 kHz ring serves.
        const double ringRate = juce::jlimit (8000.0, 384000.0, rate);
        size = juce::jlimit (1, maxHrtfTaps, hrtfTapsAt (ringRate));
        const size_t ringStart = (size_t) (hrtf::horizontalRing * hrtf::slotsPerRing) * (size_t) hrtf::taps44;
        resampleRing (lhrtf44 + ringStart, rhrtf44 + ringStart, hrtf::taps44, hrtf::taps44, 44100.0 / ringRate);
        resampleSphere (lhrtf44, rhrtf44, hrtf::taps44, hrtf::taps44, 44100.0 / ringRate);
        printLine ("Warning : sample rate of ", rate,
                   " Hz not in possible sample rates, using HRTF resampled to it from 44100 Hz.");
    }
}
