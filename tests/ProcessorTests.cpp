/*
 * Checks ReverbAudioProcessor's host-facing side: identity, buses, parameters with their ranges
 * and snapping, factory programs, and saving and restoring state, including malformed and stored
 * blobs. The helpers go through apvts. param looks a parameter up by ID and reports a missing one,
 * raw reads its plain value, setRaw converts a plain value to the 0..1 range before setting it,
 * and stateOf returns getStateInformation's bytes. Expected IDs, ranges and defaults come from
 * testhelpers::parameterTable. Many tests compare whole stateOf blocks to show that a call changed
 * nothing at all.
 */
#include "plugin/FactoryRooms.h"
#include "plugin/PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
juce::RangedAudioParameter& param (ReverbAudioProcessor& p, const char* id)
{
    auto* parameter = p.apvts.getParameter (id);
    // EXPECT_NE records the failure with the ID but lets the test carry on.
    EXPECT_NE (parameter, nullptr) << id;
    return *parameter;
}

// getRawParameterValue holds the plain value, as in metres or decibels, not the 0..1 value that
// hosts set.
float raw (ReverbAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// setValueNotifyingHost takes a 0..1 value, so the plain value goes through convertTo0to1 first.
// Out-of-range values clamp, as ValuesSnapToTheirInterval shows.
void setRaw (ReverbAudioProcessor& p, const char* id, float value)
{
    auto& parameter = param (p, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

juce::MemoryBlock stateOf (ReverbAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

TEST (Processor, IdentityAndPrograms)
{
    ReverbAudioProcessor p;
    EXPECT_EQ (p.getName(), "Velmora mono in");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    // No tail and no latency are reported to the host.
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getLatencySamples(), 0);

    // Programs out of range, and renaming, change nothing.
    EXPECT_EQ (p.getProgramName (0), "Default");
    // Indexes one past the end, or negative, give an empty name instead of failing.
    EXPECT_EQ (p.getProgramName (p.getNumPrograms()), "");
    EXPECT_EQ (p.getProgramName (-1), "");
    // A parameter is moved off its default first, so a program switch to "Default" would show up
    // in the state comparison.
    setRaw (p, "Room Size X", 7.0f);
    const auto before = stateOf (p);
    // Every index here is out of range: one past the last program, 1000 and -1. Each must be
    // ignored, and renaming program 0 must not take effect either.
    for (int index : { p.getNumPrograms(), 1000, -1 })
    {
        p.setCurrentProgram (index);
        p.changeProgramName (0, "renamed");
        EXPECT_EQ (p.getCurrentProgram(), 0);
    }
    EXPECT_EQ (p.getProgramName (0), "Default");
    // The whole saved state must be byte-for-byte unchanged.
    EXPECT_EQ (stateOf (p), before);

    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    // One input channel and two output channels.
    EXPECT_EQ (p.getMainBusNumInputChannels(), 1);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

// Each factory room sets every parameter to its own value, and "Default" is
// exactly the parameters' defaults, whatever the parameters held before.
TEST (Processor, FactoryRoomsRecallTheirValues)
{
    ReverbAudioProcessor p;
    ASSERT_GE (p.getNumPrograms(), 6);
    juce::StringArray names;
    // Before each program, every parameter is scrambled with seeded random values, so a program
    // that leaves any parameter untouched fails the comparison.
    juce::Random rng (5);
    for (int index = 0; index < p.getNumPrograms(); ++index)
    {
        SCOPED_TRACE (p.getProgramName (index));
        names.addIfNotAlreadyThere (p.getProgramName (index));
        for (const auto& row : testhelpers::parameterTable())
            param (p, row.id).setValueNotifyingHost (rng.nextFloat());

        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), index);
        // The list must have as many entries as the table and contain every table ID.
        const auto values = FactoryRooms::values (index);
        ASSERT_EQ (values.size(), testhelpers::parameterTable().size());
        for (const auto& row : testhelpers::parameterTable())
        {
            const auto it = std::find_if (values.begin(), values.end(), [&] (auto& v) { return v.first == row.id; });
            ASSERT_NE (it, values.end()) << row.id;
            // Program 0 is checked against the table's defaults rather than its own listed values,
            // tying "Default" to the parameters' defaults.
            const float expected = index == 0 ? row.defaultValue : it->second;
            // The tolerance is relative for large values. For example, an expected -12 allows
            // 1.2e-5, and anything within ±1 allows 1e-6.
            EXPECT_NEAR (raw (p, row.id), expected, 1.0e-6f * std::max (1.0f, std::abs (expected))) << row.id;
            // Each factory value must also lie inside its parameter's range, so that recalling it
            // cannot be clamped.
            EXPECT_GE (expected, row.minimum) << row.id;
            EXPECT_LE (expected, row.maximum) << row.id;
        }
    }
    EXPECT_EQ (names.size(), p.getNumPrograms()) << "names must differ";
    EXPECT_TRUE (names.contains ("Vocal booth"));
}

// A session stores values: reloading one saved after choosing a room gives
// the same values and shows that room again; once edited, it shows "Default".
TEST (Processor, SessionSavedAfterChoosingARoomReloadsIt)
{
    // Starts at 1, since "Default" is covered at the end of each pass.
    for (int index = 1; index < FactoryRooms::count(); ++index)
    {
        SCOPED_TRACE (FactoryRooms::name (index));
        ReverbAudioProcessor chosen;
        chosen.setCurrentProgram (index);
        const auto saved = stateOf (chosen);

        // A fresh processor must recognise the program from the restored values alone, and must
        // save the very same bytes again.
        ReverbAudioProcessor reopened;
        reopened.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (reopened.getCurrentProgram(), index);
        EXPECT_EQ (stateOf (reopened), saved);
        for (const auto& row : testhelpers::parameterTable())
            EXPECT_FLOAT_EQ (raw (reopened, row.id), raw (chosen, row.id)) << row.id;

        // One edit away from the factory values makes the reloaded session report program 0.
        setRaw (chosen, "SourceX", 0.13f);
        const auto edited = stateOf (chosen);
        reopened.setStateInformation (edited.getData(), (int) edited.getSize());
        EXPECT_EQ (reopened.getCurrentProgram(), 0);
    }
}

TEST (Processor, OnlyMonoInStereoOutIsAccepted)
{
    ReverbAudioProcessor p;
    // layoutCases pairs input and output layouts with whether the processor should accept them.
    for (const auto& c : testhelpers::layoutCases())
        EXPECT_EQ (p.checkBusesLayoutSupported (testhelpers::makeLayout (c.in, c.out)), c.accepted) << c.what;
}

TEST (Processor, ParametersInOrderWithRangesAndDefaults)
{
    ReverbAudioProcessor p;
    const auto& params = p.getParameters();
    const auto& table = testhelpers::parameterTable();
    ASSERT_EQ ((size_t) params.size(), table.size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        // Each parameter must be ranged, in the same order as the table.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        // The displayed name is the ID itself, even with room for 100 characters.
        EXPECT_EQ (ranged->getName (100), row.id);
        EXPECT_EQ (ranged->getLabel(), "");
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        // The 3-D room's parameters came after "Update", in a later version,
        // and "Furnishing" after them, later still.
        EXPECT_EQ (ranged->getVersionHint(), i < 14 ? 0 : i < 21 ? 1 : 2);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_FLOAT_EQ (raw (p, row.id), row.defaultValue);
    }

    auto* type = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("Reverb type"));
    ASSERT_NE (type, nullptr);
    // Choice index 3 is "Binaural", which ValuesSnapToTheirInterval depends on.
    EXPECT_EQ (type->choices, (juce::StringArray { "XY", "MS with Cardio", "MS with Omni", "Binaural" }));
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p.apvts.getParameter ("Update")), nullptr);
    EXPECT_EQ (raw (p, "Room Size Y"), 4.6999998f);
}

