// The built LV2 bundle as LV2 hosts see it: lilv's lv2info, and lilv (the
// library under lv2apply, jalv and Carla) loading and running it in process.
// lv2apply itself cannot run it: it instantiates every plug-in without host
// features, and JUCE's LV2 plug-ins need urid:map and the block-size options.
#include "plugin/FactoryRooms.h"
#include "HighBand.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <functional>

namespace
{
const juce::File bundle { VELMORA_LV2_BUNDLE };
constexpr const char* pluginUri = VELMORA_LV2_URI;

struct Run
{
    int status;
    juce::String output;
};

Run runCommand (const juce::StringArray& command)
{
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command[0] };
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return { (int) child.getExitCode(), output };
}

// A host's world: the bundle's folder as the only LV2 path, and the URI map
// that plug-in, presets and saved states share.
class World
{
public:
    World()
    {
        auto* path = lilv_new_string (world, bundle.getParentDirectory().getFullPathName().toRawUTF8());
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        lilv_world_load_all (world);
        auto* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~World()
    {
        related.clear();
        lilv_world_free (world);
    }

    LV2_URID urid (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* uri (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // The preset with this label, or null.
    const LilvNode* preset (const juce::String& label)
    {
        auto* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
        auto* rdfsLabel = lilv_new_uri (world, LILV_NS_RDFS "label");
        auto* presets = lilv_plugin_get_related (plugin, presetClass);
        const LilvNode* found = nullptr;
        LILV_FOREACH (nodes, i, presets)
        {
            const auto* node = lilv_nodes_get (presets, i);
            lilv_world_load_resource (world, node);
            auto* name = lilv_world_get (world, node, rdfsLabel, nullptr);
            if (name != nullptr && label == lilv_node_as_string (name))
                found = node;
            lilv_node_free (name);
        }
        related.emplace_back (presets);
        lilv_node_free (rdfsLabel);
        lilv_node_free (presetClass);
        return found;
    }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<World*> (h)->urid (uri); } };
    LV2_URID_Unmap unmap { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<World*> (h)->uri (id); } };

private:
    std::vector<std::string> uris;
    struct NodesFree
    {
        void operator() (LilvNodes* n) const { lilv_nodes_free (n); }
    };
    // The nodes a found preset points into.
    std::vector<std::unique_ptr<LilvNodes, NodesFree>> related;
};

