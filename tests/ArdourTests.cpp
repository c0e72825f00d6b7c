// End to end in a real DAW: Ardour 7, headless, loads the built VST3 and LV2
// bundles, renders a click through each, saves and reloads the session and
// renders again.
#include "DspHelpers.h"
#include "HighBand.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>

namespace
{
constexpr double rate = 48000.0;
constexpr int clickAt = 4800; // 0.1 s
constexpr float clickLevel = 0.5f;
constexpr juce::int64 superclocksPerSecond = 282240000;
const juce::File ardourLibs ("/usr/lib/ardour7");

struct Run
{
    int status;
    juce::String output;
};

// Runs a command under coreutils' timeout (reading a child's output waits for
// it to end, so a hung child must be ended from outside). JUCE's
// ChildProcess::getExitCode answers 0 for a child that a signal killed, and for
// one still running: a crashed export looked like a successful one and left an
// empty file behind. The shell reports the real status on a last line instead.
Run runCommand (const juce::StringArray& command, int timeoutSeconds)
{
    juce::StringArray full { "/bin/sh", "-c", "\"$@\"; echo \"\n[exit $?]\"", "sh",
                             "/usr/bin/timeout", "-k", "5", juce::String (timeoutSeconds) };
    full.addArray (command);
    juce::ChildProcess child;
    if (! child.start (full))
        return { -1, "could not start " + command[0] };
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (10000);
    const auto marker = output.lastIndexOf ("\n[exit ");
    if (marker < 0)
        return { -1, output };
    return { output.substring (marker + 7).getIntValue(), output.substring (0, marker) };
}

class Ardour
{
public:
    Ardour()
    {
        home.createDirectory();
        // A private home, so nothing touches the user's configuration.
        const auto bundle = juce::File (VELMORA_VST3_BUNDLE);
        installed = home.getChildFile (".vst3").getChildFile (bundle.getFileName());
        installed.getParentDirectory().createDirectory();
        bundle.copyDirectoryTo (installed);
        // Ardour trusts a scan only if the cache is newer than the plug-in.
        const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
        for (const auto& entry : juce::RangedDirectoryIterator (installed, true, "*", juce::File::findFilesAndDirectories))
            entry.getFile().setLastModificationTime (past);
        installed.setLastModificationTime (past);
        // LV2 needs no scan: Ardour reads ~/.lv2 through lilv as it starts.
        const auto lv2 = juce::File (VELMORA_LV2_BUNDLE);
        const auto lv2Home = home.getChildFile (".lv2");
        lv2Home.createDirectory();
        lv2.copyDirectoryTo (lv2Home.getChildFile (lv2.getFileName()));
    }

    ~Ardour() { home.deleteRecursively(); }

    Run run (const juce::StringArray& command, int timeoutSeconds = 120) const
    {
        juce::StringArray full { "/usr/bin/env", "HOME=" + home.getFullPathName(),
                                 "LD_LIBRARY_PATH=" + ardourLibs.getFullPathName() };
        full.addArray (command);
        return runCommand (full, timeoutSeconds);
    }

    Run scan() const { return run ({ ardourLibs.getChildFile ("ardour-vst3-scanner").getFullPathName(), "-f", installed.getFullPathName() }); }

    Run lua (const char* script, juce::StringArray args) const
    {
        args.insert (0, juce::File (VELMORA_ARDOUR_SCRIPTS).getChildFile (script).getFullPathName());
        args.insert (0, "ardour7-lua");
        return run (args);
    }

