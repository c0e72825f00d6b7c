// A listener's own head-related responses from SOFA files: what is read,
// what is refused, how it sounds and how a session keeps it.
#include "engine/head/HrtfSet.h"
#include "plugin/PluginProcessor.h"
#include "DspHelpers.h"
#include "TestHelpers.h"
#include "TestRooms3d.h"
#include "engine/head/HrtfTables.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mysofa.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

namespace
{
// Debian's libmysofa1 ships the MIT KEMAR set (normal pinna) as a SOFA file.
const juce::File kemarSofa ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");

struct SofaFree
{
    void operator() (MYSOFA_HRTF* h) const { mysofa_free (h); }
};

std::unique_ptr<MYSOFA_HRTF, SofaFree> loadSpherical (const juce::File& file)
{
    int status = 0;
    std::unique_ptr<MYSOFA_HRTF, SofaFree> sofa (mysofa_load (file.getFullPathName().toRawUTF8(), &status));
    if (sofa != nullptr)
        mysofa_tospherical (sofa.get());
    return sofa;
}

// A processor at 48 kHz rendering offline, so every render waits for its room.
struct Binaural
{
    std::unique_ptr<ReverbAudioProcessor> p = std::make_unique<ReverbAudioProcessor>();

    explicit Binaural (double rate = 48000.0)
    {
        testing::internal::CaptureStdout();
        p->stopTimer();
        auto* type = p->apvts.getParameter ("Reverb type");
        type->setValueNotifyingHost (1.0f); // Binaural
        p->setNonRealtime (true);
        p->prepareToPlay (rate, 512);
        testing::internal::GetCapturedStdout();
    }

    juce::AudioBuffer<float> render (int length = 9600)
    {
        testing::internal::CaptureStdout();
        auto out = testhelpers::renderImpulse (*p, length, 512);
        testing::internal::GetCapturedStdout();
        return out;
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        p->getStateInformation (block);
        return block;
    }
};

// Energy of the first 20 ms after the direct sound's arrival (2.35 m), both ears, in dB.
double directLevel (const juce::AudioBuffer<float>& x, double rate)
{
    const int from = (int) (2.3 / 340.0 * rate), to = from + (int) (0.004 * rate);
    double e = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < to; ++i)
            e += (double) x.getSample (ch, i) * x.getSample (ch, i);
    return 10.0 * std::log10 (e + 1e-30);
}
} // namespace

// The ring taken from a SOFA file is, direction by direction, what libmysofa's
// own lookup (nearest measurement, no interpolation) gives for the same
// directions: azimuths clockwise in the ring, counter-clockwise in SOFA.
TEST (Sofa, RingIsWhatLibmysofaLooksUp)
{
    ASSERT_TRUE (kemarSofa.existsAsFile()) << "libmysofa1 ships the fixture";
    const auto sofa = loadSpherical (kemarSofa);
    ASSERT_NE (sofa, nullptr);
    juce::String error;
    const auto set = HrtfSet::extractHorizontalRing (*sofa, error);
    ASSERT_NE (set, nullptr) << error;
    const double rate = set->sampleRate;
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (set->taps, 512);

    int filterLength = 0, status = 0;
    auto* easy = mysofa_open_no_norm (kemarSofa.getFullPathName().toRawUTF8(), (float) rate, &filterLength, &status);
    ASSERT_NE (easy, nullptr) << status;
    ASSERT_EQ (filterLength, set->taps);
    std::vector<float> left ((size_t) filterLength), right ((size_t) filterLength);
    float worst = 0.0f;
    for (int slot = 0; slot < hrtf::slotsPerRing; ++slot)
    {
        const double azimuth = juce::degreesToRadians (360.0 - 5.0 * slot);
        float delayLeft = -1.0f, delayRight = -1.0f;
        mysofa_getfilter_float_nointerp (easy, (float) std::cos (azimuth), (float) std::sin (azimuth), 0.0f, left.data(),
                                         right.data(), &delayLeft, &delayRight);
        EXPECT_EQ (delayLeft, 0.0f);
        EXPECT_EQ (delayRight, 0.0f);
        for (int t = 0; t < filterLength; ++t)
        {
            const size_t at = (size_t) slot * (size_t) set->taps + (size_t) t;
            worst = std::max ({ worst, std::abs (set->left[at] - left[(size_t) t]), std::abs (set->right[at] - right[(size_t) t]) });
        }
    }
    mysofa_close (easy);
    EXPECT_EQ (worst, 0.0f);

    // 90 degrees clockwise is to the right: the right ear is the louder there.
    const auto energy = [&] (const std::vector<float>& ear, int slot)
    {
        double e = 0.0;
        for (int t = 0; t < set->taps; ++t)
            e += (double) ear[(size_t) (slot * set->taps + t)] * ear[(size_t) (slot * set->taps + t)];
        return e;
    };
    EXPECT_GT (energy (set->right, 18), 4.0 * energy (set->left, 18));
    EXPECT_GT (energy (set->left, 54), 4.0 * energy (set->right, 54));
}