// One instance, run as a host runs it: every port connected, an empty event
// sequence in, room for events out.
class Instance
{
public:
    Instance (World& w, double sampleRate, int maxBlockSize) : world (w), rate ((float) sampleRate), maxBlock (maxBlockSize)
    {
        const auto intType = world.urid (LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, world.urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, world.urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, world.urid (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &maxBlock };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, world.urid (LV2_PARAMETERS__sampleRate), sizeof (float),
                       world.urid (LV2_ATOM__Float), &rate };
        options[4] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        instance = lilv_plugin_instantiate (world.plugin, sampleRate, features);
        if (instance == nullptr)
            return;

        const auto n = lilv_plugin_get_num_ports (world.plugin);
        controls.assign (n, 0.0f);
        lilv_plugin_get_port_ranges_float (world.plugin, nullptr, nullptr, controls.data());
        in.assign ((size_t) maxBlock, 0.0f);
        out[0].assign ((size_t) maxBlock, 0.0f);
        out[1].assign ((size_t) maxBlock, 0.0f);

        auto* audio = lilv_new_uri (world.world, LV2_CORE__AudioPort);
        auto* control = lilv_new_uri (world.world, LV2_CORE__ControlPort);
        auto* atom = lilv_new_uri (world.world, LV2_ATOM__AtomPort);
        auto* input = lilv_new_uri (world.world, LV2_CORE__InputPort);
        int outputs = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (world.plugin, i);
            const bool isInput = lilv_port_is_a (world.plugin, port, input);
            if (lilv_port_is_a (world.plugin, port, audio))
                lilv_instance_connect_port (instance, i, isInput ? in.data() : out[outputs++ % 2].data());
            else if (lilv_port_is_a (world.plugin, port, atom))
                lilv_instance_connect_port (instance, i, isInput ? (void*) eventsIn : (void*) eventsOut);
            else if (lilv_port_is_a (world.plugin, port, control))
            {
                if (std::isnan (controls[i]))
                    controls[i] = 0.0f;
                lilv_instance_connect_port (instance, i, &controls[i]);
                const juce::String symbol (lilv_node_as_string (lilv_port_get_symbol (world.plugin, port)));
                if (symbol == "freeWheeling")
                    freeWheeling = &controls[i];
            }
        }
        lilv_node_free (input);
        lilv_node_free (atom);
        lilv_node_free (control);
        lilv_node_free (audio);
    }

    ~Instance()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    bool applyPreset (const juce::String& label)
    {
        const auto* preset = world.preset (label);
        if (preset == nullptr)
            return false;
        auto* state = lilv_state_new_from_world (world.world, &world.map, preset);
        if (state == nullptr)
            return false;
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features);
        lilv_state_free (state);
        return true;
    }

    juce::String saveState()
    {
        auto* state = lilv_state_new_from_instance (world.plugin, instance, &world.map, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        if (state == nullptr)
            return {};
        char* text = lilv_state_to_string (world.world, &world.map, &world.unmap, state, "urn:velmora:test-state", nullptr);
        juce::String result (text);
        lilv_free (text);
        lilv_state_free (state);
        return result;
    }

    bool restoreState (const juce::String& text)
    {
        auto* state = lilv_state_new_from_string (world.world, &world.map, text.toRawUTF8());
        if (state == nullptr)
            return false;
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features);
        lilv_state_free (state);
        return true;
    }

    // An impulse at sample 0, in blocks of the given size.
    juce::AudioBuffer<float> renderImpulse (int length, int block, bool flagFreeWheeling)
    {
        if (freeWheeling != nullptr)
            *freeWheeling = flagFreeWheeling ? 1.0f : 0.0f;
        juce::AudioBuffer<float> result (2, length);
        lilv_instance_activate (instance);
        for (int pos = 0; pos < length; pos += block)
        {
            const int n = std::min (block, length - pos);
            std::fill (in.begin(), in.end(), 0.0f);
            if (pos == 0)
                in[0] = 1.0f;
            resetEvents();
            lilv_instance_run (instance, (uint32_t) n);
            for (int ch = 0; ch < 2; ++ch)
                result.copyFrom (ch, pos, out[ch].data(), n);
        }
        lilv_instance_deactivate (instance);
        return result;
    }

    // seconds of a quiet 300 Hz sine played at the pace of real time, the
    // parameter `id` set before each block to what valueAt gives for the
    // block's place in the whole (0 to 1), as a host's automation sends it.
    juce::AudioBuffer<float> playPaced (double seconds, int block, const juce::String& id,
                                        const std::function<float (double)>& valueAt)
    {
        const auto property = world.urid ((juce::String (pluginUri) + ":" + juce::URL::addEscapeChars (id, false).replace ("%", "_")).toRawUTF8());
        const int length = (int) (seconds * rate);
        juce::AudioBuffer<float> result (2, length);
        lilv_instance_activate (instance);
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &world.map);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (int pos = 0; pos < length; pos += block)
        {
            while (juce::Time::getMillisecondCounterHiRes() < start + 1000.0 * pos / rate)
                juce::Thread::sleep (1);
            const int n = std::min (block, length - pos);
            for (int i = 0; i < n; ++i)
                in[(size_t) i] = testhelpers::quietSine (pos + i, rate);
            lv2_atom_forge_set_buffer (&forge, (uint8_t*) eventsIn, sizeof (eventsIn));
            LV2_Atom_Forge_Frame sequence, object;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, world.urid (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, world.urid (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, property);
            lv2_atom_forge_key (&forge, world.urid (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, valueAt ((double) pos / length));
            lv2_atom_forge_pop (&forge, &object);
            lv2_atom_forge_pop (&forge, &sequence);
            auto* outAtom = reinterpret_cast<LV2_Atom*> (eventsOut);
            outAtom->type = world.urid (LV2_ATOM__Chunk);
            outAtom->size = sizeof (eventsOut) - sizeof (LV2_Atom);
            lilv_instance_run (instance, (uint32_t) n);
            for (int ch = 0; ch < 2; ++ch)
                result.copyFrom (ch, pos, out[ch].data(), n);
        }
        lilv_instance_deactivate (instance);
        return result;
    }

    LilvInstance* instance = nullptr;

private:
    void resetEvents()
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (eventsIn);
        sequence->atom.type = world.urid (LV2_ATOM__Sequence);
        sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
        auto* outAtom = reinterpret_cast<LV2_Atom*> (eventsOut);
        outAtom->type = world.urid (LV2_ATOM__Chunk);
        outAtom->size = sizeof (eventsOut) - sizeof (LV2_Atom);
    }

    World& world;
    float rate;
    int32_t maxBlock, minBlock = 1;
    LV2_Options_Option options[5] {};
    LV2_Feature mapFeature { LV2_URID__map, &world.map }, unmapFeature { LV2_URID__unmap, &world.unmap },
        optionsFeature { LV2_OPTIONS__options, options }, boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
    std::vector<float> controls, in, out[2];
    float* freeWheeling = nullptr;
    alignas (8) char eventsIn[65536] {};
    alignas (8) char eventsOut[65536] {};
};