TEST (Processor, ValuesSnapToTheirInterval)
{
    ReverbAudioProcessor p;
    setRaw (p, "ListenerO", 12.4f);
    // 12.4 snaps to the nearest step, 12.
    EXPECT_EQ (raw (p, "ListenerO"), 12.0f);
    setRaw (p, "Damping", 0.0504f);
    EXPECT_NEAR (raw (p, "Damping"), 0.05f, 1e-6f);

    param (p, "Damping").setValueNotifyingHost (0.5f);
    // Normalised 0.5 goes through the range's skew and snapping, which lands at 0.103.
    EXPECT_NEAR (raw (p, "Damping"), 0.103f, 1e-6f);

    // Normalised 1.0 selects the last choice, index 3.
    param (p, "Reverb type").setValueNotifyingHost (1.0f);
    EXPECT_EQ (raw (p, "Reverb type"), 3.0f);
    EXPECT_EQ (param (p, "Reverb type").getCurrentValueAsText(), "Binaural");

    // Out-of-range requests clamp, never leave the range.
    setRaw (p, "Room Size X", 1000.0f);
    // 1000 clamps to the maximum of 10, and normalised -3 clamps to the minimum of 1.
    EXPECT_EQ (raw (p, "Room Size X"), 10.0f);
    param (p, "Room Size X").setValueNotifyingHost (-3.0f);
    EXPECT_EQ (raw (p, "Room Size X"), 1.0f);
}

