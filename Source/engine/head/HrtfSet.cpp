#include "HrtfSet.h"
#include "IsolatedCall.h"
#include "convolution/AlignedFloats.h"
#include "convolution/Fft.h"
#include "convolution/PartitionShapes.h"
#include "HrtfTables.h"

#include <mysofa.h>

#include <cmath>
#include <cstring>
#include <functional>

#include <sys/stat.h>

const juce::Identifier HrtfSet::stateType { "HRTF" };

namespace
{
constexpr int slots = hrtf::slotsPerRing;
constexpr double slotStep = 360.0 / slots;

struct SofaFree
{
    void operator() (MYSOFA_HRTF* h) const { mysofa_free (h); }
};

double radians (double degrees)
{
    return degrees * juce::MathConstants<double>::pi / 180.0;
}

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

// Measurement m's response for one ear, moved later by its delay, into `out`
// (`taps` long, cleared by the caller). False if the delay lies outside it.
bool copyMeasured (const MYSOFA_HRTF& sofa, int m, int ear, float* out)
{
    const int taps = (int) sofa.N;
    const bool delayEach = sofa.DataDelay.elements == sofa.M * sofa.R;
    const float* ir = sofa.DataIR.values + ((size_t) m * 2 + (size_t) ear) * (size_t) taps;
    double delay = 0.0;
    if (sofa.DataDelay.elements > 0 && sofa.DataDelay.values != nullptr)
        delay = sofa.DataDelay.values[delayEach ? (size_t) m * 2 + (size_t) ear : (size_t) ear];
    if (! (std::isfinite (delay) && delay >= 0.0 && delay < taps))
        return false;
    const int shift = (int) std::lround (delay);
    std::copy (ir, ir + (taps - shift), out + shift);
    return true;
}

// The measurements' directions as unit vectors, made once per file: finding
// the nearest of M measurements is then M dot products, not M trigonometric
// calls (a file of 100 000 measurements is searched 782 times).
struct Directions
{
    explicit Directions (const MYSOFA_HRTF& sofa)
    {
        xyz.resize ((size_t) sofa.M * 3);
        for (size_t m = 0; m < sofa.M; ++m)
            toUnit (sofa.SourcePosition.values[3 * m], sofa.SourcePosition.values[3 * m + 1], xyz.data() + 3 * m);
    }

    static void toUnit (double azimuth, double elevation, double* out)
    {
        out[0] = std::cos (radians (elevation)) * std::cos (radians (azimuth));
        out[1] = std::cos (radians (elevation)) * std::sin (radians (azimuth));
        out[2] = std::sin (radians (elevation));
    }

    // The measurement nearest a direction (azimuth counter-clockwise, elevation
    // up, degrees), and its angle from it in degrees.
    std::pair<int, double> nearest (double azimuth, double elevation) const
    {
        double wanted[3];
        toUnit (azimuth, elevation, wanted);
        int found = -1;
        double best = -2.0;
        for (size_t m = 0; m < xyz.size() / 3; ++m)
        {
            const double* d = xyz.data() + 3 * m;
            const double c = wanted[0] * d[0] + wanted[1] * d[1] + wanted[2] * d[2];
            if (c > best)
                best = c, found = (int) m;
        }
        return { found, std::acos (juce::jlimit (-1.0, 1.0, best)) * 180.0 / juce::MathConstants<double>::pi };
    }

    std::vector<double> xyz;
};

bool isFiniteAndBounded (const std::vector<float>& values)
{
    for (auto v : values)
        if (! std::isfinite (v) || std::abs (v) > 1000.0f)
            return false;
    return true;
}
} // namespace