// The sphere taken from a SOFA file is, at every direction the built-in set
// measured, what libmysofa's own lookup gives there; its horizontal ring is
// the ring. A file measured in the horizontal plane alone gives none. The
// engine resamples it with the ring, and the 3-D room's binaural receiver
// hears it: elevations sound apart from the horizontal.
TEST (Sofa, SphereIsWhatLibmysofaLooksUpAtEveryBuiltInDirection)
{
    const auto sofa = loadSpherical (kemarSofa);
    ASSERT_NE (sofa, nullptr);
    juce::String error;
    auto set = HrtfSet::extractHorizontalRing (*sofa, error);
    ASSERT_NE (set, nullptr) << error;
    set->extractSphere (*sofa);
    ASSERT_TRUE (set->hasSphere());
    const auto taps = (size_t) set->taps;
    ASSERT_EQ (set->sphereLeft.size(), (size_t) hrtf::numSlots * taps);

    int filterLength = 0, status = 0;
    auto* easy = mysofa_open_no_norm (kemarSofa.getFullPathName().toRawUTF8(), (float) set->sampleRate, &filterLength, &status);
    ASSERT_NE (easy, nullptr) << status;
    std::vector<float> left (taps), right (taps);
    float worst = 0.0f;
    int measured = 0;
    for (int slot = 0; slot < hrtf::numSlots; ++slot)
    {
        if (! (azimuths[slot] < 1.0e8f))
            continue;
        ++measured;
        const double elevation = juce::degreesToRadians (-40.0 + 10.0 * (slot / hrtf::slotsPerRing));
        const double azimuth = juce::degreesToRadians (360.0 - azimuths[slot]);
        float delayLeft = 0.0f, delayRight = 0.0f;
        mysofa_getfilter_float_nointerp (easy, (float) (std::cos (elevation) * std::cos (azimuth)),
                                         (float) (std::cos (elevation) * std::sin (azimuth)), (float) std::sin (elevation),
                                         left.data(), right.data(), &delayLeft, &delayRight);
        for (size_t t = 0; t < taps; ++t)
            worst = std::max ({ worst, std::abs (set->sphereLeft[(size_t) slot * taps + t] - left[t]),
                                std::abs (set->sphereRight[(size_t) slot * taps + t] - right[t]) });
    }
    mysofa_close (easy);
    EXPECT_EQ (worst, 0.0f);
    EXPECT_GT (measured, 700);
    const auto horizontal = (size_t) (hrtf::horizontalRing * hrtf::slotsPerRing) * taps;
    EXPECT_TRUE (std::equal (set->left.begin(), set->left.end(), set->sphereLeft.begin() + (std::ptrdiff_t) horizontal));

    // Resampled with the ring, and heard by the 3-D room's binaural receiver.
    HrtfInUse use;
    use.choose (48000.0, set.get());
    ASSERT_NE (use.exactRing.sphereLeft, nullptr);
    auto p = testrooms3d::box (4.0f, 3.5f, 2.8f, 0, materials::woodenFloor, materials::plaster);
    p.reverbType = (int) Receiver::binaural;
    const auto render = [&] (const HrtfRing& ring)
    {
        juce::AudioBuffer<float> out (2, room3d::reflectionsLength (p, ring.taps));
        room3d::render (p, ring, ring.taps, false, out, [] { return false; });
        return out;
    };
    auto ringOnly = use.exactRing;
    ringOnly.sphereLeft = ringOnly.sphereRight = nullptr;
    EXPECT_GT (testhelpers::largestDifference (render (use.exactRing), render (ringOnly)), 1.0e-3f) << "the floor and ceiling heard from where they are";

    // Measured in the horizontal plane only: no sphere, and the ring serves alone.
    auto flat = loadSpherical (kemarSofa);
    for (unsigned m = 0; m < flat->M; ++m)
        flat->SourcePosition.values[3 * m + 1] = 0.0f;
    auto flatSet = HrtfSet::extractHorizontalRing (*flat, error);
    ASSERT_NE (flatSet, nullptr);
    flatSet->extractSphere (*flat);
    EXPECT_FALSE (flatSet->hasSphere());
    use.choose (48000.0, flatSet.get());
    EXPECT_EQ (use.exactRing.sphereLeft, nullptr);
}

