#include "HrtfSet.h"
#include "convolution/AlignedFloats.h"
#include "convolution/Fft.h"
#include "convolution/PartitionShapes.h"
#include "HrtfTables.h"

#include <cmath>
#include <functional>

const juce::Identifier HrtfSet::stateType { "HRTF" };

namespace
{
constexpr int slots = hrtf::slotsPerRing;

// Mean power of the responses' frequency response up to `band` Hz: what the
// ear hears as their level, whatever the rate and length.
// Power per bin up to `band`, in double: the mean over every direction and
// both ears, and that of the loudest direction. The responses are scaled to a
// peak of 1 for the float transform, so that even responses of 1e-40 neither
// underflow nor round to nothing.
struct RingPower
{
    double mean = 0.0, loudest = 0.0;
};

// The power of the directions `count` slots hold (those measured only, where
// `measured` says which), each `taps` long.
RingPower directionsPower (const float* left, const float* right, int count, int taps, double rate, double band,
                           const std::function<bool (int)>& measured)
{
    double peak = 0.0;
    for (const float* ear : { left, right })
        for (size_t i = 0; i < (size_t) count * (size_t) taps; ++i)
            peak = std::max (peak, std::abs ((double) ear[i]));
    if (! (peak > 0.0 && std::isfinite (peak)))
        return {};

    // The engine's own plans: FFTW's planner must not run on two threads at once,
    // and the engine's calculators plan under the cache's lock.
    const int size = convolution::nextPowerOfTwo (2 * taps);
    const auto& fft = convolution::fftOfSize (size);
    const int stride = convolution::spectrumStride (size / 2);
    convolution::AlignedFloats time, spectrum;
    time.allocate ((size_t) size);
    spectrum.allocate ((size_t) (2 * stride));
    const float *re = spectrum.data, *im = spectrum.data + stride;
    const int bins = juce::jmin (size / 2, (int) std::floor (band * size / rate));
    RingPower power;
    int directions = 0;
    for (int slot = 0; slot < count; ++slot)
    {
        if (! measured (slot))
            continue;
        ++directions;
        double direction = 0.0;
        for (const float* ear : { left, right })
        {
            time.clear();
            for (int t = 0; t < taps; ++t)
                time.data[t] = (float) ((double) ear[(size_t) slot * (size_t) taps + (size_t) t] / peak);
            fft.toSpectrum (time.data, spectrum.data, spectrum.data + stride);
            for (int k = 0; k <= bins; ++k)
                direction += (double) re[k] * re[k] + (double) im[k] * im[k];
        }
        power.mean += direction;
        power.loudest = std::max (power.loudest, direction);
    }
    const double scale = peak * peak / (2.0 * (bins + 1));
    power.mean *= scale / juce::jmax (1, directions);
    power.loudest *= scale;
    return power;
}

bool measuredOnSphere (int slot) { return azimuths[slot] < 1.0e8f; }
} // namespace

bool HrtfSet::isFiniteAndBounded (const std::vector<float>& values)
{
    for (auto v : values)
        if (! std::isfinite (v) || std::abs (v) > 1000.0f)
            return false;
    return true;
}

bool HrtfSet::matchLevelToBuiltIn()
{
    // Each set over its whole band, as it will be played: energy above the
    // built-in set's 22.05 kHz counts too, and is never boosted unheard. Over
    // every direction the set holds (the sphere, where it has one), with one
    // gain, so that its elevations keep their levels as measured.
    const auto all = [] (int) { return true; };
    const size_t ring = (size_t) (hrtf::horizontalRing * hrtf::slotsPerRing) * (size_t) hrtf::taps44;
    const auto builtIn = hasSphere()
        ? directionsPower (lhrtf44, rhrtf44, hrtf::numSlots, hrtf::taps44, 44100.0, 22050.0, measuredOnSphere)
        : directionsPower (lhrtf44 + ring, rhrtf44 + ring, slots, hrtf::taps44, 44100.0, 22050.0, all);
    const auto own = hasSphere()
        ? directionsPower (sphereLeft.data(), sphereRight.data(), hrtf::numSlots, taps, sampleRate, sampleRate / 2.0, measuredOnSphere)
        : directionsPower (left.data(), right.data(), slots, taps, sampleRate, sampleRate / 2.0, all);
    if (! (own.mean > 0.0 && builtIn.mean > 0.0))
        return false;
    // The same mean power, but no direction louder than the built-in set's
    // loudest: a set that holds one direction only is not boosted by the 71
    // it lacks.
    const double gain = std::min (std::sqrt (builtIn.mean / own.mean), std::sqrt (builtIn.loudest / own.loudest));
    if (! (gain <= maxLevelGain))
        return false;
    // A set matched before (say, restored from a session) keeps its exact values.
    if (std::abs (gain - 1.0) > 1.0e-3)
        for (auto* ear : { &left, &right, &sphereLeft, &sphereRight })
            for (auto& v : *ear)
                v = (float) ((double) v * gain);
    return true;
}