std::shared_ptr<HrtfSet> HrtfSet::extractHorizontalRing (const MYSOFA_HRTF& sofa, juce::String& error)
{
    const auto refuse = [&error] (const juce::String& why) -> std::shared_ptr<HrtfSet>
    {
        error = why;
        return nullptr;
    };
    if (sofa.R != 2)
        return refuse ("it holds responses for " + juce::String (sofa.R) + " receivers, not two ears");
    if (sofa.N < 1 || sofa.N > (unsigned) maxTaps)
        return refuse ("its responses are " + juce::String (sofa.N) + " taps long; at most " + juce::String (maxTaps)
                       + " are accepted");
    if (sofa.M < 1 || sofa.M > (unsigned) maxMeasurements)
        return refuse ("it holds " + juce::String (sofa.M) + " measurements; at most " + juce::String (maxMeasurements)
                       + " are accepted");
    if (sofa.DataSamplingRate.elements < 1 || sofa.DataSamplingRate.values == nullptr)
        return refuse ("it gives no sample rate");
    const double rate = sofa.DataSamplingRate.values[0];
    if (! (rate >= 8000.0 && rate <= 384000.0))
        return refuse ("its sample rate, " + juce::String (rate) + " Hz, is outside 8 to 384 kHz");
    if (sofa.SourcePosition.values == nullptr || sofa.SourcePosition.elements != sofa.M * 3
        || sofa.DataIR.values == nullptr || sofa.DataIR.elements != sofa.M * sofa.R * sofa.N)
        return refuse ("its positions or responses do not match its sizes");

    // Delays in samples: one pair for all directions, or one pair each.
    const bool delayEach = sofa.DataDelay.elements == sofa.M * sofa.R;
    if (sofa.DataDelay.elements != 0 && sofa.DataDelay.elements != sofa.R && ! delayEach)
        return refuse ("its delays do not match its sizes");

    // Positions are spherical here (mysofa_tospherical ran): azimuth counter-clockwise, elevation up.
    const int taps = (int) sofa.N;
    auto set = std::make_shared<HrtfSet>();
    set->sampleRate = rate;
    set->taps = taps;
    set->left.assign ((size_t) slots * (size_t) taps, 0.0f);
    set->right.assign ((size_t) slots * (size_t) taps, 0.0f);

    const Directions directions (sofa);
    for (int slot = 0; slot < slots; ++slot)
    {
        // The ring turns clockwise; SOFA's azimuth counter-clockwise.
        const double wanted = std::fmod (360.0 - slot * slotStep, 360.0);
        const auto [nearest, best] = directions.nearest (wanted, 0.0);
        if (nearest < 0 || best > maxAngleDegrees)
            return refuse ("it has no measurement within " + juce::String ((int) maxAngleDegrees)
                           + " degrees of azimuth " + juce::String (juce::roundToInt (wanted))
                           + " in the horizontal plane");

        for (int ear = 0; ear < 2; ++ear)
            if (! copyMeasured (sofa, nearest, ear, (ear == 0 ? set->left : set->right).data() + (size_t) slot * (size_t) taps))
                return refuse ("its delays are outside its responses");
    }

    if (! isFiniteAndBounded (set->left) || ! isFiniteAndBounded (set->right))
        return refuse ("its responses hold values that are not numbers or absurdly large");
    return set;
}

