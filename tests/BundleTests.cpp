// Loads the built VST3 bundle through JUCE's own VST3 hosting, as a host would.
#include <juce_audio_formats/juce_audio_formats.h>

#include "plugin/FactoryRooms.h"
#include "DspHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// Path of the built bundle, fixed when the tests are compiled; SetUp fails every test whose bundle
// is not a directory.
const juce::File bundle { VELMORA_VST3_BUNDLE };

// One independent copy of the plug-in, loaded from the bundle at 48 kHz with 512-sample blocks;
// tests build a second one to check that saved state reopens elsewhere, and check `instance` for
// null before using it.
struct Hosted
{
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
    // Declared last, so it is destroyed first, before the format manager that created it.
    std::unique_ptr<juce::AudioPluginInstance> instance;

    Hosted()
    {
        formats.addFormat (new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        // Format 0 is the VST3 format, the only one added just above.
        formats.getFormat (0)->findAllTypesForFile (found, bundle.getFullPathName());
        // Zero types or several types both leave `instance` null, which SetUp reports as a bundle
        // that did not load.
        if (found.size() != 1)
            return;
        description = *found[0];
        juce::String error;
        // The error text is dropped; a failed load shows only as a null instance.
        instance = formats.createPluginInstance (description, 48000.0, 512, error);
    }

    // No bounds check: the index follows the host's parameter order, which the tests expect to be
    // the parameter table's order followed by Bypass and Program.
    juce::AudioProcessorParameter* param (int index) const { return instance->getParameters()[index]; }

    juce::MemoryBlock state() const
    {
        juce::MemoryBlock block;
        // This is the host-level blob: the VST3 wrapper's state, with the component's own chunk
        // inside.
        instance->getStateInformation (block);
        return block;
    }

    // The plug-in's own chunk inside the host's wrapper, read back as a value tree.
    juce::ValueTree pluginTree() const
    {
        const auto block = state();
        // The blob is JUCE's binary-XML form; its IComponent child holds the component chunk as
        // base64 text, and a missing element yields an invalid tree.
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};
        juce::MemoryBlock chunk;
        chunk.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
        // The chunk is read as a binary value tree whose children carry an "id" and a plain
        // "value" for each parameter.
        return juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
    }

    float plainValue (const char* id) const
    {
        // The sentinel -12345 stands in for a parameter missing from the state, so a lost id fails
        // the comparisons instead of reading as zero.
        return (float) pluginTree().getChildWithProperty ("id", id).getProperty ("value", -12345.0);
    }
};

// The host's wrapper around a component chunk of our choosing.
juce::MemoryBlock hostBlobWithChunk (const juce::MemoryBlock& chunk)
{
    // Builds the same shape that `pluginTree` reads back: a VST3PluginState root with an
    // IComponent child holding the chunk as base64.
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock out;
    // Uses the same binary-XML encoding that `getXmlFromBinary` decodes, so `setStateInformation`
    // receives it as a well-formed host blob.
    juce::AudioProcessor::copyXmlToBinary (xml, out);
    return out;
}
} // namespace

class Bundle : public ::testing::Test
{
protected:
    // A fatal failure here skips the test body, so no test runs against a missing bundle or a null
    // instance.
    void SetUp() override
    {
        ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
        ASSERT_NE (hosted.instance, nullptr) << "the bundle did not load";
    }

    Hosted hosted;
};