// Files that cannot serve are refused with a reason, and nothing changes.
TEST (Sofa, BadFilesAreRefusedAndChangeNothing)
{
    testhelpers::TempFolder tmp;
    const auto fixture = [&] (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto f = tmp.dir.getChildFile (name);
        f.replaceWithData (bytes.getData(), bytes.getSize());
        f.create(); // an empty block deletes the file instead
        return f;
    };
    juce::MemoryBlock kemar;
    ASSERT_TRUE (kemarSofa.loadFileAsData (kemar));
    juce::MemoryBlock otherConvention (kemar);
    {
        // The same file declaring transfer functions instead of impulse responses.
        auto* bytes = static_cast<char*> (otherConvention.getData());
        const std::string from = "SimpleFreeFieldHRIR", to = "SimpleFreeFieldHRTF";
        int replaced = 0;
        for (auto* at = bytes; (at = std::search (at, bytes + otherConvention.getSize(), from.begin(), from.end()))
                               != bytes + otherConvention.getSize();
             ++replaced)
            std::copy (to.begin(), to.end(), at);
        ASSERT_GT (replaced, 0);
    }

    // A pipe nobody writes to: opening it to read would block for ever.
    const auto pipe = tmp.dir.getChildFile ("pipe.sofa");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case { const char* what; juce::File file; const char* reason; };
    const Case cases[] = {
        { "missing", tmp.dir.getChildFile ("absent.sofa"), "no such file" },
        { "text", fixture ("notes.sofa", juce::MemoryBlock ("just some words", 15)), "not a SOFA file" },
        { "empty", fixture ("empty.sofa", {}), "not a SOFA file" },
        { "cut short", fixture ("cut.sofa", juce::MemoryBlock (kemar.getData(), 100000)), "not a SOFA file libmysofa can read" },
        { "transfer functions", fixture ("hrtf.sofa", otherConvention), "its convention is SimpleFreeFieldHRTF" },
        { "a pipe", pipe, "not a regular file" },
        { "a folder", tmp.dir, "a folder, not a file" },
    };

    Binaural b;
    const auto before = b.state();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        EXPECT_FALSE (b.p->loadHrtfFile (c.file, error));
        EXPECT_TRUE (error.startsWith (c.file.getFileName() + ": ")) << error;
        EXPECT_TRUE (error.contains (c.reason)) << error;
        EXPECT_EQ (b.p->getHrtfName(), ReverbAudioProcessor::builtInHrtfName);
        EXPECT_EQ (b.state(), before);
    }

    // Sets without what the binaural receiver needs, made by damaging a loaded one.
    const auto sofa = loadSpherical (kemarSofa);
    ASSERT_NE (sofa, nullptr);
    struct Damage { const char* what; std::function<void (MYSOFA_HRTF&)> damage; const char* reason; };
    const Damage damages[] = {
        { "no horizontal plane",
          [] (MYSOFA_HRTF& s)
          {
              for (unsigned m = 0; m < s.M; ++m)
                  s.SourcePosition.values[3 * m + 1] = std::abs (s.SourcePosition.values[3 * m + 1]) + 20.0f;
          },
          "no measurement within 10 degrees of azimuth 0 in the horizontal plane" },
        { "absurd length", [] (MYSOFA_HRTF& s) { s.N = 1u << 30; }, "taps long; at most 2048" },
        { "three ears", [] (MYSOFA_HRTF& s) { s.R = 3; }, "3 receivers" },
        { "no rate", [] (MYSOFA_HRTF& s) { s.DataSamplingRate.values[0] = 1.0e9f; }, "outside 8 to 384 kHz" },
        { "not numbers",
          [] (MYSOFA_HRTF& s)
          {
              for (unsigned m = 0; m < s.M; ++m)
                  s.DataIR.values[(size_t) m * s.R * s.N + 17] = std::numeric_limits<float>::quiet_NaN();
          },
          "not numbers" },
    };
    for (const auto& d : damages)
    {
        SCOPED_TRACE (d.what);
        auto copy = loadSpherical (kemarSofa);
        ASSERT_NE (copy, nullptr);
        const auto n = copy->N, r = copy->R;
        d.damage (*copy);
        juce::String error;
        EXPECT_EQ (HrtfSet::extractHorizontalRing (*copy, error), nullptr);
        EXPECT_TRUE (error.contains (d.reason)) << error;
        copy->N = n, copy->R = r; // as libmysofa allocated them, for mysofa_free
    }
}

