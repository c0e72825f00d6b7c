/*
 * Renders the impulse response of a rectangular room with six absorbing surfaces, for a binaural
 * head or a stereo microphone pair. arrivals enumerates image sources with per-band gains; render
 * places the direct sound or the early images in per-band buffers, as HRTF kernels or as single
 * taps weighted by microphoneGains3d, and joins the bands through BandSplit and combineBands. For
 * reflections it then adds a diffuse noise tail per band, its level fitted to the image energy in
 * a window before transitionTime and decaying at the reverberation times. reflectionsLength and
 * directLength are the sizes IrWorkPlan::make uses for a 3-D request.
 */
#include "Room3d.h"
#include "AirAbsorption.h"
#include "Microphones.h"
#include "hrtf/HrtfTables.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace room3d
{
namespace
{
constexpr int bands = materials::bands;
constexpr double pi = 3.14159265358979323846;
// Energy decays by 60 dB per reverberation time: e^(-13.8155 t / T).
constexpr double sixtyDb = 13.815510557964274;

std::array<double, 3> size (const IrBoxCalculatorParams& r) { return { r.roomX, r.roomY, r.roomZ }; }
std::array<double, 3> sourceAt (const IrBoxCalculatorParams& r) { return { r.sourceX, r.sourceY, r.sourceZ }; }
std::array<double, 3> listenerAt (const IrBoxCalculatorParams& r) { return { r.listenerX, r.listenerY, r.listenerZ }; }

// The air's energy attenuation per metre, per band.
const Bands& airPerMetre()
{
    // Built once on first use; dividing decibels by 10 log10 e ≈ 4.343 gives a natural-log energy
    // rate, so exp(-m d) is the energy left after d metres.
    static const Bands m = []
    {
        Bands b {};
        for (int k = 0; k < bands; ++k)
            b[(size_t) k] = airAttenuationDb (materials::bandCentres[(size_t) k]) / (10.0 * std::log10 (std::exp (1.0)));
        return b;
    }();
    return m;
}

// Octave band edges: the geometric means of neighbouring centres.
double edge (int k) { return materials::bandCentres[(size_t) k - 1] * std::sqrt (2.0); }

//==============================================================================
// Linear-phase low-passes at the six inner band edges, all centred on the same
// tap: the bands they make (differences of neighbours) add up to an impulse.
struct BandSplit
{
    int length = 0, centre = 0;
    std::array<std::vector<float>, bands - 1> lowPass;
    Bands whiteEnergy {}; // each band's share of a unit impulse's energy

    explicit BandSplit (double rate)
    {
        const auto tapsFor = [rate] (double cutoff) { return 2 * (int) std::ceil (4.0 * rate / cutoff) + 1; };
        length = tapsFor (edge (1));
        centre = length / 2;
        for (int k = 1; k < bands; ++k)
        {
            auto& h = lowPass[(size_t) k - 1];
            h.assign ((size_t) length, 0.0f);
            const int n = std::min (length, tapsFor (edge (k)));
            const double wc = 2.0 * pi * edge (k) / rate;
            double sum = 0.0;
            std::vector<double> taps ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const double t = i - (n - 1) / 2.0;
                const double sinc = std::abs (t) < 0.25 ? wc / pi : std::sin (wc * t) / (pi * t);
                const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / (n - 1)) + 0.08 * std::cos (4.0 * pi * i / (n - 1));
                taps[(size_t) i] = sinc * w;
                sum += taps[(size_t) i];
            }
            for (int i = 0; i < n; ++i)
                h[(size_t) (centre - (n - 1) / 2 + i)] = (float) (taps[(size_t) i] / sum);
        }
        // A band's filter is the difference of the low-passes at its two edges, with a unit
        // impulse at centre above the top band and zero below the bottom one; its squared taps are
        // the energy a unit tap in that band keeps after combineBands.
        for (int b = 0; b < bands; ++b)
        {
            double e = 0.0;
            for (int i = 0; i < length; ++i)
            {
                const double upper = b < bands - 1 ? lowPass[(size_t) b][(size_t) i] : (i == centre ? 1.0 : 0.0);
                const double lower = b > 0 ? lowPass[(size_t) b - 1][(size_t) i] : 0.0;
                e += (upper - lower) * (upper - lower);
            }
            whiteEnergy[(size_t) b] = e;
        }
    }
};