TEST_F (Bundle, IdentityAsTheHostSeesIt)
{
    // These strings come from scanning the bundle and must match the plug-in's build settings.
    const auto& d = hosted.description;
    EXPECT_EQ (d.name, "Velmora mono in");
    EXPECT_EQ (d.manufacturerName, "Quarrendel");
    EXPECT_EQ (d.version, "0.0.4");
    EXPECT_EQ (d.category, "Fx|Reverb|Spatial|Stereo");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (hosted.instance->getName(), "Velmora mono in");
    EXPECT_EQ (hosted.instance->getBusCount (true), 1);
    EXPECT_EQ (hosted.instance->getBusCount (false), 1);
    EXPECT_EQ (hosted.instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (hosted.instance->getBus (false, 0)->getName(), "Output");
    // One input bus and one output bus carrying one and two channels: a mono-in, stereo-out
    // default layout.
    EXPECT_EQ (hosted.instance->getTotalNumInputChannels(), 1);
    EXPECT_EQ (hosted.instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (hosted.instance->acceptsMidi());
    EXPECT_FALSE (hosted.instance->producesMidi());
    EXPECT_EQ (hosted.instance->getLatencySamples(), 0);
}

TEST_F (Bundle, ModuleInfoListsTheThreeClasses)
{
    // The module info file sits inside the bundle's resources and describes the factory classes
    // without loading the binary.
    const auto file = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (file.existsAsFile());
    const auto json = juce::JSON::parse (file);
    const auto* classes = json.getProperty ("Classes", {}).getArray();
    ASSERT_NE (classes, nullptr);

    // Classes are compared by position, so their order in the file matters as well as their
    // contents.
    const std::vector<std::pair<const char*, const char*>> expected {
        { "ABCDEF019182FAEB5A4F4C56515A3538", "Audio Module Class" },
        { "ABCDEF011234ABCD5A4F4C56515A3538", "Component Controller Class" },
        { "ABCDEF01C0DEF00D5A4F4C56515A3538", "Plugin Compatibility Class" },
    };
    // A fatal check on the count keeps the `getReference` calls in the loop within range.
    ASSERT_EQ ((size_t) classes->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& c = classes->getReference ((int) i);
        EXPECT_EQ (c.getProperty ("CID", {}).toString(), expected[i].first);
        EXPECT_EQ (c.getProperty ("Category", {}).toString(), expected[i].second);
        EXPECT_EQ (c.getProperty ("Name", {}).toString(), "Velmora mono in");
        EXPECT_EQ (c.getProperty ("Vendor", {}).toString(), "Quarrendel");
        EXPECT_EQ (c.getProperty ("Version", {}).toString(), "0.0.4");
        EXPECT_EQ (c.getProperty ("SDKVersion", {}).toString(), "VST 3.7.12");
    }
    EXPECT_EQ (json.getProperty ("Name", {}).toString(), "Velmora mono in");
    EXPECT_EQ (json.getProperty ("Factory Info", {}).getProperty ("Vendor", {}).toString(), "Quarrendel");
}

TEST_F (Bundle, BusLayouts)
{
    // Each case gives an input set, an output set, whether the layout should be accepted, and a
    // description printed on failure.
    for (const auto& c : testhelpers::layoutCases())
        EXPECT_EQ (hosted.instance->checkBusesLayoutSupported (testhelpers::makeLayout (c.in, c.out)), c.accepted)
            << c.what;
}

TEST_F (Bundle, ParametersAsTheHostSeesThem)
{
    const auto& table = testhelpers::parameterTable();
    const auto& params = hosted.instance->getParameters();
    // VST3 requires a bypass parameter; JUCE's client adds its own after ours,
    // then the program list's selector.
    ASSERT_EQ ((size_t) params.size(), table.size() + 2);
    // The Bypass parameter must sit directly after the table's parameters, and Program must be
    // last.
    EXPECT_EQ (params[(int) table.size()]->getName (100), "Bypass");
    EXPECT_EQ (params.getLast()->getName (100), "Program");

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        auto* p = params[(int) i];
        SCOPED_TRACE (row.id);
        EXPECT_EQ (p->getName (100), row.id);
        EXPECT_TRUE (p->isAutomatable());
        // Converts the table's plain default with the table's own range and skew, so the plug-in
        // must use the same mapping for the host's normalised values to match.
        const auto defaultNorm = juce::NormalisableRange<float> (row.minimum, row.maximum, row.interval, row.skew)
                                     .convertTo0to1 (row.defaultValue);
        EXPECT_NEAR (p->getDefaultValue(), defaultNorm, 1e-6f);
        EXPECT_NEAR (p->getValue(), defaultNorm, 1e-6f);
        // The saved state must hold each default in plain units, not normalised ones.
        EXPECT_NEAR (hosted.plainValue (row.id), row.defaultValue, 1e-6f);
    }

    // Normalised values reach the plug-in through its own mapping and snapping.
    struct Mapping { int index; float normalised; float plain; const char* text; };
    // Each entry gives a table index, a normalised value the host sends, and the plain value the
    // state must then hold. Index 12 is a four-way choice whose ends read 3 ("Binaural") and 0
    // ("XY"). Index 4 receives 12.4 on a 360-wide span starting at -180 and must snap to 12. For
    // index 7, 0.5 must give 0.103.
    const std::vector<Mapping> mappings {
        { 12, 1.0f, 3.0f, "Binaural" },
        { 12, 0.0f, 0.0f, "XY" },
        { 4, (12.4f + 180.0f) / 360.0f, 12.0f, nullptr },
        { 7, 0.5f, 0.103f, nullptr },
        { 0, 0.5f, 5.5f, nullptr },
        { 13, 0.0f, 0.0f, nullptr },
    };
    for (const auto& m : mappings)
    {
        auto* p = params[m.index];
        p->setValueNotifyingHost (m.normalised);
        EXPECT_NEAR (hosted.plainValue (table[(size_t) m.index].id), m.plain, 1e-5f) << table[(size_t) m.index].id;
        if (m.text != nullptr)
        {
            // Display text is checked only for entries that give one.
            EXPECT_EQ (p->getCurrentValueAsText(), m.text);
        }
    }
}

TEST_F (Bundle, StateRoundTripThroughTheHost)
{
    // A fixed seed makes the chosen values the same on every run.
    juce::Random rng (99);
    const auto& table = testhelpers::parameterTable();
    // Each away from its default, on the far side of the range from it.
    for (size_t i = 0; i < table.size(); ++i)
    {
        auto* parameter = hosted.param ((int) i);
        const float d = parameter->getDefaultValue();
        // A default below 0.5 sends the parameter into [0.75, 1), otherwise into [0, 0.25), so
        // each value lands at least 0.25 away from its default and stays different after snapping.
        parameter->setValueNotifyingHost (d < 0.5f ? 0.75f + 0.25f * rng.nextFloat() : 0.25f * rng.nextFloat());
    }
    const auto saved = hosted.state();
    const auto savedTree = hosted.pluginTree();
    ASSERT_TRUE (savedTree.isValid());

    // A second instance loaded from the same bundle, which starts at its own defaults.
    Hosted fresh;
    ASSERT_NE (fresh.instance, nullptr);
    fresh.instance->setStateInformation (saved.getData(), (int) saved.getSize());
    // The restored chunk must match the saved one in every property and child.
    EXPECT_TRUE (fresh.pluginTree().isEquivalentTo (savedTree));

    // The host is told the restored values, snapped to their steps.
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        // The plain value is read from the original instance, then compared exactly with the
        // restored one.
        const float plain = hosted.plainValue (row.id);
        EXPECT_NE (plain, row.defaultValue) << row.id;
        EXPECT_EQ (fresh.plainValue (row.id), plain) << row.id;
        const auto range = juce::NormalisableRange<float> (row.minimum, row.maximum, row.interval, row.skew);
        // The restored instance's host-side normalised value must match the saved plain value,
        // which shows the host was told of the restore.
        EXPECT_NEAR (fresh.param ((int) i)->getValue(), range.convertTo0to1 (plain), 1e-6f) << row.id;
    }
}