// Level matching scales a set of any plausible level to the built-in set's, in
// double, and refuses one that holds almost nothing: a boost over 60 dB would
// only raise noise (and once overflowed float, making every sample NaN). Nor is
// a set of one direction raised by the 71 it lacks (+18.6 dB by the mean power
// alone): it ends within a dB of a whole set's loudest direction.
TEST (Sofa, LevelMatchingTamesLoudSetsAndRefusesEmptyOnes)
{
    const auto sofa = loadSpherical (kemarSofa);
    ASSERT_NE (sofa, nullptr);
    juce::String error;
    const auto reference = HrtfSet::extractHorizontalRing (*sofa, error);
    ASSERT_NE (reference, nullptr) << error;
    ASSERT_TRUE (reference->matchLevelToBuiltIn());
    // Energy of directions [first, end) over both ears.
    const auto energy = [] (const HrtfSet& set, int first, int end)
    {
        double sum = 0.0;
        for (const auto* ear : { &set.left, &set.right })
            for (size_t i = (size_t) (first * set.taps); i < (size_t) (end * set.taps); ++i)
                sum += (double) (*ear)[i] * (*ear)[i];
        return sum;
    };

    struct Case { const char* what; double scale; bool accepted; };
    const Case cases[] = {
        { "as measured", 1.0, true },      { "a thousand times louder", 1000.0, true },
        { "40 dB quieter", 0.01, true },   { "a millionth", 1.0e-6, false },
        { "1e-40, all denormal", 1.0e-40, false }, { "silence", 0.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto set = HrtfSet::extractHorizontalRing (*sofa, error);
        ASSERT_NE (set, nullptr);
        for (auto* ear : { &set->left, &set->right })
            for (auto& v : *ear)
                v = (float) ((double) v * c.scale);
        EXPECT_EQ (set->matchLevelToBuiltIn(), c.accepted);
        if (c.accepted)
        {
            EXPECT_NEAR (std::sqrt (energy (*set, 0, 72) / energy (*reference, 0, 72)), 1.0, 2.0e-3);
        }
    }

    double loudest = 0.0;
    for (int slot = 0; slot < 72; ++slot)
        loudest = std::max (loudest, energy (*reference, slot, slot + 1));
    auto one = HrtfSet::extractHorizontalRing (*sofa, error);
    ASSERT_NE (one, nullptr);
    for (auto* ear : { &one->left, &one->right })
        std::fill (ear->begin() + one->taps, ear->end(), 0.0f); // only straight ahead is left
    ASSERT_TRUE (one->matchLevelToBuiltIn());
    EXPECT_LE (energy (*one, 0, 1), loudest * 1.25) << "one direction alone";
}

// The binaural receiver hears the loaded set, at the built-in set's loudness;
// the built-in set comes back exactly.
TEST (Sofa, BinauralHearsTheLoadedSetAtTheSameLevel)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Binaural b (rate);
        const int length = (int) (0.2 * rate);
        const auto builtIn = b.render (length);
        juce::String error;
        ASSERT_TRUE (b.p->loadHrtfFile (kemarSofa, error)) << error;
        EXPECT_EQ (b.p->getHrtfName(), "MIT_KEMAR_normal_pinna");
        const auto own = b.render (length);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_TRUE (std::isfinite (own.getSample (ch, i)));
        EXPECT_GT (testhelpers::largestDifference (own, builtIn), 0.01f) << "the set is not heard";
        EXPECT_NEAR (directLevel (own, rate), directLevel (builtIn, rate), 2.0) << "a jump in loudness";

        // Prepared again, so that no earlier render's tail rings into the comparison.
        b.p->useBuiltInHrtf();
        EXPECT_EQ (b.p->getHrtfName(), ReverbAudioProcessor::builtInHrtfName);
        testing::internal::CaptureStdout();
        b.p->prepareToPlay (rate, 512);
        testing::internal::GetCapturedStdout();
        EXPECT_LT (testhelpers::largestDifference (b.render (length), builtIn), 1.0e-6f);
    }
}