// y = sum over bands of band[b] through its band filter, delay removed.
void combineBands (const std::array<std::vector<float>, bands>& band, const BandSplit& split, float* out, int outLength)
{
    // Same arithmetic as octave::combineBands: neighbour differences through the low-pass at their
    // edge, the top band unfiltered, and the shared delay removed by reading from centre.
    const int n = (int) band[0].size();
    int order = 1;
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
        const int at = i + split.centre;
        out[i] += (at < fftSize ? acc[(size_t) at] : 0.0f) + (i < n ? band[bands - 1][(size_t) i] : 0.0f);
    }
}

//==============================================================================
// A biquad in direct form I, in double.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad make (bool highPass, double f, double q, double rate)
    {
        // The cookbook high- and low-pass; f is held below 0.45 of the rate so w stays below pi.
        const double w = 2.0 * pi * std::min (f, 0.45 * rate) / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        const double a0 = 1.0 + alpha;
        Biquad s;
        s.b0 = (highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0) / a0;
        s.b1 = (highPass ? -(1.0 + c) : 1.0 - c) / a0;
        s.b2 = s.b0;
        s.a1 = -2.0 * c / a0;
        s.a2 = (1.0 - alpha) / a0;
        return s;
    }
    double operator() (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// Noise in one octave band, of unit variance, from a seeded generator. Fourth
// order Butterworth edges: neighbouring bands' powers add to about one.
std::vector<float> bandNoise (int band, int length, double rate, juce::Random& random)
{
    std::vector<Biquad> chain;
    // These two Qs make the sections of a fourth-order Butterworth; the bottom band gets no
    // high-pass, and a band whose upper edge reaches 0.45 of the rate gets no low-pass.
    for (double q : { 0.5411961, 1.3065630 })
    {
        if (band > 0)
            chain.push_back (Biquad::make (true, edge (band), q, rate));
        if (band < bands - 1 && edge (band + 1) < 0.45 * rate)
            chain.push_back (Biquad::make (false, edge (band + 1), q, rate));
    }
    std::vector<float> out ((size_t) length);
    double power = 0.0;
    for (auto& s : out)
    {
        // Uniform noise in [-1, 1) through the chain; its summed power scales the band to unit
        // variance afterwards.
        double v = 2.0 * random.nextDouble() - 1.0;
        for (auto& f : chain)
            v = f (v);
        s = (float) v;
        power += v * v;
    }
    // Zero power, as for length 0, gives zeros rather than a division by zero.
    const float scale = power > 0.0 ? (float) std::sqrt ((double) length / power) : 0.0f;
    for (auto& s : out)
        s *= scale;
    return out;
}

//==============================================================================
// What each receiver picks up of a diffuse field, per band: the coherence of
// its two outputs.
Bands microphoneCoherence (Receiver receiver, double width)
{
    double rho = 1.0;
    switch (receiver)
    {
        case Receiver::xy:
            // XY gives 1 at width 0 and 0.75 at width 1; cardioid mid/side falls to 0 at width 1
            // and omni mid/side to 0.5; binaural keeps 1 here, as render takes the head's
            // coherence instead.
            rho = 0.75 * (1.0 + std::cos (width * pi / 2.0) / 3.0);
            break;
        case Receiver::msCardioid:
            rho = (1.0 - width * width) / (1.0 + width * width);
            break;
        case Receiver::msOmni:
            rho = (1.0 - width * width / 3.0) / (1.0 + width * width / 3.0);
            break;
        case Receiver::binaural:
            break;
    }
    Bands b;
    b.fill (rho);
    return b;
}

// The head's responses by band: each direction's energy per ear and band, and
// the coherence of the two ears in a diffuse field.
struct HeadBands
{
    std::vector<std::array<Bands, 2>> energy; // per ring direction
    Bands coherence {};

    HeadBands (const HrtfRing& ring, int taps, double rate)
    {
        // Transforms at least twice the kernel length; with taps 0, as for every non-binaural
        // render, nothing is read, the energies stay zero and each coherence falls back to 1.
        int order = 1;
        while ((1 << order) < 2 * std::max (1, taps))
            ++order;
        const int n = 1 << order;
        juce::dsp::FFT fft (order);
        energy.resize ((size_t) hrtf::slotsPerRing);
        Bands cross {}, powerL {}, powerR {};
        std::vector<float> l ((size_t) (2 * n)), r ((size_t) (2 * n));
        for (int slot = 0; slot < hrtf::slotsPerRing; ++slot)
        {
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            for (int i = 0; i < taps; ++i)
            {
                l[(size_t) i] = ring.left[(size_t) slot * (size_t) ring.taps + (size_t) i];
                r[(size_t) i] = ring.right[(size_t) slot * (size_t) ring.taps + (size_t) i];
            }
            fft.performRealOnlyForwardTransform (l.data(), true);
            fft.performRealOnlyForwardTransform (r.data(), true);
            auto& e = energy[(size_t) slot];
            e[0].fill (0.0);
            e[1].fill (0.0);
            for (int k = 0; k <= n / 2; ++k)
            {
                const double f = k * rate / n;
                int b = 0;
                // A bin belongs to band b when its frequency lies in [edge(b), edge(b+1)); the
                // bottom band reaches down to DC and the top one up to Nyquist.
                while (b < bands - 1 && f >= edge (b + 1))
                    ++b;
                const std::complex<double> hl (l[(size_t) (2 * k)], l[(size_t) (2 * k + 1)]), hr (r[(size_t) (2 * k)], r[(size_t) (2 * k + 1)]);
                // JUCE's forward transform is unscaled, so |X|²/n over all bins equals the taps'
                // energy; bins other than DC and Nyquist stand for two and count twice.
                const double weight = (k == 0 || k == n / 2 ? 1.0 : 2.0) / n; // Parseval, one-sided
                e[0][(size_t) b] += weight * std::norm (hl);
                e[1][(size_t) b] += weight * std::norm (hr);
                // Cross and auto powers are summed over every ring slot, giving the coherence of a
                // field arriving equally from all horizontal directions.
                cross[(size_t) b] += weight * (hl * std::conj (hr)).real();
                powerL[(size_t) b] += weight * std::norm (hl);
                powerR[(size_t) b] += weight * std::norm (hr);
            }
        }
        for (int b = 0; b < bands; ++b)
        {
            const double p = std::sqrt (powerL[(size_t) b] * powerR[(size_t) b]);
            // Clamped against rounding; a band with no power counts as fully coherent.
            coherence[(size_t) b] = p > 0.0 ? std::clamp (cross[(size_t) b] / p, -1.0, 1.0) : 1.0;
        }
    }
};
} // namespace