    // Two faults of Ardour 7.3's export, both seen with our plug-in absent from
    // the process (not installed, or the session's plug-in missing), so a try
    // that meets one is killed or discarded and repeated, and the log says so:
    // - now and then it hangs as it starts: the main thread waits in
    //   Butler::wait_until_finished (from Session::start_audio_export) for a
    //   butler blocked in Session::butler_transport_work;
    // - now and then it aborts at exit in ~PortExportChannel, as main releases
    //   the export's channel configuration, on a heap corrupted next to that
    //   channel's buffer: glibc says "double free or corruption",
    //   "free(): invalid next size" or "free(): invalid size", as the damage
    //   falls; now and then (2 of about 15 runs here) an export crashed with
    //   SIGSEGV instead, during a later preparation: most likely the same
    //   damage met by an earlier allocation. Our code runs the same preparation
    //   clean under AddressSanitizer in the host tests.
    Run exportSession (const juce::File& dir, const juce::File& out) const
    {
        Run result { -1, {} };
        for (int attempt = 1; attempt <= 6; ++attempt)
        {
            out.deleteFile();
            result = run ({ "ardour7-export", "-b", "float", "-o", out.getFullPathName(), dir.getFullPathName(),
                            dir.getFileName() }, 30);
            if (result.status == 124 || result.status == 137)
                std::printf ("[ ardour   ] export attempt %d hung and was killed after 30 s; retrying\n", attempt);
            else if (result.status == 128 + SIGABRT
                     && (result.output.contains ("double free or corruption") || result.output.contains ("free(): invalid")))
                std::printf ("[ ardour   ] export attempt %d aborted at exit (heap corrupted in Ardour's export); retrying\n",
                             attempt);
            else if (result.status == 128 + SIGSEGV)
                std::printf ("[ ardour   ] export attempt %d crashed (SIGSEGV, heap corrupted in Ardour's export); retrying\n",
                             attempt);
            else
                break;
        }
        return result;
    }

    juce::File home = juce::File::createTempFile ("ardour-home");
    juce::File installed;
};

// Ardour 7.3's Lua cannot import audio headless: place the signal (a click by
// default) on the track by editing the saved session, as an import would have left it.
bool addClickRegion (const juce::File& dir, int lengthSamples, const std::function<float (int)>& signal = {})
{
    const auto name = dir.getFileName();
    const auto audio = dir.getChildFile ("interchange").getChildFile (name).getChildFile ("audiofiles").getChildFile ("click.wav");
    {
        juce::AudioBuffer<float> click (1, lengthSamples);
        click.clear();
        click.setSample (0, clickAt, clickLevel);
        if (signal)
            for (int i = 0; i < lengthSamples; ++i)
                click.setSample (0, i, signal (i));
        juce::WavAudioFormat wav;
        auto stream = audio.createOutputStream();
        if (stream == nullptr)
            return false;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), rate, 1, 32, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (click, 0, lengthSamples))
            return false;
    }

    const auto sessionFile = dir.getChildFile (name + ".ardour");
    auto session = juce::XmlDocument::parse (sessionFile);
    if (session == nullptr)
        return false;

    const juce::String length = "a" + juce::String ((juce::int64) lengthSamples * superclocksPerSecond / (juce::int64) rate);
    const auto region = [&] (const char* regionName, bool wholeFile, const char* id)
    {
        auto r = std::make_unique<juce::XmlElement> ("Region");
        const std::pair<const char*, juce::String> attributes[] = {
            { "name", regionName }, { "position", "a0" }, { "length", length + "@a0" }, { "stretch", "1" }, { "muted", "0" },
            { "opaque", "1" }, { "locked", "0" }, { "video-locked", "0" }, { "automatic", "0" },
            { "whole-file", wholeFile ? "1" : "0" }, { "import", "0" }, { "external", "0" }, { "sync-marked", "0" },
            { "left-of-split", "0" }, { "right-of-split", "0" }, { "hidden", "0" }, { "position-locked", "0" },
            { "valid-transients", "0" }, { "start", "a0" }, { "sync-position", "a0" }, { "ancestral-start", "a0" },
            { "ancestral-length", "a0@a0" }, { "shift", "1" }, { "layering-index", "0" }, { "tags", "" },
            { "reg-group", "-1" }, { "contents", "0" }, { "id", id }, { "type", "audio" }, { "scale-amplitude", "1" },
            { "envelope-active", "0" }, { "default-fade-in", "0" }, { "default-fade-out", "0" }, { "fade-in-active", "1" },
            { "fade-out-active", "1" }, { "channels", "1" }, { "source-0", "900001" }, { "master-source-0", "900001" },
        };
        for (const auto& [key, value] : attributes)
            r->setAttribute (key, value);
        return r;
    };

    auto* sources = session->getChildByName ("Sources");
    auto* regions = session->getChildByName ("Regions");
    auto* locations = session->getChildByName ("Locations");
    auto* playlists = session->getChildByName ("Playlists");
    if (sources == nullptr || regions == nullptr || locations == nullptr || playlists == nullptr)
        return false;
    auto* playlist = playlists->getChildByAttribute ("name", "click");
    if (playlist == nullptr)
        return false;

    auto* source = sources->createNewChildElement ("Source");
    for (const auto& [key, value] : { std::pair<const char*, const char*> { "name", "click.wav" }, { "type", "audio" },
                                      { "flags", "" }, { "id", "900001" }, { "captured-for", "" }, { "channel", "0" },
                                      { "origin", "" }, { "gain", "1" } })
        source->setAttribute (key, value);
    regions->addChildElement (region ("click", true, "900002").release());
    playlist->addChildElement (region ("click.1", false, "900003").release());
    auto* range = locations->createNewChildElement ("Location");
    for (const auto& [key, value] : { std::pair<const char*, juce::String> { "id", "900004" }, { "name", "session" },
                                      { "start", "a0" }, { "end", length }, { "flags", "IsSessionRange" },
                                      { "locked", "0" }, { "timestamp", "1" }, { "cue", "0" } })
        range->setAttribute (key, value);
    return session->writeTo (sessionFile);
}

