#include "Room3d.h"
#include "DiffuseField.h"
#include "DiffuseTail.h"
#include "Microphones.h"
#include "OctaveBands.h"
#include "engine/head/HrtfTables.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstdint>
#include <cmath>

namespace room3d
{
namespace
{
constexpr int bands = materials::bands;
constexpr double pi = 3.14159265358979323846;
// Energy decays by 60 dB per reverberation time: e^(-13.8155 t / T).
constexpr double sixtyDb = 13.815510557964274;
// The most the tail may start from the room's level, as a log of energy (6 dB).
constexpr double maxSettle = 1.3815510557964274;

std::array<double, 3> size (const IrBoxCalculatorParams& r) { return { r.roomX, r.roomY, r.roomZ }; }
std::array<double, 3> sourceAt (const IrBoxCalculatorParams& r) { return { r.sourceX, r.sourceY, r.sourceZ }; }
std::array<double, 3> listenerAt (const IrBoxCalculatorParams& r) { return { r.listenerX, r.listenerY, r.listenerZ }; }

// A number from 0 to 1 for one image of a room: the same for the same room and image.
double unitNoise (std::uint64_t seed, std::uint64_t key)
{
    auto z = seed + 0x9E3779B97F4A7C15ull * (key + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (double) (z >> 11) * (1.0 / 9007199254740992.0);
}

// Adds to out[from, to) the share of the room's diffuse field (`field`'s level
// and decay) that the surfaces have scattered by then: 1 - e^(-rate t) of it
// per band, t from the sound's start, faded out from fadeFrom as the images
// are, so that the tail takes over from both alike.
void addScatteredField (DiffuseTail field, const Bands& scatteringRate, double from, double fadeFrom, double to, double rate,
                        juce::AudioBuffer<float>& out, const std::function<bool()>& shouldStop)
{
    const int begin = std::max (0, (int) std::floor (from * rate));
    const int end = std::min (out.getNumSamples(), (int) std::ceil (to * rate));
    if (begin >= end || *std::max_element (scatteringRate.begin(), scatteringRate.end()) <= 0.0)
        return;
    field.seed = (juce::int64) (((std::uint64_t) field.seed * 0x2545F4914F6CDD1Dull + 0x5ca7) >> 1);
    field.buildUpPerSecond = scatteringRate;
    field.buildUpFrom = 0.0;
    juce::AudioBuffer<float> scattered (2, end);
    field.addTo (scattered, rate, begin, end, begin, 0, shouldStop);
    const int fadeBegin = std::clamp ((int) std::ceil (fadeFrom * rate), begin, end);
    const double fade = std::max (1.0e-9, to - fadeFrom);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = scattered.getWritePointer (ch);
        for (int i = fadeBegin; i < end; ++i)
            x[i] *= (float) std::cos (0.5 * pi * std::clamp ((i / rate - fadeFrom) / fade, 0.0, 1.0));
        juce::FloatVectorOperations::add (out.getWritePointer (ch, begin), x + begin, end - begin);
    }
}

} // namespace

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

    const auto scattering = surfaceScattering (request);