//==============================================================================
std::array<materials::Absorption, 6> surfaceAbsorption (const IrBoxCalculatorParams& request)
{
    const auto& table = materials::table();
    // An out-of-range index falls back to the named material; walls count from 1, so walls ≤ 0
    // derives one material from damping and hfDamping, while floor and ceiling count from 0.
    const auto pick = [&table] (int index, int fallback)
    { return table[(size_t) (index >= 0 && index < (int) table.size() ? index : fallback)].absorption; };
    const auto walls = request.walls <= 0 ? materials::fromDamping (request.damping, request.hfDamping)
                                          : pick (request.walls - 1, materials::plaster);
    // Order x = 0, x = L, y = 0, y = L, z = 0, z = L: the areas in reverberationTimes and the
    // reflection counts in arrivals index the same way, the floor at z = 0.
    return { walls, walls, walls, walls, pick (request.floor, materials::woodenFloor), pick (request.ceiling, materials::plaster) };
}

Bands reverberationTimes (const IrBoxCalculatorParams& request)
{
    const auto [x, y, z] = size (request);
    const double volume = x * y * z;
    const std::array<double, 6> areas { y * z, y * z, x * z, x * z, x * y, x * y };
    const double surface = 2.0 * (x * y + x * z + y * z);
    const auto absorption = surfaceAbsorption (request);
    Bands t {};
    for (int b = 0; b < bands; ++b)
    {
        double weighted = 0.0;
        for (size_t s = 0; s < 6; ++s)
            weighted += areas[s] * absorption[s][(size_t) b];
        // Clamped so the logarithm stays finite and a surface without absorption still gives a
        // finite time.
        const double mean = std::clamp (weighted / surface, 1.0e-6, 0.999999);
        // Eyring absorption plus air (4 m V); with T = 0.161 V / A, a 10 m cube at mean absorption
        // 0.1 and no air gives A = 600 · 0.105 ≈ 63.2 and T ≈ 2.55 s.
        const double sabins = -surface * std::log (1.0 - mean) + 4.0 * airPerMetre()[(size_t) b] * volume;
        t[(size_t) b] = 0.161 * volume / sabins;
    }
    return t;
}