void HrtfSet::checkSphere()
{
    if (! hasSphere())
        return;
    const auto energyOf = [this] (const std::vector<float>& l, const std::vector<float>& r, int slot)
    {
        double e = 0.0;
        for (const auto* ear : { &l, &r })
            for (int t = 0; t < taps; ++t)
            {
                const double v = (*ear)[(size_t) slot * (size_t) taps + (size_t) t];
                e += v * v;
            }
        return e;
    };
    double ringMean = 0.0;
    for (int slot = 0; slot < slots; ++slot)
        ringMean += energyOf (left, right, slot) / slots;

    const auto drop = [this] (const juce::String& why)
    {
        sphereLeft.clear(), sphereRight.clear();
        sphereDropped = why;
    };
    for (const auto* ear : { &sphereLeft, &sphereRight })
        for (auto v : *ear)
            if (! std::isfinite (v))
                return drop ("its directions above and below the horizontal hold values that are not numbers");
    // The sphere is heard beside the ring as the source rises and falls: a
    // direction far louder than the ring would blare, one far quieter would
    // vanish (a sphere of zeros silenced the whole 3-D room, direct sound too).
    for (int slot = 0; slot < hrtf::numSlots; ++slot)
    {
        if (! measuredOnSphere (slot))
            continue;
        const double e = energyOf (sphereLeft, sphereRight, slot);
        if (! (e <= ringMean * maxSphereEnergyRatio))
            return drop ("some of its directions above or below the horizontal are more than 20 dB louder than its horizontal ones");
        if (! (e >= ringMean / maxSphereEnergyRatio))
            return drop ("some of its directions above or below the horizontal are more than 20 dB quieter than its horizontal ones");
    }
}

void HrtfSet::trimSilentTail()
{
    // Energy per tap over every direction and both ears; keep the taps until
    // what follows holds less than a millionth of it (-60 dB).
    std::vector<double> energy ((size_t) taps, 0.0);
    for (const auto* ear : { &left, &right })
        for (int slot = 0; slot < slots; ++slot)
            for (int t = 0; t < taps; ++t)
                energy[(size_t) t] += (double) (*ear)[(size_t) (slot * taps + t)] * (*ear)[(size_t) (slot * taps + t)];
    double total = 0.0;
    for (auto e : energy)
        total += e;
    int kept = taps;
    for (double after = 0.0; kept > 8 && after + energy[(size_t) kept - 1] <= total * 1.0e-6; --kept)
        after += energy[(size_t) kept - 1];
    if (kept >= taps)
        return;
    // The sphere is cut where the ring is: its directions ring no longer.
    for (auto* ear : { &left, &right, &sphereLeft, &sphereRight })
    {
        const int count = (int) (ear->size() / (size_t) taps);
        for (int slot = 0; slot < count; ++slot)
            std::copy_n (ear->begin() + (std::ptrdiff_t) (slot * taps), kept,
                         ear->begin() + (std::ptrdiff_t) (slot * kept));
        ear->resize ((size_t) (count * kept));
    }
    taps = kept;
}

juce::ValueTree HrtfSet::toState() const
{
    juce::ValueTree tree (stateType);
    tree.setProperty ("name", name, nullptr);
    tree.setProperty ("rate", sampleRate, nullptr);
    tree.setProperty ("taps", taps, nullptr);
    juce::MemoryBlock data;
    data.append (left.data(), left.size() * sizeof (float));
    data.append (right.data(), right.size() * sizeof (float));
    tree.setProperty ("responses", std::move (data), nullptr);
    if (hasSphere() && 2 * sphereLeft.size() * sizeof (float) <= maxSphereStateBytes)
    {
        juce::MemoryBlock sphere;
        sphere.append (sphereLeft.data(), sphereLeft.size() * sizeof (float));
        sphere.append (sphereRight.data(), sphereRight.size() * sizeof (float));
        tree.setProperty ("sphere", std::move (sphere), nullptr);
    }
    return tree;
}

std::shared_ptr<const HrtfSet> HrtfSet::fromState (const juce::ValueTree& tree)
{
    if (! tree.hasType (stateType))
        return nullptr;
    const auto& name = tree.getProperty ("name");
    const auto& rate = tree.getProperty ("rate");
    const auto& taps = tree.getProperty ("taps");
    const auto* data = tree.getProperty ("responses").getBinaryData();
    if (! name.isString() || ! (rate.isDouble() || rate.isInt()) || ! taps.isInt() || data == nullptr)
        return nullptr;
    auto set = std::make_shared<HrtfSet>();
    set->name = name.toString().substring (0, 64);
    set->sampleRate = (double) rate;
    set->taps = (int) taps;
    if (! (set->sampleRate >= 8000.0 && set->sampleRate <= 384000.0) || set->taps < 1 || set->taps > maxTaps
        || data->getSize() != 2 * (size_t) slots * (size_t) set->taps * sizeof (float))
        return nullptr;
    const auto perEar = (size_t) slots * (size_t) set->taps;
    const auto* values = static_cast<const float*> (data->getData());
    set->left.assign (values, values + perEar);
    set->right.assign (values + perEar, values + 2 * perEar);
    // A sphere that does not fit the ring is left out: the ring still serves.
    if (const auto* sphere = tree.getProperty ("sphere").getBinaryData())
    {
        const auto perSphereEar = (size_t) hrtf::numSlots * (size_t) set->taps;
        if (sphere->getSize() == 2 * perSphereEar * sizeof (float))
        {
            const auto* s = static_cast<const float*> (sphere->getData());
            set->sphereLeft.assign (s, s + perSphereEar);
            set->sphereRight.assign (s + perSphereEar, s + 2 * perSphereEar);
        }
    }
    if (! isFiniteAndBounded (set->left) || ! isFiniteAndBounded (set->right))
        return nullptr;
    // Held against the ring, as on loading; a sphere a session saved passes as it was saved.
    set->checkSphere();
    if (! set->matchLevelToBuiltIn())
        return nullptr;
    return set;
}