// The room's impulse response as the render tool makes it (the VST3's own code, offline).
juce::AudioBuffer<float> toolResponse (const juce::String& room, double rate, double tailSeconds)
{
    juce::TemporaryFile file (".wav");
    const auto r = runCommand ({ VELMORA_RENDER_TOOL, "--impulse", "--room", room, "--rate", juce::String ((int) rate),
                                 "--tail", juce::String (tailSeconds), "--output", file.getFile().getFullPathName() });
    if (r.status != 0)
    {
        ADD_FAILURE() << r.output;
        return {};
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.getFile().createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

} // namespace

TEST (Lv2, InfoListsPortsParametersAndPresets)
{
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").existsAsFile());
    const juce::String path = "LV2_PATH=" + bundle.getParentDirectory().getFullPathName();
    const auto info = runCommand ({ "/usr/bin/env", path, "lv2info", pluginUri });
    ASSERT_EQ (info.status, 0) << info.output;
    EXPECT_TRUE (info.output.contains ("Name:              Velmora mono in"));
    EXPECT_FALSE (info.output.contains ("Author Email")) << "there is no address to give";
    // One mono input, a stereo pair out.
    for (const auto* port : { "audio_in_1", "audio_out_1", "audio_out_2" })
        EXPECT_TRUE (info.output.contains (juce::String ("Symbol:      ") + port)) << port;
    EXPECT_FALSE (info.output.contains ("audio_in_2"));
    EXPECT_TRUE (info.output.contains ("http://lv2plug.in/ns/ext/state#interface"));
    juce::StringArray lines;
    lines.addLines (info.output);
    lines.trim();
    for (int index = 0; index < FactoryRooms::count(); ++index)
        EXPECT_TRUE (lines.contains (FactoryRooms::name (index))) << FactoryRooms::name (index);

    // Parameters are properties the host writes (patch:writable), one per parameter ID.
    juce::TemporaryFile turtle (".ttl");
    const auto dump = runCommand ({ "/usr/bin/env", path, "lv2info", "-p", turtle.getFile().getFullPathName(), pluginUri });
    ASSERT_EQ (dump.status, 0) << dump.output;
    const auto description = turtle.getFile().loadFileAsString();
    for (const auto& [id, value] : FactoryRooms::values (0))
    {
        const auto property = juce::String (pluginUri) + ":" + id.replace (" ", "_20");
        EXPECT_TRUE (description.contains ("<" + property + ">")) << id;
    }
    EXPECT_TRUE (description.contains ("<http://lv2plug.in/ns/ext/patch#writable>"));

    // With the LV2 schema bundles (Debian's lv2-dev) on the path, hosts file it as a reverb.
    const auto filed = runCommand ({ "/usr/bin/env", path + ":/usr/lib/lv2", "lv2info", pluginUri });
    EXPECT_TRUE (filed.output.contains ("Class:             Reverb Plugin")) << filed.output.substring (0, 400);
}

// Generic host views can show every value as the editor does: lengths in
// metres, levels in decibels, the orientation in degrees, and every choice by
// its names.
TEST (Lv2, ParametersCarryTheirUnitsAndChoiceNames)
{
    World w;
    ASSERT_NE (w.plugin, nullptr);
    lilv_world_load_resource (w.world, lilv_plugin_get_uri (w.plugin));
    const auto node = [&] (const juce::String& uri) { return lilv_new_uri (w.world, uri.toRawUTF8()); };
    auto* unitPredicate = node ("http://lv2plug.in/ns/extensions/units#unit");
    auto* scalePoint = node (LV2_CORE__scalePoint);
    const std::pair<const char*, const char*> units[] = { { "Room Size X", "m" },      { "Room Size Y", "m" },
                                                          { "Room Size Z", "m" },      { "Direct Level", "db" },
                                                          { "Reflections Level", "db" }, { "ListenerO", "degree" } };
    for (auto [id, unit] : units)
    {
        auto* property = node (juce::String (pluginUri) + ":" + juce::String (id).replace (" ", "_20"));
        auto* found = lilv_world_get (w.world, property, unitPredicate, nullptr);
        ASSERT_NE (found, nullptr) << id;
        EXPECT_STREQ (lilv_node_as_uri (found), (juce::String ("http://lv2plug.in/ns/extensions/units#") + unit).toRawUTF8()) << id;
        lilv_node_free (found);
        lilv_node_free (property);
    }
    const std::pair<const char*, int> choices[] = { { "Reverb type", 4 }, { "Room Model", 2 }, { "Walls", 15 },
                                                    { "Floor", 14 },      { "Ceiling", 14 },   { "Furnishing", 4 } };
    for (auto [id, count] : choices)
    {
        auto* property = node (juce::String (pluginUri) + ":" + juce::String (id).replace (" ", "_20"));
        auto* points = lilv_world_find_nodes (w.world, property, scalePoint, nullptr);
        EXPECT_EQ (points == nullptr ? 0 : (int) lilv_nodes_size (points), count) << id;
        lilv_nodes_free (points);
        lilv_node_free (property);
    }
    lilv_node_free (scalePoint);
    lilv_node_free (unitPredicate);
}

// A host renders an impulse, flagging the render as freewheeling (Ardour's
// export and jalv do): it equals the room's response from the render tool
// (the same engine, offline) at any block size, with presets applied.
TEST (Lv2, RendersTheRoomsResponse)
{
    World world;
    ASSERT_NE (world.plugin, nullptr) << "the bundle is not found at " << bundle.getFullPathName();

    struct Case { juce::String preset; double rate; int block; };
    std::vector<Case> cases {
        { "Default", 48000.0, 512 },
        { "Bedroom, binaural", 44100.0, 64 },
        { "Vocal booth", 48000.0, 1 },
        { "Living room", 96000.0, 256 },
    };
    // And every other factory room, as a user picks it from the host's preset list.
    for (int index = 0; index < FactoryRooms::count(); ++index)
        if (std::none_of (cases.begin(), cases.end(), [&] (const Case& c) { return c.preset == FactoryRooms::name (index); }))
            cases.push_back ({ FactoryRooms::name (index), 48000.0, 256 });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset.toStdString());
        Instance lv2 (world, c.rate, c.block);
        ASSERT_NE (lv2.instance, nullptr);
        ASSERT_TRUE (lv2.applyPreset (c.preset));
        const auto expected = toolResponse (c.preset, c.rate, 0.5);
        const auto rendered = lv2.renderImpulse (expected.getNumSamples(), c.block, true);
        EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.01f);
        EXPECT_LT (testhelpers::largestDifference (rendered, expected), 1.0e-4f);
    }

    // A host that runs faster than real time without the flag plays the room
    // as soon as it is computed (dry until then), as live playback would.
    Instance unflagged (world, 48000.0, 1);
    ASSERT_TRUE (unflagged.applyPreset ("Small hall, binaural"));
    const auto played = unflagged.renderImpulse (48000, 1, false);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < played.getNumSamples(); ++n)
            ASSERT_TRUE (std::isfinite (played.getSample (ch, n)));
}