juce::AudioBuffer<float> readRender (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    audio.clear();
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return {};
    return audio;
}

const juce::XmlElement* findElement (const juce::XmlElement& x, const std::function<bool (const juce::XmlElement&)>& wanted)
{
    if (wanted (x))
        return &x;
    for (auto* child : x.getChildIterator())
        if (auto* found = findElement (*child, wanted))
            return found;
    return nullptr;
}

const juce::XmlElement* findControllable (const juce::XmlElement& x, const juce::String& name)
{
    return findElement (x, [&] (const juce::XmlElement& e) { return e.hasTagName ("Controllable") && e.getStringAttribute ("name") == name; });
}

// Energy per 50 ms window, in dB.
std::vector<double> envelope (const juce::AudioBuffer<float>& audio, int channel)
{
    const int window = (int) (0.05 * rate);
    std::vector<double> db;
    for (int start = 0; start + window <= audio.getNumSamples(); start += window)
    {
        double e = 0.0;
        for (int i = start; i < start + window; ++i)
            e += (double) audio.getSample (channel, i) * audio.getSample (channel, i);
        db.push_back (10.0 * std::log10 (e + 1e-20));
    }
    return db;
}
} // namespace

TEST (Ardour, CommandsReportHowTheyEnded)
{
    // A crash or a time-out must never read as success.
    const std::pair<const char*, int> cases[] = {
        { "echo fine", 0 }, { "exit 3", 3 }, { "kill -SEGV $$", 128 + SIGSEGV }, { "sleep 10", 124 },
    };
    for (const auto& [script, status] : cases)
    {
        const auto r = runCommand ({ "/bin/sh", "-c", script }, 1);
        EXPECT_EQ (r.status, status) << script << ": " << r.output;
    }
    EXPECT_EQ (runCommand ({ "/bin/echo", "fine" }, 5).output.trim(), "fine");
}