TEST (Processor, StateRoundTripRestoresEveryValue)
{
    ReverbAudioProcessor source;
    const std::vector<std::pair<const char*, float>> changes {
        { "Room Size X", 6.25f }, { "Room Size Y", 2.5f }, { "ListenerX", 0.2f }, { "ListenerY", 0.9f },
        { "ListenerO", -135.0f }, { "SourceX", 0.33f }, { "SourceY", 0.1f }, { "Damping", 0.2f },
        { "HF Damping", 0.25f }, { "Stereo Width", 0.875f }, { "Direct Level", -12.5f },
        { "Reflections Level", 4.0f }, { "Reverb type", 3.0f }, { "Update", 0.0f },
        { "Room Model", 1.0f }, { "Room Size Z", 4.4f }, { "ListenerZ", 0.2f }, { "SourceZ", 0.85f },
        { "Walls", 5.0f }, { "Floor", 10.0f }, { "Ceiling", 12.0f }, { "Furnishing", 2.0f },
    };
    // Every listed value differs from its default, so a value that is not restored shows up in the
    // comparison.
    for (auto [id, value] : changes)
        setRaw (source, id, value);

    // The state is appended to whatever the host's block already holds.
    juce::MemoryBlock block ("HOST", 4);
    source.getStateInformation (block);
    ASSERT_GT (block.getSize(), 4u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) block.getData(), 4), "HOST");

    // The saved tree has type "Parameters" and one child per table row.
    const auto tree = juce::ValueTree::readFromData ((const char*) block.getData() + 4, block.getSize() - 4);
    EXPECT_EQ (tree.getType().toString(), "Parameters");
    EXPECT_EQ (tree.getNumChildren(), (int) testhelpers::parameterTable().size());

    ReverbAudioProcessor restored;
    // Only the bytes after the host's prefix are handed back.
    restored.setStateInformation ((const char*) block.getData() + 4, (int) block.getSize() - 4);
    for (const auto& row : testhelpers::parameterTable())
        EXPECT_EQ (raw (restored, row.id), raw (source, row.id)) << row.id;
    // "Update" was saved as 0, yet updateEnabled stays true after the restore.
    EXPECT_TRUE (restored.updateEnabled) << "the editor's flag is not state";
}

TEST (Processor, ARestoreReadsBackEveryValueAsSaved)
{
    // A host saves with "Update" on, sets it to 0.68 (still on, once snapped)
    // and restores: it reads 1 again, not 0.68. The same for off.
    for (const float saved : { 1.0f, 0.0f })
    {
        ReverbAudioProcessor p;
        // Cast to the base class for getValue, which reads the normalised value.
        auto& update = *static_cast<juce::AudioProcessorParameter*> (p.apvts.getParameter ("Update"));
        update.setValueNotifyingHost (saved);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        update.setValueNotifyingHost (saved > 0.5f ? 0.68f : 0.32f);
        p.setStateInformation (state.getData(), (int) state.getSize());
        // Exact equality is required: the restore must write the saved value even though the
        // on/off reading has not changed.
        EXPECT_EQ (update.getValue(), saved);
    }
}

