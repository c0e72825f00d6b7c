// A listener's set read from an AES69 (SOFA) file: the directions taken, and the
// child process that reads the file.
#include "HrtfSet.h"
#include "IsolatedCall.h"
#include "HrtfTables.h"

#include <mysofa.h>

#include <cmath>
#include <cstring>

#include <sys/stat.h>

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
