#pragma once

// Room-acoustic measures of an impulse response, as ISO 3382-1 defines them,
// written here apart from the engine so that the engine is checked by them.
#include <algorithm>
#include <cmath>
#include <vector>

namespace measures
{
inline constexpr double pi = 3.14159265358979323846;

// Octave band of centre f: eighth-order Butterworth edges (four high-pass and
// four low-pass biquads), run forward and backward so that no band's delay
// moves the decay. Steep, so that a neighbouring band that rings much longer
// does not set the decay measured here.
inline std::vector<double> octaveBand (const std::vector<double>& x, double centre, double rate)
{
    struct Section
    {
        double b0, b1, b2, a1, a2;
    };
    std::vector<Section> sections;
    for (double q : { 0.5097956, 0.6013449, 0.8999762, 2.5629154 })
        for (bool high : { true, false })
        {
            const double f = high ? centre / std::sqrt (2.0) : centre * std::sqrt (2.0);
            if (! high && f >= 0.45 * rate)
                continue;
            const double w = 2.0 * pi * f / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w), a0 = 1.0 + alpha;
            const double b0 = (high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0) / a0;
            sections.push_back ({ b0, (high ? -(1.0 + c) : 1.0 - c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0 });
        }
    auto y = x;
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const auto& s : sections)
        {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (auto& v : y)
            {
                const double out = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
                x2 = x1, x1 = v, y2 = y1, y1 = out;
                v = out;
            }
        }
        std::reverse (y.begin(), y.end());
    }
    return y;
}

// Schroeder's backward integral in dB, 0 dB at the start.
inline std::vector<double> schroeder (const std::vector<double>& h)
{
    std::vector<double> e (h.size());
    double sum = 0.0;
    for (size_t i = h.size(); i-- > 0;)
        e[i] = (sum += h[i] * h[i]);
    for (auto& v : e)
        v = 10.0 * std::log10 (std::max (v / sum, 1.0e-30));
    return e;
}

// Slope (dB per second) of the least-squares line through e between two levels.
inline double slopeBetween (const std::vector<double>& e, double from, double to, double rate)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i] <= from && e[i] >= to)
        {
            const double t = (double) i / rate;
            n += 1, sx += t, sy += e[i], sxx += t * t, sxy += t * e[i];
        }
    return n < 2 ? 0.0 : (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

inline double t30 (const std::vector<double>& e, double rate) { return -60.0 / slopeBetween (e, -5.0, -35.0, rate); }
inline double edt (const std::vector<double>& e, double rate) { return -60.0 / slopeBetween (e, 0.0, -10.0, rate); }

// Clarity: energy up to `ms` after the direct sound against the rest, dB.
// The band filter spreads the direct sound both ways: what comes before it
// counts as early.
inline double clarity (const std::vector<double>& h, int direct, double ms, double rate)
{
    const auto split = (size_t) (direct + (int) std::lround (ms * 0.001 * rate));
    double early = 0.0, late = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
        (i < split ? early : late) += h[i] * h[i];
    return 10.0 * std::log10 (early / late);
}

// Clarity by Barron's revised theory for a room of this volume and
// reverberation time, heard this far from the source, dB.
inline double barronClarity (double ms, double reverberationTime, double volume, double distance)
{
    const double direct = 100.0 / (distance * distance);
    const double reflected = 31200.0 * reverberationTime / volume * std::exp (-0.04 * distance / reverberationTime);
    const double late = std::exp (-13.82 * ms * 0.001 / reverberationTime);
    return 10.0 * std::log10 ((direct + reflected * (1.0 - late)) / (reflected * late));
}

// Normalised echo density (Abel and Huang) of the 20 ms window centred at t.
inline double echoDensity (const std::vector<double>& h, double seconds, double rate)
{
    const int half = (int) (0.01 * rate), centre = (int) (seconds * rate);
    double sumSquares = 0.0;
    int n = 0;
    for (int i = centre - half; i < centre + half; ++i, ++n)
        sumSquares += h[(size_t) i] * h[(size_t) i];
    const double sd = std::sqrt (sumSquares / n);
    int above = 0;
    for (int i = centre - half; i < centre + half; ++i)
        above += std::abs (h[(size_t) i]) > sd;
    return (double) above / n / std::erfc (1.0 / std::sqrt (2.0));
}

// Autocorrelation, at a lag, of the late envelope (1 ms RMS) with its decay
// taken out, over [from, to) seconds.
inline double envelopeCorrelation (const std::vector<double>& h, double from, double to, double lagSeconds, double rate)
{
    const int hop = (int) (0.001 * rate);
    std::vector<double> env;
    for (int i = (int) (from * rate); i + hop <= (int) (to * rate); i += hop)
    {
        double s = 0.0;
        for (int k = 0; k < hop; ++k)
            s += h[(size_t) (i + k)] * h[(size_t) (i + k)];
        env.push_back (10.0 * std::log10 (s + 1e-30));
    }
    // Remove the straight line of the decay (in dB), then correlate.
    const double n = (double) env.size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < env.size(); ++i)
        sx += (double) i, sy += env[i], sxx += (double) i * i, sxy += (double) i * env[i];
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - slope * sx) / n;
    for (size_t i = 0; i < env.size(); ++i)
        env[i] -= offset + slope * (double) i;
    const auto lag = (size_t) std::lround (lagSeconds * 1000.0);
    double num = 0, d0 = 0, d1 = 0;
    for (size_t i = 0; i + lag < env.size(); ++i)
        num += env[i] * env[i + lag], d0 += env[i] * env[i], d1 += env[i + lag] * env[i + lag];
    return num / std::sqrt (d0 * d1);
}
} // namespace measures
