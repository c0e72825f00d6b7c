/*
 * Splits and recombines signals in the materials' seven octave bands. BandSplit builds, once per
 * rate, windowed-sinc low-passes at each band edge above the lowest, all centred in one common
 * length so they share one delay. at() caches these splits behind a lock. combineBands crosses
 * band-limited signals over through those filters in one frequency-domain sum. energyInWindow
 * measures each band's energy over a stretch by masking FFT bins.
 */
#include "OctaveBands.h"

#include "convolution/AlignedFloats.h"
#include "convolution/Fft.h"
#include "convolution/PartitionShapes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace octave
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Taps of the low-pass at a cutoff: four of its periods each side.
int tapsFor (double rate, double cutoff) { return 2 * (int) std::ceil (4.0 * rate / cutoff) + 1; }
} // namespace

// The lower edge of band k. edge(0) is 125/√2 ≈ 88 Hz; for k > 0 it is the previous centre times
// √2, e.g. edge(1) ≈ 177 Hz.
double edge (int k) { return k == 0 ? materials::bandCentres[0] / std::sqrt (2.0) : materials::bandCentres[(size_t) k - 1] * std::sqrt (2.0); }

BandSplit::BandSplit (double rate)
{
    // The lowest cutoff needs the most taps, so it fixes the length. At 48 kHz,
    // ceil(4·48000/176.8) = 1087, giving length 2175 and centre 1087.
    length = tapsFor (rate, edge (1));
    centre = length / 2;
    for (int k = 1; k < bands; ++k)
    {
        auto& h = lowPass[(size_t) k - 1];
        h.assign ((size_t) length, 0.0f);
        // Shorter, higher filters sit centred in the common length, so each delays by exactly
        // centre samples.
        const int n = std::min (length, tapsFor (rate, edge (k)));
        const double wc = 2.0 * pi * edge (k) / rate;
        double sum = 0.0;
        std::vector<double> taps ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const double t = i - (n - 1) / 2.0;
            // t is an integer here, so this branch is t = 0, where the sinc takes its limit wc/pi.
            const double sinc = std::abs (t) < 0.25 ? wc / pi : std::sin (wc * t) / (pi * t);
            const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / (n - 1)) + 0.08 * std::cos (4.0 * pi * i / (n - 1));
            taps[(size_t) i] = sinc * w;
            sum += taps[(size_t) i];
        }
        // Dividing by the sum gives each filter a gain of exactly 1 at DC.
        for (int i = 0; i < n; ++i)
            h[(size_t) (centre - (n - 1) / 2 + i)] = (float) (taps[(size_t) i] / sum);
    }
}

int BandSplit::centreFor (double rate) { return tapsFor (rate, edge (1)) / 2; }

const BandSplit& BandSplit::at (double rate)
{
    static std::mutex lock;
    static std::map<double, std::unique_ptr<const BandSplit>> splits;
    const std::lock_guard<std::mutex> guard (lock);
    // A map node never moves, so returned references stay valid while later rates are added.
    auto& split = splits[rate];
    if (split == nullptr)
        split = std::make_unique<const BandSplit> (rate);
    return *split;
}

void combineBands (const std::array<std::vector<float>, bands>& band, const BandSplit& split, float* out, int outLength)
{
    const int n = (int) band[0].size();
    // FFTW's aligned plans; no smaller than the convolver's 8192, whose plan is
    // made when the engine is prepared.
    const int fftSize = std::max (8192, convolution::nextPowerOfTwo (n + split.length));
    const auto& fft = convolution::fftOfSize (fftSize);
    const int stride = convolution::spectrumStride (fftSize / 2), bins = fftSize / 2 + 1;
    convolution::AlignedFloats time, x, h, acc;
    time.allocate ((size_t) fftSize);
    x.allocate ((size_t) (2 * stride));
    h.allocate ((size_t) (2 * stride));
    acc.allocate ((size_t) (2 * stride));
    for (int k = 1; k < bands; ++k)
    {
        time.clear();
        for (int i = 0; i < n; ++i)
            time.data[i] = band[(size_t) k - 1][(size_t) i] - band[(size_t) k][(size_t) i];
        fft.toSpectrum (time.data, x.data, x.data + stride);
        time.clear();
        std::copy (split.lowPass[(size_t) k - 1].begin(), split.lowPass[(size_t) k - 1].end(), time.data);
        fft.toSpectrum (time.data, h.data, h.data + stride);
        const float *xr = x.data, *xi = x.data + stride, *hr = h.data, *hi = h.data + stride;
        float *ar = acc.data, *ai = acc.data + stride;
        for (int i = 0; i < bins; ++i)
        {
            ar[i] += xr[i] * hr[i] - xi[i] * hi[i];
            ai[i] += xr[i] * hi[i] + xi[i] * hr[i];
        }
    }
    // FFTW's inverse is unscaled.
    fft.toTime (acc.data, acc.data + stride, time.data);
    const float scale = 1.0f / (float) fftSize;
    for (int i = 0; i < outLength; ++i)
    {
        const int at = i + split.centre;
        // Reading from centre on removes the shared filter delay; the last band is added
        // undelayed, as zero past n.
        out[i] += (at < fftSize ? scale * time.data[at] : 0.0f) + (i < n ? band[bands - 1][(size_t) i] : 0.0f);
    }
}

std::array<double, bands> energyInWindow (const float* x, int length, int from, int to, double rate, int count)
{
    std::array<double, bands> energy {};
    from = std::max (0, from);
    to = std::min (to, length);
    // An empty window or a rate that is not positive (NaN included) gives all-zero energies.
    if (from >= to || ! (rate > 0.0))
        return energy;
    // Twice the signal's length: what a band rings wraps into zeros, not into the window.
    const int fftSize = std::max (8192, convolution::nextPowerOfTwo (2 * length));
    const auto& fft = convolution::fftOfSize (fftSize);
    const int stride = convolution::spectrumStride (fftSize / 2), bins = fftSize / 2 + 1;
    convolution::AlignedFloats time, spectrum, band;
    time.allocate ((size_t) fftSize);
    spectrum.allocate ((size_t) (2 * stride));
    band.allocate ((size_t) (2 * stride));
    std::copy (x, x + length, time.data);
    fft.toSpectrum (time.data, spectrum.data, spectrum.data + stride);
    // Rounding up puts a bin lying exactly on an edge into the upper band.
    const auto binOf = [&] (double f) { return std::clamp ((int) std::ceil (f * fftSize / rate), 0, bins); };
    const double scale = 1.0 / fftSize; // FFTW's inverse is unscaled
    for (int b = 0; b < std::min (count, bands); ++b)
    {
        // The last band runs to Nyquist; bins below edge(0) belong to no band.
        const int lo = binOf (edge (b)), hi = b + 1 < bands ? binOf (edge (b + 1)) : bins;
        band.clear();
        std::copy (spectrum.data + lo, spectrum.data + hi, band.data + lo);
        std::copy (spectrum.data + stride + lo, spectrum.data + stride + hi, band.data + stride + lo);
        fft.toTime (band.data, band.data + stride, time.data);
        double e = 0.0;
        for (int i = from; i < to; ++i)
            e += (scale * time.data[i]) * (scale * time.data[i]);
        energy[(size_t) b] = e;
    }
    return energy;
}
} // namespace octave