// The factory rooms as the host's program list: choosing one sets the
// parameters the host sees, and its saved state reopens on the same values.
TEST_F (Bundle, FactoryRoomsAreTheHostsPrograms)
{
    auto& p = *hosted.instance;
    // The host's program list is the factory room list, in the same order and with the same names.
    ASSERT_EQ (p.getNumPrograms(), FactoryRooms::count());
    for (int index = 0; index < p.getNumPrograms(); ++index)
        EXPECT_EQ (p.getProgramName (index), FactoryRooms::name (index));
    EXPECT_EQ (p.getProgramName (0), "Default");

    // This choice needs at least six factory rooms.
    const int chosen = 5;
    p.setCurrentProgram (chosen);
    EXPECT_EQ (p.getCurrentProgram(), chosen);
    for (const auto& [id, value] : FactoryRooms::values (chosen))
        EXPECT_NEAR (hosted.plainValue (id.toRawUTF8()), value, 1.0e-5f * std::max (1.0f, std::abs (value))) << id;

    const auto saved = hosted.state();
    Hosted fresh;
    ASSERT_NE (fresh.instance, nullptr);
    fresh.instance->setStateInformation (saved.getData(), (int) saved.getSize());
    // The chosen program must come back along with the parameter values.
    EXPECT_TRUE (fresh.pluginTree().isEquivalentTo (hosted.pluginTree()));
    EXPECT_EQ (fresh.instance->getCurrentProgram(), chosen);
}