double transitionTime (const IrBoxCalculatorParams& request)
{
    // About 1500 images have arrived by then (their count grows as 4 pi (ct)^3 / 3V),
    // enough to say the field's level for the tail; within 20-100 ms.
    const auto [x, y, z] = size (request);
    const double c3 = speedOfSound * speedOfSound * speedOfSound;
    return std::clamp (std::cbrt (3.0 * x * y * z * 1500.0 / (4.0 * pi * c3)), 0.02, 0.1);
}

std::vector<Arrival> arrivals (const IrBoxCalculatorParams& request, double until, bool includeDirect)
{
    const auto dims = size (request);
    const auto source = sourceAt (request);
    const auto listener = listenerAt (request);
    const auto absorption = surfaceAbsorption (request);

    // Pressure reflection factors' logarithms per surface and band.
    std::array<Bands, 6> logReflection {};
    for (size_t s = 0; s < 6; ++s)
        for (int b = 0; b < bands; ++b)
            logReflection[s][(size_t) b] = 0.5 * std::log (std::max (1.0e-12, 1.0 - absorption[s][(size_t) b]));

    const double reach = until * speedOfSound;
    std::array<int, 3> most {};
    for (int a = 0; a < 3; ++a)
        most[(size_t) a] = (int) std::ceil (reach / (2.0 * dims[(size_t) a])) + 1;

    std::vector<Arrival> result;
    // An image along one axis: position (1 - 2q) s + 2 n L, with |n - q|
    // reflections on the surface at 0 and |n| on the one at L.
    for (int nx = -most[0]; nx <= most[0]; ++nx)
        for (int qx = 0; qx < 2; ++qx)
        {
            const double ix = (1 - 2 * qx) * source[0] + 2.0 * nx * dims[0];
            const double dx = ix - listener[0];
            // Partial distances already beyond reach prune whole rows before the inner loops run.
            if (std::abs (dx) > reach)
                continue;
            for (int ny = -most[1]; ny <= most[1]; ++ny)
                for (int qy = 0; qy < 2; ++qy)
                {
                    const double iy = (1 - 2 * qy) * source[1] + 2.0 * ny * dims[1];
                    const double dy = iy - listener[1];
                    if (dx * dx + dy * dy > reach * reach)
                        continue;
                    for (int nz = -most[2]; nz <= most[2]; ++nz)
                        for (int qz = 0; qz < 2; ++qz)
                        {
                            const int counts[6] = { std::abs (nx - qx), std::abs (nx), std::abs (ny - qy), std::abs (ny),
                                                    std::abs (nz - qz), std::abs (nz) };
                            const int reflections = counts[0] + counts[1] + counts[2] + counts[3] + counts[4] + counts[5];
                            if (reflections == 0 && ! includeDirect)
                                continue;
                            const double iz = (1 - 2 * qz) * source[2] + 2.0 * nz * dims[2];
                            const double dz = iz - listener[2];
                            // Floored at 0.0875 m so a source on the listener cannot make
                            // 1/distance unbounded.
                            const double distance = std::max (0.0875, std::sqrt (dx * dx + dy * dy + dz * dz));
                            if (distance > reach)
                                continue;
                            Arrival a;
                            a.seconds = distance / speedOfSound;
                            a.reflections = reflections;
                            for (int b = 0; b < bands; ++b)
                            {
                                // Air loss is an energy rate, halved for pressure; each surface
                                // adds its log factor once per reflection, and 1/distance is
                                // spherical spreading.
                                double g = -0.5 * airPerMetre()[(size_t) b] * distance;
                                for (size_t s = 0; s < 6; ++s)
                                    g += counts[s] * logReflection[s][(size_t) b];
                                a.gain[(size_t) b] = std::exp (g) / distance;
                            }
                            // Azimuth as the floor plan counts it: from the listener's nose.
                            a.azimuth = std::atan2 (dy, listener[0] - ix) * 180.0 / pi - request.listenerO - 90.0;
                            // Elevation stays in radians while azimuth is in degrees.
                            a.elevation = std::atan2 (dz, std::sqrt (dx * dx + dy * dy));
                            result.push_back (a);
                        }
                }
        }
    return result;
}

int reflectionsLength (const IrBoxCalculatorParams& request, int taps)
{
    const auto times = reverberationTimes (request);
    const double slowest = *std::max_element (times.begin(), times.end());
    // The transition plus the time the slowest band takes to fall 100 dB, capped at
    // longestSeconds: T = 2.55 s adds about 4.25 s.
    const double seconds = std::min (longestSeconds, transitionTime (request) + slowest * 100.0 / 60.0);
    // Negative taps count as 0.
    return (int) std::ceil (seconds * request.sampleRate) + std::max (0, taps) + 1;
}