TEST (Ardour, RendersSavesReloadsAndRendersAgain)
{
    ASSERT_TRUE (ardourLibs.getChildFile ("ardour-vst3-scanner").existsAsFile()) << "Ardour 7 is not installed";
    Ardour ardour;
    const auto scan = ardour.scan();
    ASSERT_EQ (scan.status, 0) << scan.output;

    // "Reverb type" is parameter 12; Ardour speaks normalised values: 1/3 is
    // "MS with Cardio", the default, and 1 is "Binaural". The LV2 case starts
    // from a factory room, as a user picks it in Ardour's preset menu.
    struct Case
    {
        const char* name;
        const char* format;
        juce::String plugin, preset;
        juce::StringArray parameter, toolSettings;
        double reverbType; // what the saved session must hold (VST3 parameters only)
        double distance;   // source to listener, metres
        bool channelsDiffer;
        // A 3-D room: sound travels at 343 m/s (the floor plan's, 340), and its
        // tail is noise, whose late envelope wanders a little from window to window.
        bool threeD = false;
    };
    const Case cases[] = {
        { "defaults", "VST3", "Velmora mono in", "", {}, {}, 1.0 / 3.0, 2.35, false },
        { "binaural", "VST3", "Velmora mono in", "", { "12", "1.0" }, { "--set", "Reverb type=Binaural" }, 1.0, 2.35, true },
        { "lv2-room", "LV2", VELMORA_LV2_URI, "Living room, binaural", {}, { "--room", "Living room, binaural" }, -1.0,
          std::hypot (0.1 * 5.5, 0.45 * 4.2, 0.16 * 2.6), true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto dir = ardour.home.getChildFile (c.name);
        juce::StringArray args { dir.getFullPathName(), c.name, juce::String ((int) rate), c.format, c.plugin,
                                 c.preset.isEmpty() ? "-" : c.preset };
        args.addArray (c.parameter);
        const auto created = ardour.lua ("create_session.lua", args);
        ASSERT_TRUE (created.output.contains ("session created")
                     && dir.getChildFile (juce::String (c.name) + ".ardour").existsAsFile()) << created.output;
        ASSERT_TRUE (addClickRegion (dir, (int) (2.0 * rate)));

        const auto first = dir.getChildFile ("first.wav"), second = dir.getChildFile ("second.wav");
        const auto exported = ardour.exportSession (dir, first);
        ASSERT_EQ (exported.status, 0) << exported.output;
        const auto resaved = ardour.lua ("resave_session.lua", { dir.getFullPathName(), c.name });
        ASSERT_TRUE (resaved.output.contains ("session saved")) << resaved.output;
        ASSERT_EQ (ardour.exportSession (dir, second).status, 0);

        // The setting survived the save and reload, as the session now holds it.
        const auto saved = juce::XmlDocument::parse (dir.getChildFile (juce::String (c.name) + ".ardour"));
        ASSERT_NE (saved, nullptr);
        const auto* insert = findElement (*saved, [&] (const juce::XmlElement& x)
                                          { return x.hasTagName ("Processor") && x.getStringAttribute ("name") == "Velmora mono in"; });
        ASSERT_NE (insert, nullptr) << "no processor of the plug-in in the session";
        EXPECT_EQ (insert->getStringAttribute ("type"), juce::String (c.format).toLowerCase());
        if (juce::String (c.format) == "LV2")
        {
            EXPECT_EQ (insert->getStringAttribute ("unique-id"), c.plugin);
        }
        if (c.reverbType >= 0.0)
        {
            const auto* reverbType = findControllable (*saved, "Reverb type");
            ASSERT_NE (reverbType, nullptr);
            EXPECT_NEAR (reverbType->getDoubleAttribute ("value"), c.reverbType, 1e-6);
        }

        const auto a = readRender (first), b = readRender (second);
        ASSERT_EQ (a.getNumChannels(), 2);
        ASSERT_EQ (a.getNumSamples(), (int) (2.0 * rate));
        ASSERT_EQ (b.getNumSamples(), a.getNumSamples());

        // The direct sound: one arrival spread of at most 1 ms, and the
        // receiver's own peak: the one-pole 10 samples late, the head-related
        // response straight ahead about 14; at 1/distance.
        const int earliest = clickAt + (int) (c.distance / (c.threeD ? 343.0 : 340.0) * rate);
        EXPECT_LT (a.getMagnitude (0, clickAt, earliest - clickAt), 0.01f) << "dry click or early sound";
        const int latest = earliest + (int) (0.001 * rate) + (c.channelsDiffer ? 20 : 12);
        int peak = earliest;
        for (int i = earliest; i <= latest; ++i)
            if (std::abs (a.getSample (0, i)) > std::abs (a.getSample (0, peak)))
                peak = i;
        if (c.channelsDiffer)
            EXPECT_GT (std::abs (a.getSample (0, peak)), 0.05f) << "no direct sound";
        else
            EXPECT_NEAR (a.getSample (0, peak), clickLevel * 0.942128f / (float) c.distance, 0.01f);

        // A tail that decays.
        const auto env = envelope (a, 0);
        const size_t directWindow = (size_t) (peak / (0.05 * rate));
        EXPECT_GT (env[directWindow + 2], -60.0) << "no tail";
        // Down to where the float FFTs' rounding (about -110 dB here) takes over.
        // A diffuse tail is noise: over 150 ms it falls more than it wanders.
        const size_t step = c.threeD ? 3 : 1;
        for (size_t w = directWindow + 2; w + step < env.size() && env[w + step] > -100.0; ++w)
            EXPECT_LT (env[w + step], env[w] + (c.threeD ? 0.0 : 1.0)) << "window " << w;

        float difference = 0.0f;
        for (int i = 0; i < a.getNumSamples(); ++i)
            difference = std::max (difference, std::abs (a.getSample (0, i) - a.getSample (1, i)));
        if (c.channelsDiffer)
        {
            EXPECT_GT (difference, 0.01f);
        }

        // Ardour's export equals a plain offline render of the same settings: the
        // click's render is the room's response, which the render tool computes
        // alone (the same settings always give the same room). And after the
        // reload the session renders the same again.
        const auto ir = dir.getChildFile ("ir.wav");
        juce::StringArray tool { VELMORA_RENDER_TOOL, "--impulse", "--rate", juce::String ((int) rate), "--output",
                                 ir.getFullPathName(), "--tail", "2" };
        tool.addArray (c.toolSettings);
        juce::ChildProcess render;
        ASSERT_TRUE (render.start (tool));
        render.readAllProcessOutput();
        ASSERT_TRUE (render.waitForProcessToFinish (60000));
        const auto response = readRender (ir);
        ASSERT_EQ (response.getNumChannels(), 2);
        float fromTool = 0.0f, fromReload = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
            {
                const float expected = i >= clickAt ? clickLevel * response.getSample (ch, i - clickAt) : 0.0f;
                fromTool = std::max (fromTool, std::abs (a.getSample (ch, i) - expected));
                fromReload = std::max (fromReload, std::abs (b.getSample (ch, i) - a.getSample (ch, i)));
            }
        EXPECT_LT (fromTool, 1e-4f) << "against the render tool";
        EXPECT_LT (fromReload, 1e-4f) << "after the reload";
    }
}

// A room-size ramp automated in the session (3 to 10 m over 3 s) while a 300 Hz
// sine plays: Ardour's export hears the room grow without a click (nothing
// above 12 kHz, where the sine has nothing), the same every time.
TEST (Ardour, AnAutomatedRoomExportsWithoutAClick)
{
    ASSERT_TRUE (ardourLibs.getChildFile ("ardour-vst3-scanner").existsAsFile()) << "Ardour 7 is not installed";
    Ardour ardour;
    ASSERT_EQ (ardour.scan().status, 0);
    const auto dir = ardour.home.getChildFile ("ramp");
    const auto created = ardour.lua ("create_session.lua", { dir.getFullPathName(), "ramp", juce::String ((int) rate), "VST3",
                                                            "Velmora mono in", "-" });
    ASSERT_TRUE (created.output.contains ("session created")) << created.output;
    ASSERT_TRUE (addClickRegion (dir, (int) (4.0 * rate), [] (int i) { return testhelpers::quietSine (i, rate); }));
    const auto exportTo = [&] (const char* name)
    {
        const auto out = dir.getChildFile (name);
        const auto exported = ardour.exportSession (dir, out);
        EXPECT_EQ (exported.status, 0) << exported.output;
        auto audio = readRender (out);
        EXPECT_EQ (audio.getNumChannels(), 2);
        EXPECT_EQ (audio.getNumSamples(), (int) (4.0 * rate));
        return audio;
    };
    const auto still = exportTo ("still.wav");

    // "Room Size X" is parameter 0, 1 to 10 m normalised: 3 m until 0.5 s, 10 m from 3.5 s.
    const auto automated = ardour.lua ("automate_session.lua", { dir.getFullPathName(), "ramp", "0", juce::String (2.0 / 9.0),
                                                                "1", "0.5", "3.5" });
    ASSERT_TRUE (automated.output.contains ("session automated")) << automated.output;
    const auto ramp = exportTo ("ramp.wav"), again = exportTo ("again.wav");
    ASSERT_EQ (ramp.getNumSamples(), still.getNumSamples());
    ASSERT_EQ (again.getNumSamples(), still.getNumSamples());

    EXPECT_LT (testhelpers::highBandPeakDb (ramp, rate, (int) (0.1 * rate)), -60.0);
    // The same session bounced twice is the same: the same rooms at the same
    // samples (each export is a process of its own, whose FFT plans FFTW
    // measures afresh; they round differently, by about 1e-7).
    EXPECT_LT (testhelpers::largestDifference (ramp, again), 1e-6f);
    // The automation was played: the bounce starts in the 3 m room as the still
    // one does, and has left it by the end.
    const int rampStart = (int) (0.5 * rate);
    float before = 0.0f, after = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ramp.getNumSamples(); ++i)
        {
            auto& worst = i < rampStart ? before : after;
            worst = std::max (worst, std::abs (ramp.getSample (ch, i) - still.getSample (ch, i)));
        }
    EXPECT_LT (before, 1e-4f);
    EXPECT_GT (after, 0.01f);
}