TEST (Processor, UnreadableStateChangesNothing)
{
    ReverbAudioProcessor p;
    // p is moved off its defaults so that any partial restore would change its state.
    setRaw (p, "Room Size X", 8.0f);
    setRaw (p, "Reverb type", 0.0f);
    const auto before = stateOf (p);

    ReverbAudioProcessor other;
    setRaw (other, "Room Size X", 2.0f);
    setRaw (other, "Damping", 0.5f);
    // The bad blobs come from a state with different values, so anything from them that was
    // applied would be visible.
    auto blobs = testhelpers::badStateBlobs (stateOf (other));

    // A tree of the right type whose value is not a finite number.
    juce::ValueTree nan ("Parameters");
    juce::ValueTree child ("PARAM");
    child.setProperty ("id", "Room Size X", nullptr);
    child.setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);
    nan.appendChild (child, nullptr);
    juce::MemoryOutputStream nanStream;
    nan.writeToStream (nanStream);
    blobs.emplace_back ("NaN value", nanStream.getMemoryBlock());

    // Every blob must leave the state byte-for-byte identical.
    for (const auto& [what, blob] : blobs)
    {
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (p), before) << what;
    }
    // A null pointer with a nonzero size must also change nothing.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (stateOf (p), before) << "null pointer";
}


TEST (Processor, StateSavedByVersion004StillLoads)
{
    // Written by 0.0.4's getStateInformation with every parameter away from its default.
    juce::MemoryBlock blob;
    // ASSERT stops the test if the fixture file cannot be read.
    ASSERT_TRUE (juce::File (VELMORA_FIXTURES).getChildFile ("state-0.0.4.bin").loadFileAsData (blob));
    ReverbAudioProcessor p;
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    // The blob holds fourteen parameters, each away from its default.
    const std::vector<std::pair<const char*, float>> expected {
        { "Room Size X", 7.25f }, { "Room Size Y", 2.5f }, { "ListenerX", 0.3f }, { "ListenerY", 0.6f },
        { "ListenerO", -45.0f }, { "SourceX", 0.8f }, { "SourceY", 0.2f }, { "Damping", 0.2f },
        { "HF Damping", 0.05f }, { "Stereo Width", 0.75f }, { "Direct Level", -6.0f },
        { "Reflections Level", 3.0f }, { "Reverb type", 3.0f }, { "Update", 0.0f },
    };
    for (auto [id, value] : expected)
        EXPECT_FLOAT_EQ (raw (p, id), value) << id;
    // A session from before the 3-D room is a floor plan, with the 3-D
    // settings at their defaults; saved again, it keeps all of that.
    for (const auto& row : testhelpers::parameterTable())
    {
        // Every parameter not in the blob must read its default.
        if (std::none_of (expected.begin(), expected.end(), [&] (auto& e) { return juce::String (e.first) == row.id; }))
        {
            EXPECT_FLOAT_EQ (raw (p, row.id), row.defaultValue) << row.id;
        }
    }
    EXPECT_EQ (p.makeRequest().model, (int) RoomModel::floorPlan);
    // Saving and restoring again must reproduce the same bytes.
    ReverbAudioProcessor again;
    const auto saved = stateOf (p);
    again.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (stateOf (again), saved);
}