// Every factory room, chosen from the VST3 program list and bounced offline,
// sounds as the render tool renders it (the same engine, the same room).
TEST_F (Bundle, EveryFactoryRoomRendersAsTheRenderToolDoes)
{
    // One temporary folder holds each room's render; `room.wav` is overwritten for every room.
    testhelpers::TempFolder folder;
    for (int index = 0; index < FactoryRooms::count(); ++index)
    {
        const auto name = FactoryRooms::name (index);
        SCOPED_TRACE (name.toStdString());
        const auto file = folder.dir.getChildFile ("room.wav");
        juce::ChildProcess tool;
        // The render tool renders an impulse through the named room with a 0.5 s tail; stream
        // flags of 0 capture none of its output.
        ASSERT_TRUE (tool.start (juce::StringArray { VELMORA_RENDER_TOOL, "--impulse", "--room", name, "--tail", "0.5", "--output",
                                                     file.getFullPathName() },
                                 0));
        tool.waitForProcessToFinish (120000);
        // A non-zero exit code stops this room's check before its file is read.
        ASSERT_EQ (tool.getExitCode(), 0u);
        juce::WavAudioFormat wav;
        // Passing true hands the stream to the reader, which also deletes it if opening fails.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> expected (2, (int) reader->lengthInSamples);
        // Reads the whole file into two channels, starting at sample 0 of both the buffer and the
        // file.
        reader->read (&expected, 0, expected.getNumSamples(), 0, true, true);

        Hosted fresh;
        ASSERT_NE (fresh.instance, nullptr);
        auto& p = *fresh.instance;
        ASSERT_TRUE (p.setBusesLayout (testhelpers::makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
        p.setCurrentProgram (index);
        // Renders offline, as a host's bounce does.
        p.setNonRealtime (true);
        p.prepareToPlay (48000.0, 512);
        const auto rendered = testhelpers::renderImpulse (p, expected.getNumSamples(), 512);
        p.releaseResources();
        // Requires a real signal, so the comparison below cannot pass between two silent buffers.
        EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.01f);
        EXPECT_LT (testhelpers::largestDifference (rendered, expected), 1.0e-4f);
    }
}

TEST_F (Bundle, RestoringInTheSameInstanceReadsBackWhatWasSaved)
{
    // As a plug-in checker does it: random values, save, other random values,
    // restore; every parameter must read what it read when saved (a switch left
    // at a raw 0.68 used to read 0.68 after the restore, not 1).
    const int count = (int) testhelpers::parameterTable().size();
    // Fifty seeds cover many random combinations of raw, unsnapped values.
    for (int seed = 0; seed < 50; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        juce::Random rng (seed);
        for (int i = 0; i < count; ++i)
            hosted.param (i)->setValueNotifyingHost (rng.nextFloat());
        const auto saved = hosted.state();
        // What the state holds, in the host's normalised terms.
        const auto tree = hosted.pluginTree();
        std::vector<float> expected;
        for (const auto& row : testhelpers::parameterTable())
        {
            const auto range = juce::NormalisableRange<float> (row.minimum, row.maximum, row.interval, row.skew);
            // The expected values come from the saved plain values, already snapped, converted
            // back to normalised form; a switch sent a raw value must read its snapped position
            // after the restore.
            const auto plain = (float) tree.getChildWithProperty ("id", row.id).getProperty ("value");
            expected.push_back (range.convertTo0to1 (plain));
        }
        for (int i = 0; i < count; ++i)
            hosted.param (i)->setValueNotifyingHost (rng.nextFloat());
        // Restores into the same instance, which now holds a second random set that the restore
        // must fully overwrite.
        hosted.instance->setStateInformation (saved.getData(), (int) saved.getSize());
        for (int i = 0; i < count; ++i)
            EXPECT_NEAR (hosted.param (i)->getValue(), expected[(size_t) i], 1e-6f) << testhelpers::parameterTable()[(size_t) i].id;
    }
}

TEST_F (Bundle, CorruptStateChangesNothing)
{
    // The reference state has parameter 0 at 0.75; the other instance sets 0.1, so a bad blob that
    // was partly applied would show as a change.
    hosted.instance->getParameters()[0]->setValueNotifyingHost (0.75f);
    const auto before = hosted.pluginTree();

    Hosted other;
    ASSERT_NE (other.instance, nullptr);
    other.instance->getParameters()[0]->setValueNotifyingHost (0.1f);
    juce::MemoryOutputStream chunk;
    other.pluginTree().writeToStream (chunk);

    // Each bad blob is derived from a valid chunk, wrapped as the host would wrap it, and must
    // leave the state exactly as it was.
    for (const auto& [what, blob] : testhelpers::badStateBlobs (chunk.getMemoryBlock()))
    {
        const auto hostBlob = hostBlobWithChunk (blob);
        hosted.instance->setStateInformation (hostBlob.getData(), (int) hostBlob.getSize());
        EXPECT_TRUE (hosted.pluginTree().isEquivalentTo (before)) << what;
    }
    // JUCE's own trailer after the plug-in's state, declaring private data far
    // longer than the state: the wrapper must not read past it.
    for (const juce::uint64 declared : { (juce::uint64) 0x7fffffff, ~(juce::uint64) 0 })
    {
        juce::MemoryOutputStream trailer;
        // The trailer holds the valid chunk, a zero, the declared length, then the marker text, in
        // that order; even the valid chunk must not be applied when the trailer is bad.
        trailer.write (chunk.getData(), chunk.getDataSize());
        trailer.writeInt64 (0);
        trailer.writeInt64 ((juce::int64) declared);
        trailer << "JUCEPrivateData";
        const auto hostBlob = hostBlobWithChunk (trailer.getMemoryBlock());
        hosted.instance->setStateInformation (hostBlob.getData(), (int) hostBlob.getSize());
        EXPECT_TRUE (hosted.pluginTree().isEquivalentTo (before)) << "private data of " << declared << " bytes";
    }
    // Garbage in the host's own wrapper too.
    const char junk[] = "not a state at all";
    // Raw bytes, including the terminating null, that are not in the binary-XML form at all.
    hosted.instance->setStateInformation (junk, (int) sizeof (junk));
    EXPECT_TRUE (hosted.pluginTree().isEquivalentTo (before));
}

TEST_F (Bundle, MonoInputFlowsToBothChannels)
{
    auto& p = *hosted.instance;
    ASSERT_TRUE (p.setBusesLayout (testhelpers::makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
    p.prepareToPlay (48000.0, 512);

    // Before any room is computed both paths pass the input: twice the input on
    // each channel, through the 15 Hz high-pass.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Energy is summed only over blocks 4 to 7, so the first 2048 samples, where the high-pass is
    // starting up, are left out.
    double inEnergy = 0.0, outEnergy[2] = {};
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.25f * std::sin (0.05f * (float) (i + block * 512)));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            inEnergy += block >= 4 ? (double) buffer.getSample (0, i) * buffer.getSample (0, i) : 0.0;
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                outEnergy[ch] += block >= 4 ? (double) buffer.getSample (ch, i) * buffer.getSample (ch, i) : 0.0;
    }
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (outEnergy[ch] / inEnergy, 4.0, 0.08) << "channel " << ch;
    p.releaseResources();
}

namespace
{
// An impulse through the hosted plug-in at the pace of real time.
juce::AudioBuffer<float> renderImpulse (juce::AudioPluginInstance& p, int length, int block = 512)
{
    // Passes the instance's current sample rate as the helper's fourth argument.
    return testhelpers::renderImpulse (p, length, block, p.getSampleRate());
}

// Lets the plug-in's timer and workers run while the host keeps processing silence.
void keepPlaying (juce::AudioPluginInstance& p, int milliseconds)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Runs silent blocks until the given number of milliseconds has passed on the millisecond
    // counter.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        // Pumping for 10 ms between blocks lets the message thread's timers run while processing
        // continues.
        testhelpers::pump (10);
    }
}

