/*
 * Splits and rejoins octave bands with linear-phase FIR low-passes at the inner band edges, all of
 * one length and centred on one tap. BandSplit designs the filters once per rate. combineBands
 * filters each neighbour difference through the low-pass at their shared edge, adds the top band
 * unfiltered and removes the common delay, so identical bands come back unchanged. centreFor gives
 * that delay without designing filters.
 */
#include "OctaveBands.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace octave
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Taps of the low-pass at a cutoff: four of its periods each side.
int tapsFor (double rate, double cutoff) { return 2 * (int) std::ceil (4.0 * rate / cutoff) + 1; }
} // namespace

// k 0 is the bottom band's lower edge; k ≥ 1 is the edge between bands k-1 and k.
double edge (int k) { return k == 0 ? materials::bandCentres[0] / std::sqrt (2.0) : materials::bandCentres[(size_t) k - 1] * std::sqrt (2.0); }

BandSplit::BandSplit (double rate)
{
    // The lowest cutoff needs the most taps and sets the shared length: a 200 Hz cutoff at 48 kHz
    // takes 2·ceil(960)+1 = 1921.
    length = tapsFor (rate, edge (1));
    centre = length / 2;
    for (int k = 1; k < bands; ++k)
    {
        auto& h = lowPass[(size_t) k - 1];
        h.assign ((size_t) length, 0.0f);
        const int n = std::min (length, tapsFor (rate, edge (k)));
        const double wc = 2.0 * pi * edge (k) / rate;
        double sum = 0.0;
        std::vector<double> taps ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const double t = i - (n - 1) / 2.0;
            // n is odd, so t is whole and only t = 0 takes the limit wc/pi; the Blackman-windowed
            // taps are then scaled to sum to 1, for unit gain at DC.
            const double sinc = std::abs (t) < 0.25 ? wc / pi : std::sin (wc * t) / (pi * t);
            const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / (n - 1)) + 0.08 * std::cos (4.0 * pi * i / (n - 1));
            taps[(size_t) i] = sinc * w;
            sum += taps[(size_t) i];
        }
        for (int i = 0; i < n; ++i)
            h[(size_t) (centre - (n - 1) / 2 + i)] = (float) (taps[(size_t) i] / sum);
    }
}

int BandSplit::centreFor (double rate) { return tapsFor (rate, edge (1)) / 2; }

void combineBands (const std::array<std::vector<float>, bands>& band, const BandSplit& split, float* out, int outLength)
{
    const int n = (int) band[0].size();
    int order = 1;
    // The transform must hold n + length samples so the convolution does not wrap; buffers are
    // doubled for JUCE's real-only transforms.
    while ((1 << order) < n + split.length)
        ++order;
    const int fftSize = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> acc ((size_t) fftSize * 2, 0.0f), x ((size_t) fftSize * 2), h ((size_t) fftSize * 2);
    for (int k = 1; k < bands; ++k)
    {
        std::fill (x.begin(), x.end(), 0.0f);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = band[(size_t) k - 1][(size_t) i] - band[(size_t) k][(size_t) i];
        std::fill (h.begin(), h.end(), 0.0f);
        std::copy (split.lowPass[(size_t) k - 1].begin(), split.lowPass[(size_t) k - 1].end(), h.begin());
        fft.performRealOnlyForwardTransform (x.data(), true);
        fft.performRealOnlyForwardTransform (h.data(), true);
        for (int i = 0; i <= fftSize / 2; ++i)
        {
            const std::complex<float> a (x[(size_t) (2 * i)], x[(size_t) (2 * i + 1)]), c (h[(size_t) (2 * i)], h[(size_t) (2 * i + 1)]);
            const auto p = a * c;
            acc[(size_t) (2 * i)] += p.real();
            acc[(size_t) (2 * i + 1)] += p.imag();
        }
    }
    fft.performRealOnlyInverseTransform (acc.data());
    for (int i = 0; i < outLength; ++i)
    {
        // Reading from centre on removes the filters' shared delay; the top band went through no
        // filter, so it is added undelayed.
        const int at = i + split.centre;
        out[i] += (at < fftSize ? acc[(size_t) at] : 0.0f) + (i < n ? band[bands - 1][(size_t) i] : 0.0f);
    }
}

} // namespace octave
