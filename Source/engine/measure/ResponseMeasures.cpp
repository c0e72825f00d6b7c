/*
 * Turns an impulse response into per-octave decay and clarity figures and one
 * direct-to-reverberant ratio. measure finds the onset, then for each band filters up to two
 * channels through octaveBand and sums their squared outputs into one energy series. From that
 * series it builds a Schroeder curve starting at the onset, fits T30 and EDT on the curve with
 * decaySeconds, and splits the same energy for C50 and C80. The direct-to-reverberant figure uses
 * the raw broadband samples, not the bands.
 */
#include "ResponseMeasures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace responseMeasures
{
namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One Butterworth section (RBJ's biquad) run in place over x.
void biquad (std::vector<double>& x, double frequency, double q, bool highPass, double rate)
{
    // The coefficients are divided by a0 once, so the loop needs no division; w is the edge
    // frequency in radians per sample.
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    const double cosW = std::cos (w), alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
    const double side = highPass ? (1.0 + cosW) / 2.0 : (1.0 - cosW) / 2.0;
    const double b0 = side / a0, b1 = (highPass ? -2.0 * side : 2.0 * side) / a0, b2 = b0;
    const double a1 = -2.0 * cosW / a0, a2 = (1.0 - alpha) / a0;
    double z1 = 0.0, z2 = 0.0; // transposed direct form II
    for (auto& v : x)
    {
        const double y = b0 * v + z1;
        z1 = b1 * v - a1 * y + z2;
        z2 = b2 * v - a2 * y;
        v = y;
    }
}

// The octave band around `centre`: eighth-order Butterworth edges, run forward
// and then backward so that the band adds no delay to the decay.
std::vector<double> octaveBand (const float* x, int length, double centre, double rate)
{
    std::vector<double> y (x, x + length);
    // Four second-order sections per edge make up the eighth order, each section with its own Q.
    static constexpr double qs[] = { 0.50979558, 0.60134489, 0.89997622, 2.56291545 };
    for (int pass = 0; pass < 2; ++pass)
    {
        for (double q : qs)
        {
            biquad (y, centre / std::sqrt (2.0), q, true, rate);
            // The low-pass edge is dropped above 0.45 of the rate, which leaves a high-pass only.
            // The 8 kHz band's upper edge, about 11.3 kHz, is dropped below about 25.1 kHz, and
            // measure skips that band entirely only at 22.6 kHz or less.
            if (centre * std::sqrt (2.0) < 0.45 * rate)
                biquad (y, centre * std::sqrt (2.0), q, false, rate);
        }
        // Reversing after each pass makes the second pass run backward, and the second reversal
        // restores the order, so the phase shifts cancel while the magnitude response is applied
        // twice.
        std::reverse (y.begin(), y.end());
    }
    return y;
}

// Least-squares decay rate (dB per second) of Schroeder's curve between two
// levels below its start; NaN where the curve does not reach the lower one.
double decaySeconds (const std::vector<double>& curveDb, double upper, double lower, double rate)
{
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    bool reached = false;
    for (size_t i = 0; i < curveDb.size(); ++i)
    {
        const double db = curveDb[i];
        // The scan ends at the first value below the lower level, so only the curve's stretch
        // between the two levels is fitted.
        if (db < lower)
        {
            reached = true;
            break;
        }
        if (db <= upper)
        {
            const double t = (double) i / rate;
            n += 1.0, st += t, sy += db, stt += t * t, sty += t * db;
        }
    }
    // A curve that never gets below the lower level, or fewer than three fitted points, gives NaN.
    if (! reached || n < 3.0)
        return nan;
    const double slope = (n * sty - st * sy) / (n * stt - st * st);
    // The fitted slope in dB per second becomes the time to fall 60 dB: a slope of -120 dB/s gives
    // 0.5 s, and a flat or rising fit gives NaN.
    return slope < 0.0 ? -60.0 / slope : nan;
}
} // namespace

int onset (const juce::AudioBuffer<float>& response)
{
    const int length = response.getNumSamples(), channels = std::min (2, response.getNumChannels());
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peak = std::max (peak, response.getMagnitude (ch, 0, length));
    // One tenth of the peak amplitude is 20 dB below it; a peak of 0.8 sets the threshold at 0.08.
    const float threshold = 0.1f * peak;
    int first = length;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = response.getReadPointer (ch);
        for (int i = 0; i < first; ++i)
            if (std::abs (x[i]) >= threshold)
            {
                first = i;
                break;
            }
    }
    // With any samples at all, sample 0 meets a zero threshold, so first stays at length only for
    // an empty buffer.
    return first == length ? 0 : first;
}