    // Pressure reflection factors' logarithms per surface and band, and of
    // the share of pressure that stays in the mirror's direction.
    std::array<Bands, 6> logReflection {}, logSpecular {};
    for (size_t s = 0; s < 6; ++s)
        for (int b = 0; b < bands; ++b)
        {
            logReflection[s][(size_t) b] = 0.5 * std::log (std::max (1.0e-12, 1.0 - absorption[s][(size_t) b]));
            logSpecular[s][(size_t) b] = 0.5 * std::log (1.0 - std::clamp (scattering[s][(size_t) b], 0.0, 0.99));
        }
    // The room's own irregularity: its size alone decides it, so an image
    // moves with the source and the listener rather than jump.
    std::uint64_t seed = 0x6a09e667f3bcc909ull;
    for (const float v : { request.roomX, request.roomY, request.roomZ })
        seed = seed * 1000003u + (std::uint64_t) juce::roundToInt (v * 1000.0f);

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
                            // An image of two reflections or more lies off its
                            // ideal point, in a direction of its own, as each
                            // real surface's small tilts and bows add up along
                            // a path: by up to 6.8 cm (0.2 ms) times
                            // (reflections - 1)^2, at most 30 cm.
                            double off[3] = {};
                            if (reflections >= 2)
                            {
                                const double radius = std::min (0.3, 0.068 * (reflections - 1.0) * (reflections - 1.0)) / std::sqrt (3.0);
                                const auto key = (((std::uint64_t) (nx + 512) * 2 + (std::uint64_t) qx) * 1024
                                                  + (std::uint64_t) (ny + 512) * 2 + (std::uint64_t) qy) * 2048
                                               + (std::uint64_t) (nz + 512) * 2 + (std::uint64_t) qz;
                                for (int axis = 0; axis < 3; ++axis)
                                    off[axis] = radius * (2.0 * unitNoise (seed, key * 3 + (std::uint64_t) axis) - 1.0);
                            }
                            const double ex = dx + off[0], ey = dy + off[1];
                            const double dz = iz - listener[2] + off[2];
                            const double distance = std::max (0.0875, std::sqrt (ex * ex + ey * ey + dz * dz));
                            if (distance > reach)
                                continue;
                            Arrival a;
                            a.seconds = distance / speedOfSound;
                            a.reflections = reflections;
                            for (int b = 0; b < bands; ++b)
                            {
                                double g = -0.5 * airPerMetre()[(size_t) b] * distance, kept = 0.0;
                                for (size_t s = 0; s < 6; ++s)
                                {
                                    g += counts[s] * logReflection[s][(size_t) b];
                                    kept += counts[s] * logSpecular[s][(size_t) b];
                                }
                                a.gain[(size_t) b] = std::exp (g) / distance;
                                a.specular[(size_t) b] = std::exp (kept);
                            }
                            // Azimuth as the floor plan counts it: from the listener's nose.
                            a.azimuth = std::atan2 (ey, -ex) * 180.0 / pi - request.listenerO - 90.0;
                            a.elevation = std::atan2 (dz, std::sqrt (ex * ex + ey * ey));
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
    const double seconds = std::min (longestSeconds, transitionTime (request) + slowest * 100.0 / 60.0);
    return (int) std::ceil (seconds * request.sampleRate) + std::max (0, taps) + 1;
}

int directLength (const IrBoxCalculatorParams& request, int taps)
{
    const auto [x, y, z] = size (request);
    return (int) std::ceil (std::sqrt (x * x + y * y + z * z) / speedOfSound * request.sampleRate)
         + octave::BandSplit::centreFor (request.sampleRate) + std::max (0, taps) + 2;
}