// A session keeps the responses themselves: it reopens alike on a machine
// without the file; states without a set load as the built-in one; a damaged
// set refuses the whole state.
TEST (Sofa, SessionKeepsTheSetWithoutTheFile)
{
    testhelpers::TempFolder tmp;
    const auto own = tmp.dir.getChildFile ("my ears.sofa");
    ASSERT_TRUE (kemarSofa.copyFileTo (own));

    juce::MemoryBlock saved;
    juce::AudioBuffer<float> heard;
    size_t setBytes = 0;
    {
        Binaural b;
        juce::String error;
        ASSERT_TRUE (b.p->loadHrtfFile (own, error)) << error;
        heard = b.render();
        saved = b.state();
        ASSERT_NE (b.p->roomIr.getHrtfSet(), nullptr);
        const auto& set = *b.p->roomIr.getHrtfSet();
        EXPECT_TRUE (set.hasSphere());
        setBytes = (size_t) (2 * (72 + hrtf::numSlots) * set.taps) * sizeof (float);
    }
    ASSERT_TRUE (own.deleteFile());
    // The set's responses (ring and sphere) once, and little else.
    EXPECT_GT (saved.getSize(), setBytes);
    EXPECT_LT (saved.getSize(), setBytes + 4096);

    Binaural reopened;
    reopened.p->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (reopened.p->getHrtfName(), "my ears");
    EXPECT_EQ (testhelpers::largestDifference (reopened.render(), heard), 0.0f);
    EXPECT_EQ (reopened.state(), saved);

    // Back to the built-in set: the state holds none again, and such a state
    // (as every session saved before sets existed) means the built-in set.
    reopened.p->useBuiltInHrtf();
    const auto plain = reopened.state();
    EXPECT_FALSE (juce::ValueTree::readFromData (plain.getData(), plain.getSize()).getChildWithName ("HRTF").isValid());
    Binaural other;
    juce::String error;
    ASSERT_TRUE (other.p->loadHrtfFile (kemarSofa, error)) << error;
    other.p->setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_EQ (other.p->getHrtfName(), ReverbAudioProcessor::builtInHrtfName);

    // Damaged sets: the whole state is refused.
    auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    ASSERT_TRUE (tree.getChildWithName ("HRTF").isValid());
    const auto damaged = [&] (const std::function<void (juce::ValueTree&)>& damage)
    {
        auto copy = tree.createCopy();
        auto set = copy.getChildWithName ("HRTF");
        damage (set);
        juce::MemoryOutputStream out;
        copy.writeToStream (out);
        return out.getMemoryBlock();
    };
    const std::pair<const char*, juce::MemoryBlock> damages[] = {
        { "taps disagree", damaged ([] (juce::ValueTree& s) { s.setProperty ("taps", 511, nullptr); }) },
        { "no responses", damaged ([] (juce::ValueTree& s) { s.removeProperty ("responses", nullptr); }) },
        { "rate absurd", damaged ([] (juce::ValueTree& s) { s.setProperty ("rate", 1.0e12, nullptr); }) },
        { "too long", damaged ([] (juce::ValueTree& s)
                               {
                                   s.setProperty ("taps", 4096, nullptr);
                                   juce::MemoryBlock big (2 * 72 * 4096 * sizeof (float), true);
                                   s.setProperty ("responses", big, nullptr);
                               }) },
    };
    for (const auto& [what, state] : damages)
    {
        SCOPED_TRACE (what);
        Binaural b;
        b.p->apvts.getParameter ("Room Size X")->setValueNotifyingHost (0.9f);
        const auto before = b.state();
        b.p->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (b.state(), before);
        EXPECT_EQ (b.p->getHrtfName(), ReverbAudioProcessor::builtInHrtfName);
    }

    // The sphere alone missing (a session of an earlier version) or damaged:
    // the set loads with its ring, as such sessions were heard.
    const std::pair<const char*, juce::MemoryBlock> ringOnly[] = {
        { "no sphere", damaged ([] (juce::ValueTree& s) { s.removeProperty ("sphere", nullptr); }) },
        { "sphere cut short", damaged ([] (juce::ValueTree& s) { s.setProperty ("sphere", juce::MemoryBlock (4096, true), nullptr); }) },
    };
    for (const auto& [what, state] : ringOnly)
    {
        SCOPED_TRACE (what);
        Binaural b;
        b.p->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_NE (b.p->roomIr.getHrtfSet(), nullptr);
        EXPECT_EQ (b.p->getHrtfName(), "my ears");
        EXPECT_FALSE (b.p->roomIr.getHrtfSet()->hasSphere());
    }
}