TEST (Processor, HostileStateIsRefusedWithoutHarm)
{
    // Session files are untrusted: counts that would allocate gigabytes, trees
    // nested beyond any stack, and a thousand mutations of a real state.
    juce::MemoryBlock valid;
    {
        ReverbAudioProcessor source;
        setRaw (source, "Room Size X", 5.0f);
        source.getStateInformation (valid);
    }

    std::vector<std::pair<std::string, juce::MemoryBlock>> blobs;
    {
        // After the type name, this writes a compressed int by hand: length byte 4, then
        // 0x7fffffff, as the property count.
        juce::MemoryOutputStream s;
        s.writeString ("Parameters");
        s.writeByte (4), s.writeInt (0x7fffffff); // 2^31 - 1 properties, in 16 bytes
        blobs.emplace_back ("2^31 properties", s.getMemoryBlock());
    }
    {
        // Each level writes zero properties, one child and a child type "A", so each child opens
        // the next level, 50000 deep.
        juce::MemoryOutputStream s;
        s.writeString ("Parameters");
        for (int depth = 0; depth < 50000; ++depth)
            s.writeCompressedInt (0), s.writeCompressedInt (1), s.writeString ("A");
        blobs.emplace_back ("nested 50 000 deep", s.getMemoryBlock());
    }
    {
        // One property, "blob", whose value claims 1000000 bytes: the marker byte plus 999999 data
        // bytes. It is followed by zero children.
        juce::MemoryOutputStream s;
        s.writeString ("Parameters");
        s.writeCompressedInt (1), s.writeString ("blob"), s.writeCompressedInt (1000000), s.writeByte (8);
        for (int i = 0; i < 999999; ++i)
            s.writeByte ((char) i);
        s.writeCompressedInt (0);
        blobs.emplace_back ("a 1 MB binary value", s.getMemoryBlock());
    }

    // Seeded, so the same thousand mutations are made every run.
    juce::Random rng (42);
    for (int n = 0; n < 1000; ++n)
    {
        juce::MemoryBlock blob (valid);
        auto* bytes = static_cast<juce::uint8*> (blob.getData());
        // Five mutations in turn: one bit flipped, truncation, one byte replaced, random bytes
        // inserted, and eight bytes replaced.
        switch (n % 5)
        {
            case 0: bytes[rng.nextInt ((int) blob.getSize())] ^= (juce::uint8) (1 << rng.nextInt (8)); break;
            // The new length lies in [0, size), so an empty blob is among the cases.
            case 1: blob.setSize ((size_t) rng.nextInt ((int) blob.getSize())); break;
            case 2: bytes[rng.nextInt ((int) blob.getSize())] = (juce::uint8) rng.nextInt (256); break;
            case 3:
            {
                // Up to 1 << 20 minus one random bytes are inserted at a random offset.
                juce::MemoryBlock junk ((size_t) rng.nextInt (1 << 20));
                rng.fillBitsRandomly (junk.getData(), junk.getSize());
                blob.insert (junk.getData(), junk.getSize(), (size_t) rng.nextInt ((int) blob.getSize()));
                break;
            }
            default:
                for (int k = 0; k < 8; ++k)
                    bytes[rng.nextInt ((int) blob.getSize())] = (juce::uint8) rng.nextInt (256);
                break;
        }
        blobs.emplace_back ("mutation " + std::to_string (n), blob);
    }

    ReverbAudioProcessor p;
    // p is at its defaults; its state is the reference for telling whether a blob was refused.
    const auto before = stateOf (p);
    double slowest = 0.0;
    std::string slowestBlob;
    for (const auto& [what, blob] : blobs)
    {
        // Each restore is timed. The slowest is printed, not asserted.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto took = juce::Time::getMillisecondCounterHiRes() - start;
        if (took > slowest)
            slowest = took, slowestBlob = what;

        // Either refused, or a state whose every value is one the parameter can hold.
        if (stateOf (p) != before)
        {
            // A blob that was accepted must leave every parameter finite and inside its range.
            for (const auto& row : testhelpers::parameterTable())
            {
                const float v = raw (p, row.id);
                ASSERT_TRUE (std::isfinite (v) && v >= row.minimum && v <= row.maximum) << what << ": " << row.id;
            }
            // Resetting to the reference state means the next blob starts from the same place.
            p.setStateInformation (before.getData(), (int) before.getSize());
        }
    }
    std::printf ("[ figures  ] slowest of %zu hostile blobs: %.2f ms (%s)\n", blobs.size(), slowest, slowestBlob.c_str());
}