//==============================================================================
void render (const IrBoxCalculatorParams& request, const HrtfRing& ring, int taps, bool direct,
             juce::AudioBuffer<float>& out, const std::function<bool()>& shouldStop)
{
    const double rate = request.sampleRate;
    const int length = out.getNumSamples();
    const bool binaural = request.receiver() == Receiver::binaural;
    const int kernelTaps = binaural ? std::max (0, std::min (taps, ring.taps)) : 1;
    if (! (rate > 0.0) || length <= 0 || out.getNumChannels() < 2 || (binaural && (kernelTaps == 0 || ring.left == nullptr)))
    {
        out.clear();
        return;
    }
    // Every sample is written below, each once before it is added to: a long
    // response's memory is not zeroed first.
    const auto zero = [&out] (int begin, int end)
    {
        for (int ch = 0; ch < out.getNumChannels() && begin < end; ++ch)
            juce::FloatVectorOperations::clear (out.getWritePointer (ch, begin), end - begin);
    };

    const double transition = transitionTime (request);
    const double fade = 0.25 * transition;
    // The direct sound arrives within the room's diagonal; the reflections until the transition.
    const auto room = size (request);
    const double diagonal = std::sqrt (room[0] * room[0] + room[1] * room[1] + room[2] * room[2]);
    const auto found = arrivals (request, direct ? diagonal / speedOfSound : transition, direct);
    std::vector<Arrival> early;
    for (const auto& a : found)
        if ((a.reflections == 0) == direct && (direct || a.seconds < transition))
            early.push_back (a);

    const auto& split = octave::BandSplit::at (rate);
    // The head's bands serve only the tail's level and coherence.
    const auto headBands = diffuse::HeadBands::of (binaural && ! direct ? ring : HrtfRing {}, binaural && ! direct ? kernelTaps : 0, rate);
    const auto& head = *headBands;

    // The early images, band by band.
    double last = direct ? 0.0 : transition;
    for (const auto& a : early)
        last = std::max (last, a.seconds);
    const int earlyLength = std::min (length, (int) std::ceil (last * rate) + kernelTaps + 2);
    std::array<std::array<std::vector<float>, bands>, 2> channelBand;
    for (auto& channel : channelBand)
        for (auto& b : channel)
            b.assign ((size_t) std::max (1, earlyLength), 0.0f);
    const double windowTo = transition - fade, windowFrom = 0.5 * transition;
    // The images' energy per band in the window before the hand-over, as the
    // band's share of each arrival measures it: the tail starts at that level.
    std::array<Bands, 2> windowEnergy {};
    const auto shareOf = [rate] (int b)
    {
        const double top = b + 1 < bands ? octave::edge (b + 1) : 0.5 * rate;
        return std::max (0.0, std::min (top, 0.5 * rate) - octave::edge (b)) / (0.5 * rate);
    };

    for (const auto& a : early)
    {
        const bool inWindow = ! direct && a.seconds >= windowFrom && a.seconds < windowTo;
        const int delay = (int) std::lround (a.seconds * rate);
        if (delay >= earlyLength)
            continue;
        // Equal-power hand-over to the tail over its last quarter.
        double weight = 1.0;
        if (! direct && a.seconds > windowTo)
            weight = std::cos (0.5 * pi * (a.seconds - windowTo) / fade);

        if (binaural)
        {
            float azimuth = (float) std::fmod (a.azimuth, 360.0);
            if (azimuth < 0.0f)
                azimuth += 360.0f;
            // Every elevation the set has measured; the horizontal ring where that is all there is.
            const bool sphere = ring.sphereLeft != nullptr && ring.sphereRight != nullptr;
            const int slot = sphere ? nearestSphereSlot (azimuth, (float) (a.elevation * 180.0 / pi)) : nearestHorizontalSlot (azimuth);
            const float* kernel[2] = { (sphere ? ring.sphereLeft : ring.left) + (size_t) slot * (size_t) ring.taps,
                                       (sphere ? ring.sphereRight : ring.right) + (size_t) slot * (size_t) ring.taps };
            const int n = std::min (kernelTaps, earlyLength - delay);
            for (int ch = 0; ch < 2; ++ch)
                for (int b = 0; b < bands; ++b)
                {
                    const float g = (float) (0.707107 * weight * a.gain[(size_t) b] * a.specular[(size_t) b]);
                    float* dst = channelBand[(size_t) ch][(size_t) b].data() + delay;
                    for (int k = 0; k < n; ++k)
                        dst[k] += g * kernel[ch][k];
                    if (inWindow)
                        windowEnergy[(size_t) ch][(size_t) b] += 0.5 * a.gain[(size_t) b] * a.gain[(size_t) b] * head.energy[(size_t) slot][(size_t) ch][(size_t) b];
                }
            continue;
        }

        const auto gains = microphoneGains3d (request.receiver(), a.azimuth, a.elevation, request.stereoWidth, 1.0);
        const double g[2] = { gains.first, gains.second };
        for (int ch = 0; ch < 2; ++ch)
            for (int b = 0; b < bands; ++b)
            {
                channelBand[(size_t) ch][(size_t) b][(size_t) delay] += (float) (weight * g[ch] * a.gain[(size_t) b] * a.specular[(size_t) b]);
                if (inWindow)
                    windowEnergy[(size_t) ch][(size_t) b] += g[ch] * g[ch] * a.gain[(size_t) b] * a.gain[(size_t) b] * shareOf (b);
            }
    }
    if (shouldStop())
        return;
    const int earlyEnd = std::min (length, earlyLength + split.centre);
    zero (0, earlyEnd);
    for (int ch = 0; ch < 2; ++ch)
        octave::combineBands (channelBand[(size_t) ch], split, out.getWritePointer (ch), earlyEnd);
    if (direct)
        zero (earlyEnd, length);
    if (direct || shouldStop())
        return;

    // The diffuse field, at the room's level: the images' before the hand-over
    // as the sum of each arrival's share of a band says it (unscattered),
    // carried to the join at the room's rate. Before the join it holds what
    // the surfaces scattered; after it, everything.
    const auto times = reverberationTimes (request);
    DiffuseTail tail;
    tail.startSeconds = transition;
    // Every place in a room hears its own late field; the same request, the same one.
    std::uint64_t seed = 0x5eed + 97 * (std::uint64_t) request.reverbType;
    for (const float v : { request.listenerX, request.listenerY, request.listenerZ, request.sourceX, request.sourceY, request.sourceZ })
        seed = seed * 1000003u + (std::uint64_t) juce::roundToInt (v * 1000.0f);
    tail.seed = (juce::int64) (seed >> 1);
    tail.coherence = binaural ? head.coherence : diffuse::microphoneCoherence (request.receiver(), request.stereoWidth);
    for (int b = 0; b < bands; ++b)
    {
        const double k = sixtyDb / times[(size_t) b];
        tail.decayPerSecond[(size_t) b] = k;
        // Energy in the window = E0 * integral of e^(-k (t - join)) over it, E0 per second at the join.
        const double spread = (std::exp (k * (transition - windowFrom)) - std::exp (k * (transition - windowTo))) / k;
        for (int ch = 0; ch < 2; ++ch)
            tail.energyAtStart[(size_t) ch][(size_t) b] = windowEnergy[(size_t) ch][(size_t) b] / spread / rate;
    }
    double firstReflection = transition;
    for (const auto& a : early)
        firstReflection = std::min (firstReflection, a.seconds);
    addScatteredField (tail, scatteringPerSecond (request), firstReflection, windowTo, transition, rate, out, shouldStop);
    if (shouldStop())
        return;

    // Below 500 Hz what is heard before the hand-over strays from the room's
    // level by a few dB (the images' band-limited pulses are long and
    // overlap; in a hall 1-2.5 dB short on average): in those bands the tail
    // starts at the level heard and settles to the room's over half the
    // transition time. (Above, the two agree within 0.3 dB on average, and a
    // tail that rose or fell to the room's level there would bend the early
    // decay.)
    int settling = 0;
    while (settling < bands && materials::bandCentres[(size_t) settling] < 500.0)
        ++settling;
    std::array<Bands, 2> heard {};
    for (int ch = 0; ch < 2; ++ch)
        heard[(size_t) ch] = octave::energyInWindow (out.getReadPointer (ch), earlyEnd, (int) std::lround (windowFrom * rate),
                                                     (int) std::lround (windowTo * rate), rate, settling);
    for (int b = 0; b < settling; ++b)
        for (int ch = 0; ch < 2; ++ch)
        {
            // At most 6 dB either way: a window of a few milliseconds in a low
            // band holds little more than chance.
            const double e = windowEnergy[(size_t) ch][(size_t) b], h = heard[(size_t) ch][(size_t) b];
            if (e > 0.0 && h > 0.0)
                tail.startLogRatio[(size_t) ch][(size_t) b] = std::clamp (std::log (h / e), -maxSettle, maxSettle);
        }
    tail.settleSeconds = 0.5 * transition;
    const double slowest = *std::max_element (times.begin(), times.end());
    const int tailEnd = std::min (length, (int) std::ceil ((transition + slowest * 100.0 / 60.0) * rate));
    zero (std::max (earlyEnd, tailEnd), length);
    tail.addTo (out, rate, std::max (0, (int) std::floor (windowTo * rate)), tailEnd, (int) std::ceil (transition * rate),
                earlyEnd, shouldStop);
    if (shouldStop())
        return;

    // A room that rings longer than the longest response fades out over the
    // response's last tenth rather than stop.
    if (transition + slowest * 100.0 / 60.0 > (double) length / rate)
    {
        const int fadeLength = std::max (1, length / 10);
        // cos (pi (i + 1) / fadeLength) by rotation: a cosine per sample of a
        // 2 s fade costs milliseconds.
        const double turn = pi / fadeLength, c = std::cos (turn), s = std::sin (turn);
        double re = c, im = s;
        float* x[2] = { out.getWritePointer (0) + (length - fadeLength), out.getWritePointer (1) + (length - fadeLength) };
        for (int i = 0; i < fadeLength; ++i)
        {
            const auto g = (float) (0.5 + 0.5 * re);
            x[0][i] *= g;
            x[1][i] *= g;
            const double next = re * c - im * s;
            im = re * s + im * c;
            re = next;
        }
    }
}
} // namespace room3d