namespace
{
// A valid SimpleFreeFieldHRIR file, written by netCDF's ncgen as measurement
// software writes them: positions (azimuth, elevation in degrees) and, per
// measurement, both ears' responses of `taps` each (M x 2 x taps).
bool writeSofa (const juce::File& sofa, const std::vector<std::pair<double, double>>& positions, const std::vector<float>& irs,
                int taps, double rate)
{
    std::ostringstream cdl;
    cdl.precision (9);
    cdl << "netcdf own {\ndimensions:\n I = 1 ;\n C = 3 ;\n R = 2 ;\n E = 1 ;\n N = " << taps << " ;\n M = " << positions.size()
        << " ;\nvariables:\n"
           " double ListenerPosition(I, C) ;\n  ListenerPosition:Type = \"cartesian\" ;\n  ListenerPosition:Units = \"metre\" ;\n"
           " double ReceiverPosition(R, C, I) ;\n  ReceiverPosition:Type = \"cartesian\" ;\n  ReceiverPosition:Units = \"metre\" ;\n"
           " double SourcePosition(M, C) ;\n  SourcePosition:Type = \"spherical\" ;\n  SourcePosition:Units = \"degree, degree, metre\" ;\n"
           " double EmitterPosition(E, C, I) ;\n  EmitterPosition:Type = \"cartesian\" ;\n  EmitterPosition:Units = \"metre\" ;\n"
           " double ListenerUp(I, C) ;\n"
           " double ListenerView(I, C) ;\n  ListenerView:Type = \"cartesian\" ;\n  ListenerView:Units = \"metre\" ;\n"
           " double Data.IR(M, R, N) ;\n"
           " double Data.SamplingRate(I) ;\n  Data.SamplingRate:Units = \"hertz\" ;\n"
           " double Data.Delay(I, R) ;\n"
           "\n:Conventions = \"SOFA\" ;\n:Version = \"1.0\" ;\n:SOFAConventions = \"SimpleFreeFieldHRIR\" ;\n"
           ":SOFAConventionsVersion = \"1.0\" ;\n:APIName = \"test\" ;\n:APIVersion = \"1.0\" ;\n:AuthorContact = \"\" ;\n"
           ":Comment = \"\" ;\n:DataType = \"FIR\" ;\n:License = \"none\" ;\n:Organization = \"\" ;\n:References = \"\" ;\n"
           ":RoomType = \"free field\" ;\n:Origin = \"\" ;\n:DateCreated = \"2026-12-13 00:00:00\" ;\n"
           ":DateModified = \"2026-12-13 00:00:00\" ;\n:Title = \"\" ;\n"
           "data:\n ListenerPosition = 0, 0, 0 ;\n ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0 ;\n"
           " EmitterPosition = 0, 0, 0 ;\n ListenerUp = 0, 0, 1 ;\n ListenerView = 1, 0, 0 ;\n"
           " Data.SamplingRate = " << rate << " ;\n Data.Delay = 0, 0 ;\n SourcePosition =";
    for (size_t m = 0; m < positions.size(); ++m)
        cdl << (m > 0 ? ",\n  " : " ") << positions[m].first << ", " << positions[m].second << ", 1.2";
    cdl << " ;\n Data.IR =";
    for (size_t i = 0; i < irs.size(); ++i)
        cdl << (i > 0 ? (i % (size_t) taps == 0 ? ",\n  " : ", ") : " ") << irs[i];
    cdl << " ;\n}\n";

    const auto text = sofa.withFileExtension (".cdl");
    text.replaceWithText (cdl.str());
    juce::ChildProcess ncgen;
    if (! ncgen.start (juce::StringArray { "ncgen", "-k", "nc4", "-o", sofa.getFullPathName(), text.getFullPathName() }))
        return false;
    const auto output = ncgen.readAllProcessOutput();
    if (ncgen.waitForProcessToFinish (120000) && ncgen.getExitCode() == 0)
        return true;
    ADD_FAILURE() << output;
    return false;
}

// `count` measurements spread evenly over the sphere (a Fibonacci lattice), 8 taps each.
juce::File writeSpreadSofa (const juce::File& folder, int count)
{
    std::vector<std::pair<double, double>> positions;
    std::vector<float> irs;
    const double golden = juce::MathConstants<double>::pi * (3.0 - std::sqrt (5.0));
    for (int m = 0; m < count; ++m)
    {
        const double z = 1.0 - 2.0 * (m + 0.5) / count;
        positions.emplace_back (std::fmod (juce::radiansToDegrees (golden * m), 360.0), juce::radiansToDegrees (std::asin (z)));
        for (const float first : { 0.5f, 0.3f })
            irs.insert (irs.end(), { first, 0.2f, -0.1f, 0.05f, 0.0f, 0.0f, 0.0f, 0.0f });
    }
    const auto sofa = folder.getChildFile ("spread-" + juce::String (count) + ".sofa");
    return writeSofa (sofa, positions, irs, 8, 48000.0) ? sofa : juce::File();
}
} // namespace