int directLength (const IrBoxCalculatorParams& request, int taps)
{
    const auto [x, y, z] = size (request);
    // Travel time along the room's diagonal plus the band filters' delay; a full BandSplit is
    // built just for its centre.
    return (int) std::ceil (std::sqrt (x * x + y * y + z * z) / speedOfSound * request.sampleRate)
         + BandSplit (request.sampleRate).centre + std::max (0, taps) + 2;
}

//==============================================================================
void render (const IrBoxCalculatorParams& request, const HrtfRing& ring, int taps, bool direct,
             juce::AudioBuffer<float>& out, const std::function<bool()>& shouldStop)
{
    out.clear();
    const double rate = request.sampleRate;
    const int length = out.getNumSamples();
    // A rate that is not positive (NaN included), an empty buffer or fewer than two channels
    // leaves the cleared buffer silent.
    if (! (rate > 0.0) || length <= 0 || out.getNumChannels() < 2)
        return;

    const bool binaural = request.receiver() == Receiver::binaural;
    // Binaural arrivals are HRTF kernels cut to the ring's length; microphone arrivals are single
    // taps.
    const int kernelTaps = binaural ? std::max (0, std::min (taps, ring.taps)) : 1;
    if (binaural && (kernelTaps == 0 || ring.left == nullptr))
        return;

    const double transition = transitionTime (request);
    const double fade = 0.25 * transition;
    const auto found = arrivals (request, direct ? 0.0 : transition, direct);
    std::vector<Arrival> early;
    for (const auto& a : found)
        if ((a.reflections == 0) == direct && (direct || a.seconds < transition))
            early.push_back (a);

    const BandSplit split (rate);
    const HeadBands head = binaural ? HeadBands (ring, kernelTaps, rate) : HeadBands (HrtfRing {}, 0, rate);

    // The early images, band by band, and their energies in the window the
    // tail's level is taken from.
    double last = direct ? 0.0 : transition;
    for (const auto& a : early)
        last = std::max (last, a.seconds);
    // Buffers reach one kernel and two frames past the last arrival, never beyond the output.
    const int earlyLength = std::min (length, (int) std::ceil (last * rate) + kernelTaps + 2);
    std::array<std::array<std::vector<float>, bands>, 2> channelBand;
    for (auto& channel : channelBand)
        for (auto& b : channel)
            b.assign ((size_t) std::max (1, earlyLength), 0.0f);
    std::array<Bands, 2> windowEnergy {};
    // With a 60 ms transition the tail's level is taken from 30 to 45 ms, and images fade out from
    // 45 to 60 ms.
    const double windowFrom = 0.5 * transition, windowTo = transition - fade;

    for (const auto& a : early)
    {
        // Rounded to the nearest frame; arrivals landing beyond the early buffers are dropped.
        const int delay = (int) std::lround (a.seconds * rate);
        if (delay >= earlyLength)
            continue;
        // Equal-power hand-over to the tail over its last quarter.
        double weight = 1.0;
        if (! direct && a.seconds > windowTo)
            weight = std::cos (0.5 * pi * (a.seconds - windowTo) / fade);
        // Window arrivals lie at or before windowTo, so their weight is always 1 and their energy
        // is counted unfaded.
        const bool inWindow = ! direct && a.seconds >= windowFrom && a.seconds <= windowTo;

        if (binaural)
        {
            // Wrapped into [0, 360): -30 becomes 330.
            float azimuth = (float) std::fmod (a.azimuth, 360.0);
            if (azimuth < 0.0f)
                azimuth += 360.0f;
            const int slot = nearestHorizontalSlot (azimuth);
            const float* kernel[2] = { ring.left + (size_t) slot * (size_t) ring.taps, ring.right + (size_t) slot * (size_t) ring.taps };
            const int n = std::min (kernelTaps, earlyLength - delay);
            for (int ch = 0; ch < 2; ++ch)
                for (int b = 0; b < bands; ++b)
                {
                    // Scaling by 0.707107 halves the energy, matching the 0.5 in the window energy
                    // below.
                    const float g = (float) (0.707107 * weight * a.gain[(size_t) b]);
                    float* dst = channelBand[(size_t) ch][(size_t) b].data() + delay;
                    for (int k = 0; k < n; ++k)
                        dst[k] += g * kernel[ch][k];
                    if (inWindow)
                        windowEnergy[(size_t) ch][(size_t) b] += 0.5 * a.gain[(size_t) b] * a.gain[(size_t) b] * head.energy[(size_t) slot][(size_t) ch][(size_t) b];
                }
            continue;
        }

        // Unit gain here; each band's gain multiplies the pair's gains below.
        const auto gains = microphoneGains3d (request.receiver(), a.azimuth, a.elevation, request.stereoWidth, 1.0);
        const double g[2] = { gains.first, gains.second };
        for (int ch = 0; ch < 2; ++ch)
            for (int b = 0; b < bands; ++b)
            {
                channelBand[(size_t) ch][(size_t) b][(size_t) delay] += (float) (weight * g[ch] * a.gain[(size_t) b]);
                if (inWindow)
                    windowEnergy[(size_t) ch][(size_t) b] += g[ch] * g[ch] * a.gain[(size_t) b] * a.gain[(size_t) b] * split.whiteEnergy[(size_t) b];
            }
    }
    if (shouldStop())
        return;
    for (int ch = 0; ch < 2; ++ch)
        combineBands (channelBand[(size_t) ch], split, out.getWritePointer (ch), std::min (length, earlyLength + split.centre));
    if (direct || shouldStop())
        return;

    // The diffuse tail: per band, noise of the field's coherence, at the level
    // the images had just before it, decaying at the room's rate.
    const auto times = reverberationTimes (request);
    const auto coherence = binaural ? head.coherence : microphoneCoherence (request.receiver(), request.stereoWidth);
    // The tail starts where the images begin to fade.
    const int from = std::max (0, (int) std::floor (windowTo * rate));
    const double windowStart = windowFrom * rate, windowEnd = windowTo * rate, joinAt = transition * rate;
    // Seeded from reverbType, so the same request renders the same tail.
    juce::Random random (0x5eed + 97 * request.reverbType);
    for (int b = 0; b < bands; ++b)
    {
        if (materials::bandCentres[(size_t) b] / std::sqrt (2.0) >= 0.5 * rate)
            break;
        // ln 10^6 / (T · rate): energy falls by e^(-k) per frame, 60 dB over T, and amplitude by
        // half of that exponent.
        const double k = sixtyDb / (times[(size_t) b] * rate); // energy decay per frame
        // Frames until this band has fallen 100 dB below its join.
        const int span = std::min (length - from, (int) std::ceil (100.0 / 60.0 * times[(size_t) b] * rate + (joinAt - from)));
        if (span <= 0)
            continue;
        const auto left = bandNoise (b, span, rate, random);
        const auto other = bandNoise (b, span, rate, random);
        // With left and other independent and of unit variance, rho·left + rest·other also has
        // unit variance and correlation rho with left.
        const double rho = coherence[(size_t) b], rest = std::sqrt (std::max (0.0, 1.0 - rho * rho));
        for (int ch = 0; ch < 2; ++ch)
        {
            const double denominator = std::exp (k * (joinAt - windowStart)) - std::exp (k * (joinAt - windowEnd));
            // A tail of amplitude A decaying as e^(-k(t - J)/2) holds A²/k · (e^(k(J - ws)) -
            // e^(k(J - we))) over the window [ws, we]; equating that with the image energy E
            // measured there gives A² = E k / denominator.
            const double atJoin = denominator > 0.0 ? windowEnergy[(size_t) ch][(size_t) b] * k / denominator : 0.0;
            const double amplitude = std::sqrt (std::max (0.0, atJoin));
            float* dst = out.getWritePointer (ch) + from;
            for (int i = 0; i < span; ++i)
            {
                const double t = from + i;
                double env = amplitude * std::exp (-0.5 * k * (t - joinAt));
                // Before the join the tail rises as a sine from windowEnd, complementing the
                // images' cosine fade.
                if (t < joinAt)
                    env *= std::sin (0.5 * pi * (t - windowEnd) / (joinAt - windowEnd));
                // The left channel takes the first noise alone, the right the mix with coherence
                // rho.
                const double noise = ch == 0 ? left[(size_t) i] : rho * left[(size_t) i] + rest * other[(size_t) i];
                dst[i] += (float) (env * noise);
            }
        }
        // Stopping is checked once per band.
        if (shouldStop())
            return;
    }
}
} // namespace room3d