void HrtfSet::extractSphere (const MYSOFA_HRTF& sofa)
{
    sphereLeft.clear(), sphereRight.clear();
    if (sofa.N != (unsigned) taps || sofa.M < 1)
        return;
    double highest = 0.0;
    for (unsigned m = 0; m < sofa.M; ++m)
        highest = std::max (highest, std::abs ((double) sofa.SourcePosition.values[3 * m + 1]));
    if (highest < 10.0)
        return;

    std::vector<float> l ((size_t) hrtf::numSlots * (size_t) taps, 0.0f), r (l.size(), 0.0f);
    const Directions directions (sofa);
    for (int slot = 0; slot < hrtf::numSlots; ++slot)
    {
        if (! (azimuths[slot] < 1.0e8f))
            continue; // a direction the built-in set never measured: never looked up
        const double elevation = -40.0 + 10.0 * (slot / hrtf::slotsPerRing);
        const auto [nearest, angle] = directions.nearest (std::fmod (360.0 - azimuths[slot], 360.0), elevation);
        if (nearest < 0 || ! copyMeasured (sofa, nearest, 0, l.data() + (size_t) slot * (size_t) taps)
            || ! copyMeasured (sofa, nearest, 1, r.data() + (size_t) slot * (size_t) taps))
            return;
    }
    if (isFiniteAndBounded (l) && isFiniteAndBounded (r))
        sphereLeft = std::move (l), sphereRight = std::move (r);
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

namespace
{
// What the child process sends back: false and the reason, or true and the
// ring (rate, taps, then both ears' responses).
juce::MemoryBlock readRing (const juce::File& file)
{
    juce::MemoryOutputStream out;
    const auto refuse = [&out] (const juce::String& why)
    {
        out.writeBool (false);
        out.writeString (why);
        return out.getMemoryBlock();
    };
    int status = MYSOFA_OK;
    std::unique_ptr<MYSOFA_HRTF, SofaFree> sofa (mysofa_load (file.getFullPathName().toRawUTF8(), &status));
    if (sofa == nullptr || status != MYSOFA_OK)
        return refuse ("not a SOFA file libmysofa can read (error " + juce::String (status) + ")");
    status = mysofa_check (sofa.get());
    if (status != MYSOFA_OK)
    {
        const char* convention = mysofa_getAttribute (sofa->attributes, const_cast<char*> ("SOFAConventions"));
        if (convention != nullptr && juce::String (convention) != "SimpleFreeFieldHRIR")
            return refuse ("its convention is " + juce::String (convention)
                           + "; head-related impulse responses "
                             "(SimpleFreeFieldHRIR) are needed");
        return refuse ("not a valid SimpleFreeFieldHRIR set (libmysofa error " + juce::String (status) + ")");
    }
    mysofa_tospherical (sofa.get());

    juce::String why;
    const auto set = HrtfSet::extractHorizontalRing (*sofa, why);
    if (set == nullptr)
        return refuse (why);
    set->extractSphere (*sofa);
    out.writeBool (true);
    out.writeDouble (set->sampleRate);
    out.writeInt (set->taps);
    out.writeBool (set->hasSphere());
    for (const auto* ear : { &set->left, &set->right, &set->sphereLeft, &set->sphereRight })
        out.write (ear->data(), ear->size() * sizeof (float));
    return out.getMemoryBlock();
}
} // namespace

std::shared_ptr<const HrtfSet> HrtfSet::fromSofaFile (const juce::File& file, juce::String& error)
{
    const auto fail = [&] (const juce::String& why) -> std::shared_ptr<const HrtfSet>
    {
        error = file.getFileName() + ": " + why + ".";
        return nullptr;
    };
    if (file.isDirectory())
        return fail ("a folder, not a file");
    if (! file.existsAsFile())
        return fail ("no such file");
    // A pipe or a device would block the first read for as long as it likes.
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return fail ("not a regular file");
    if (file.getSize() > maxFileBytes)
        return fail ("the file is over 256 MB");

    // libmysofa's reader trusts the file's structure; a file that does not even
    // begin as HDF5 never reaches it.
    {
        juce::FileInputStream in (file);
        char signature[8] {};
        if (! in.openedOk() || in.read (signature, 8) != 8 || std::memcmp (signature, "\x89HDF\r\n\x1a\n", 8) != 0)
            return fail ("not a SOFA file");
    }

    // Some damaged files make libmysofa loop for ever: it reads the file in a
    // child process with a time limit, and hands back the ring or the reason.
    juce::MemoryBlock reply;
    const auto outcome = IsolatedCall::run ([&file] { return readRing (file); }, loadTimeoutMs, reply);
    if (outcome == IsolatedCall::Outcome::timedOut)
        return fail ("reading it took more than " + juce::String (loadTimeoutMs / 1000)
                     + " seconds of work; the file is damaged");
    if (outcome != IsolatedCall::Outcome::done)
        return fail ("not a SOFA file libmysofa can read (it failed reading it)");

    juce::MemoryInputStream in (reply, false);
    if (! in.readBool())
        return fail (in.readString());
    auto set = std::make_shared<HrtfSet>();
    set->sampleRate = in.readDouble();
    set->taps = in.readInt();
    const bool sphere = in.readBool();
    const auto perEar = (size_t) slots * (size_t) set->taps;
    const auto perSphereEar = sphere ? (size_t) hrtf::numSlots * (size_t) set->taps : 0;
    if (set->taps < 1 || set->taps > maxTaps
        || in.getNumBytesRemaining() != (juce::int64) (2 * (perEar + perSphereEar) * sizeof (float)))
        return fail ("not a SOFA file libmysofa can read");
    for (auto [ear, count] : { std::pair { &set->left, perEar }, std::pair { &set->right, perEar },
                               std::pair { &set->sphereLeft, perSphereEar }, std::pair { &set->sphereRight, perSphereEar } })
    {
        ear->resize (count);
        in.read (ear->data(), (int) (count * sizeof (float)));
    }
    set->name = file.getFileNameWithoutExtension().substring (0, 64);
    set->trimSilentTail();
    set->checkSphere();
    if (! set->matchLevelToBuiltIn())
        return fail ("its responses hold almost no energy");
    if (set->sphereDropped.isNotEmpty())
        error = file.getFileName() + ": loaded the horizontal plane only: " + set->sphereDropped + ".";
    return set;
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