// Sums squared samples of one channel over [from, to); the caller keeps both bounds within the
// buffer.
double energy (const juce::AudioBuffer<float>& b, int ch, int from, int to)
{
    double e = 0.0;
    for (int i = from; i < to; ++i)
        e += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return e;
}
} // namespace

TEST_F (Bundle, ReverberatesAnImpulseAndFollowsParameterChanges)
{
    auto& p = *hosted.instance;
    constexpr double rate = 48000.0;
    ASSERT_TRUE (p.setBusesLayout (testhelpers::makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
    p.prepareToPlay (rate, 512);
    // Three seconds of processing give the plug-in's background work time to finish before the
    // first measurement.
    keepPlaying (p, 3000);

    // Default room: source 0.5 x 4.7 m = 2.35 m in front of the listener.
    const int length = (int) rate;
    const auto response = renderImpulse (p, length);
    int peak = 0;
    // Finds the first sample of largest magnitude on channel 0; later samples of equal magnitude
    // do not replace it.
    for (int i = 0; i < length; ++i)
        if (std::abs (response.getSample (0, i)) > std::abs (response.getSample (0, peak)))
            peak = i;
    // 2.35 / 340 * 48000 is about 331.8 samples, so the peak must fall between 331 and (int) 379.8
    // + 12 = 391.
    const double directDelay = 2.35 / 340.0 * rate;
    EXPECT_GE (peak, (int) directDelay) << "direct sound too early";
    EXPECT_LE (peak, (int) (directDelay + 0.001 * rate) + 12) << "direct sound too late";

    // The host is told how long the reverb rings: about a second, where the
    // response's energy ends (its last reflection order would be 60 800 taps).
    EXPECT_GT (p.getTailLengthSeconds(), 0.5);
    // 60800 / 48000 gives an upper bound of about 1.27 s.
    EXPECT_LT (p.getTailLengthSeconds(), 60800.0 / rate);

    // A tail that decays: each 100 ms holds less than the one before, and there is one.
    const int tenth = (int) (0.1 * rate);
    // Windows are 4800 samples and start 50 samples after the peak, so the direct sound stays out
    // of them.
    double previous = energy (response, 0, peak + 50, peak + 50 + tenth);
    EXPECT_GT (previous, 1e-4);
    // Every later full window must hold less energy than the one before; a partial window at the
    // end is skipped.
    for (int start = peak + 50 + tenth; start + tenth <= length; start += tenth)
    {
        const double e = energy (response, 0, start, start + tenth);
        EXPECT_LT (e, previous) << "at " << start;
        previous = e;
    }

    // A bigger room: the host moves "Room Size X" and, after a while, the response changes.
    p.getParameters()[0]->setValueNotifyingHost (1.0f);
    keepPlaying (p, 4000);
    const auto bigger = renderImpulse (p, length);
    double difference = 0.0;
    for (int i = 0; i < length; ++i)
        difference += std::abs (bigger.getSample (0, i) - response.getSample (0, i));
    EXPECT_GT (difference, 1.0);
    p.releaseResources();
}