// Big valid files are read, however busy the machine: the time limit ends
// only a reader that works (or waits) far longer than honest reading takes.
TEST (Sofa, ValidFilesOfManyMeasurementsAreReadOnABusyMachine)
{
    testhelpers::TempFolder tmp;
    std::atomic<bool> done { false };
    std::vector<std::thread> busy;
    for (int k = 0; k < 2; ++k)
        busy.emplace_back ([&] { while (! done) std::atomic_signal_fence (std::memory_order_seq_cst); });
    for (const int count : { 65535, 100000 })
    {
        SCOPED_TRACE (count);
        const auto file = writeSpreadSofa (tmp.dir, count);
        ASSERT_TRUE (file.existsAsFile());
        Binaural b;
        juce::String error;
        EXPECT_TRUE (b.p->loadHrtfFile (file, error)) << error;
        EXPECT_EQ (b.p->getHrtfName(), file.getFileNameWithoutExtension());
    }
    done = true;
    for (auto& t : busy)
        t.join();
}

// The sphere is held to the ring, loaded or restored: a set whose directions
// above or below the horizontal are far louder or quieter than its horizontal
// ones (or hold nothing) keeps its ring alone, and every set is heard in the
// 3-D binaural room at the built-in set's level, and reopens as it was saved.
TEST (Sofa, TheSphereIsHeldToTheRing)
{
    testhelpers::TempFolder tmp;
    const auto kemar = loadSpherical (kemarSofa);
    ASSERT_NE (kemar, nullptr);
    const int taps = (int) kemar->N;
    // KEMAR's measurements, scaled by gainOf (elevation); those it returns 0 for left out.
    const auto variant = [&] (const char* name, const std::function<float (double)>& gainOf)
    {
        std::vector<std::pair<double, double>> positions;
        std::vector<float> irs;
        for (unsigned m = 0; m < kemar->M; ++m)
        {
            const double elevation = kemar->SourcePosition.values[3 * m + 1];
            const float gain = gainOf (elevation);
            if (juce::exactlyEqual (gain, 0.0f))
                continue;
            positions.emplace_back (kemar->SourcePosition.values[3 * m], elevation);
            for (int i = 0; i < 2 * taps; ++i)
                irs.push_back (gain * kemar->DataIR.values[(size_t) m * 2 * (size_t) taps + (size_t) i]);
        }
        const auto file = tmp.dir.getChildFile (juce::String (name) + ".sofa");
        EXPECT_TRUE (writeSofa (file, positions, irs, taps, kemar->DataSamplingRate.values[0]));
        return file;
    };
    const auto horizontal = [] (double elevation) { return std::abs (elevation) < 5.0; };

    const auto render3d = [] (Binaural& b)
    {
        b.p->apvts.getParameter ("Room Model")->setValueNotifyingHost (1.0f);
        return b.render (24000);
    };
    const auto energyDb = [] (const juce::AudioBuffer<float>& x)
    {
        double e = 0.0;
        for (int ch = 0; ch < x.getNumChannels(); ++ch)
            for (int i = 0; i < x.getNumSamples(); ++i)
                e += (double) x.getSample (ch, i) * x.getSample (ch, i);
        return 10.0 * std::log10 (e + 1e-300);
    };
    Binaural builtIn;
    const double reference = energyDb (render3d (builtIn));

    // A session that holds KEMAR's whole set, its sphere then replaced.
    juce::MemoryBlock kemarState;
    {
        Binaural b;
        juce::String error;
        ASSERT_TRUE (b.p->loadHrtfFile (kemarSofa, error)) << error;
        kemarState = b.state();
    }
    const auto withSphere = [&] (const std::function<float (float)>& change)
    {
        auto tree = juce::ValueTree::readFromData (kemarState.getData(), kemarState.getSize());
        auto set = tree.getChildWithName ("HRTF");
        const auto* sphere = set.getProperty ("sphere").getBinaryData();
        juce::MemoryBlock changed (*sphere);
        auto* v = static_cast<float*> (changed.getData());
        for (size_t i = 0; i < changed.getSize() / sizeof (float); ++i)
            v[i] = change (v[i]);
        set.setProperty ("sphere", changed, nullptr);
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    };

    struct Case
    {
        const char* what;
        juce::File file;         // loaded from this file,
        juce::MemoryBlock state; // or else restored from this session
        bool keepsSphere;
    };
    const Case cases[] = {
        { "KEMAR", kemarSofa, {}, true },
        { "loud zenith", variant ("zenith", [&] (double el) { return horizontal (el) ? 1.0f : el > 89.0 ? 30.0f : 0.0f; }), {}, false },
        { "loud sphere", variant ("loud-sphere", [&] (double el) { return horizontal (el) ? 1.0f : 30.0f; }), {}, false },
        { "loud set", variant ("loud-set", [] (double) { return 100.0f; }), {}, true },
        { "silent sphere", {}, withSphere ([] (float) { return 0.0f; }), false },
        { "denormal sphere", {}, withSphere ([] (float v) { return v >= 0.0f ? 1.0e-40f : -1.0e-40f; }), false },
        { "scaled sphere", {}, withSphere ([] (float v) { return 30.0f * v; }), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Binaural b;
        if (c.file != juce::File())
        {
            juce::String error;
            ASSERT_TRUE (b.p->loadHrtfFile (c.file, error)) << error;
            EXPECT_EQ (error.contains ("horizontal plane only"), ! c.keepsSphere) << error;
        }
        else
            b.p->setStateInformation (c.state.getData(), (int) c.state.getSize());
        ASSERT_NE (b.p->roomIr.getHrtfSet(), nullptr);
        EXPECT_EQ (b.p->roomIr.getHrtfSet()->hasSphere(), c.keepsSphere);

        const auto heard = render3d (b);
        bool finite = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < heard.getNumSamples(); ++i)
                finite = finite && std::isfinite (heard.getSample (ch, i));
        EXPECT_TRUE (finite);
        EXPECT_NEAR (energyDb (heard), reference, 3.0);

        const auto saved = b.state();
        Binaural reopened;
        reopened.p->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (reopened.state(), saved);
        EXPECT_EQ (testhelpers::largestDifference (render3d (reopened), heard), 0.0f);
    }
}