// A host saves the instance's state, then restores it into a new instance
// (a session reopened): the same room, not the defaults. JUCE's LV2 wrapper
// leaves activate to the plug-in's first preparation, so every render here
// runs on an instance of its own: a second render would carry the first one's tail.
TEST (Lv2, StateRestoresTheSameRoom)
{
    World world;
    ASSERT_NE (world.plugin, nullptr);
    constexpr double rate = 48000.0;
    constexpr int length = 24000;
    const auto render = [&] (const std::function<bool (Instance&)>& setUp)
    {
        Instance instance (world, rate, 512);
        EXPECT_NE (instance.instance, nullptr);
        EXPECT_TRUE (setUp (instance));
        return instance.renderImpulse (length, 512, true);
    };

    juce::String saved;
    const auto before = render ([&] (Instance& i) { return i.applyPreset ("Classroom") && (saved = i.saveState()).isNotEmpty(); });
    const auto after = render ([&] (Instance& i) { return i.restoreState (saved); });
    const auto defaults = render ([] (Instance&) { return true; });
    EXPECT_LT (testhelpers::largestDifference (after, before), 1.0e-6f);
    EXPECT_GT (testhelpers::largestDifference (defaults, before), 0.01f) << "the preset changed nothing";

    // A session file whose plug-in data was damaged: what cannot be read is
    // refused whole (the defaults play); what still reads plays, finite.
    const auto payloadStart = saved.indexOf ("StateString> \"") + 14;
    const auto payloadEnd = saved.indexOf (payloadStart, "\"");
    ASSERT_GT (payloadStart, 14);
    const auto payload = saved.substring (payloadStart, payloadEnd);
    const auto withPayload = [&] (const juce::String& p) { return saved.replaceSection (payloadStart, payload.length(), p); };
    struct Damage { const char* what; juce::String state; bool refused; };
    const Damage damages[] = {
        { "cut in half", withPayload (payload.substring (0, payload.length() / 2)), true },
        { "not the encoding", withPayload (payload.upToFirstOccurrenceOf (".", true, false) + "!!!!###"), true },
        { "bytes changed", withPayload (payload.substring (0, 200) + "zzzz" + payload.substring (204)), false },
        { "empty", withPayload (""), true },
        { "a negative size", withPayload ("-1." + payload.fromFirstOccurrenceOf (".", false, false)), true },
        { "a size beyond the text", withPayload ("2000000000." + payload.fromFirstOccurrenceOf (".", false, false)), true },
    };
    for (const auto& d : damages)
    {
        SCOPED_TRACE (d.what);
        const auto played = render ([&] (Instance& i) { return i.restoreState (d.state); });
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < length; ++n)
                ASSERT_TRUE (std::isfinite (played.getSample (ch, n)));
        if (d.refused)
        {
            EXPECT_LT (testhelpers::largestDifference (played, defaults), 1.0e-6f);
        }
    }
}

// A host playing in real time automates the room while a sine plays, from the
// moment the plug-in starts: the first room's arrival and every change after
// it are heard without a click (nothing above 12 kHz, where the sine has nothing).
TEST (Lv2, RoomChangesInRealTimeAreSilent)
{
    World world;
    ASSERT_NE (world.plugin, nullptr);
    for (const int block : { 64, 512 })
    {
        Instance lv2 (world, 48000.0, block);
        ASSERT_NE (lv2.instance, nullptr);
        const auto out = lv2.playPaced (5.0, block, "Room Size X",
                                        [] (double at) { return 3.0f + 7.0f * (float) juce::jlimit (0.0, 1.0, (at - 0.1) / 0.8); });
        const double peak = testhelpers::highBandPeakDb (out, 48000.0, 4800);
        EXPECT_LT (peak, -60.0) << "blocks of " << block;
    }
}