Figures measure (const juce::AudioBuffer<float>& response, double rate, int curvePoints)
{
    Figures figures;
    const int length = response.getNumSamples(), channels = std::min (2, response.getNumChannels());
    // An empty or single-sample buffer, no channels, or a rate that is not positive (NaN included)
    // gives all-NaN figures and empty curves.
    if (length < 2 || channels < 1 || ! (rate > 0.0))
    {
        for (auto& b : figures.band)
            b = { nan, nan, nan, nan };
        figures.directToReverberant = nan;
        return figures;
    }
    const int start = onset (response);

    for (size_t k = 0; k < (size_t) bands; ++k)
    {
        auto& out = figures.band[k];
        // A band whose upper edge reaches Nyquist is not measured: at 22.05 kHz the 8 kHz band's
        // edge, about 11.3 kHz, exceeds 11.025 kHz, so that band is NaN.
        if (centres[k] * std::sqrt (2.0) >= 0.5 * rate)
        {
            out = { nan, nan, nan, nan };
            continue;
        }
        std::vector<double> energy ((size_t) length, 0.0);
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto y = octaveBand (response.getReadPointer (ch), length, centres[k], rate);
            for (size_t i = 0; i < energy.size(); ++i)
                energy[i] += y[i] * y[i];
        }
        // Schroeder's backward integral, from the onset on.
        std::vector<double> curve ((size_t) (length - start));
        double remaining = 0.0;
        // Summing from the end makes curve[0] the energy from the onset on, so after normalising
        // the curve starts at 0 dB and never rises.
        for (int i = length - 1; i >= start; --i)
            curve[(size_t) (i - start)] = (remaining += energy[(size_t) i]);
        const double total = remaining;
        for (auto& c : curve)
            c = total > 0.0 ? 10.0 * std::log10 (std::max (c / total, 1.0e-30)) : -300.0;
        if (curvePoints > 1 && ! curve.empty())
        {
            auto& points = figures.decayDb[k];
            points.resize ((size_t) curvePoints);
            for (int p = 0; p < curvePoints; ++p)
                points[(size_t) p] = (float) curve[(size_t) p * (curve.size() - 1) / (size_t) (curvePoints - 1)];
            figures.decaySeconds = (double) curve.size() / rate;
        }
        out.t30 = decaySeconds (curve, -5.0, -35.0, rate);
        out.edt = decaySeconds (curve, 0.0, -10.0, rate);

        // Clarity: what the band spreads before the onset counts as early.
        const auto clarity = [&] (double ms)
        {
            // The split is counted from the onset and capped at the length; at 48 kHz, 50 ms puts
            // it 2400 samples past the onset.
            const auto split = (size_t) std::min (length, start + (int) std::lround (ms * 0.001 * rate));
            double early = 0.0, late = 0.0;
            for (size_t i = 0; i < energy.size(); ++i)
                (i < split ? early : late) += energy[i];
            return late > 0.0 && early > 0.0 ? 10.0 * std::log10 (early / late) : nan;
        };
        out.c50 = clarity (50.0);
        out.c80 = clarity (80.0);
    }

    int peakAt = 0;
    // Starting below zero makes sample 0 the peak even for silence; a tie keeps the sample found
    // first, channel 0 before channel 1.
    float peak = -1.0f;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            if (std::abs (response.getSample (ch, i)) > peak)
                peak = std::abs (response.getSample (ch, i)), peakAt = i;
    // At 48 kHz half is 120 samples, so the direct window spans 241 samples centred on the peak.
    const int half = (int) std::lround (0.0025 * rate);
    double direct = 0.0, reverberant = 0.0;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double e = (double) response.getSample (ch, i) * response.getSample (ch, i);
            (std::abs (i - peakAt) <= half ? direct : reverberant) += e;
        }
    figures.directToReverberant = direct > 0.0 && reverberant > 0.0 ? 10.0 * std::log10 (direct / reverberant) : nan;
    return figures;
}
} // namespace responseMeasures
