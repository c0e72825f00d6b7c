// The factory rooms ring as measured rooms of their names do (mid-band T30 =
// the mean of 500 Hz and 1 kHz, ISO 3382-1) and play the built-in test
// signal as loud as "Default" does, within 3 dB, so that stepping through the
// Room menu changes the room, not the level.
#include <juce_audio_formats/juce_audio_formats.h>

#include "plugin/FactoryRooms.h"
#include "plugin/PluginProcessor.h"
#include "TestHelpers.h"
#include "TestRooms3d.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
// Loudness of a render: the mean power of its loudest half of 100 ms windows, in dB.
double loudnessDb (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return -1000.0;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    const int window = (int) (0.1 * reader->sampleRate);
    std::vector<double> powers;
    for (int start = 0; start + window <= audio.getNumSamples(); start += window)
    {
        double sum = 0.0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = start; i < start + window; ++i)
                sum += (double) audio.getSample (ch, i) * audio.getSample (ch, i);
        powers.push_back (sum / (window * audio.getNumChannels()));
    }
    std::sort (powers.begin(), powers.end());
    double loud = 0.0;
    for (size_t i = powers.size() / 2; i < powers.size(); ++i)
        loud += powers[i] / (double) (powers.size() - powers.size() / 2);
    return 10.0 * std::log10 (loud + 1.0e-30);
}

int indexOf (const char* name)
{
    for (int i = 0; i < FactoryRooms::count(); ++i)
        if (FactoryRooms::name (i) == name)
            return i;
    return -1;
}
} // namespace

TEST (FactoryRooms, RingAsTheirNamesSayAndPlayAsLoudAsDefault)
{
    struct Case
    {
        const char* name;
        double lowest, highest; // mid-band T30, s
        double most125 = 0.0;   // the 125 Hz band's T30 at most (0: any)
        double treble = 0.0;    // 4 kHz against mid at most (0: any)
    };
    const Case cases[] = {
        { "Vocal booth", 0.1, 0.25 },
        { "Bedroom", 0.3, 0.5 },
        { "Living room", 0.4, 0.6, 0.8 },
        { "Classroom", 0.43, 0.65 },
        { "Small hall", 0.9, 1.4, 0.0, 1.0 },
        { "Tiled bathroom", 0.8, 1.3 },
        { "Concrete stairwell", 2.0, 4.0 },
        { "Wooden live room", 0.5, 0.9, 0.0, 1.1 },
        { "Carpeted room with curtains", 0.25, 0.45 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int index = indexOf (c.name);
        ASSERT_GE (index, 0);
        ReverbAudioProcessor processor;
        processor.setCurrentProgram (index);
        auto p = processor.makeRequest();
        ASSERT_TRUE (p.is3d());
        // The room's own decay: two omnis in the same place.
        p.sampleRate = testrooms3d::rate, p.reverbType = (int) Receiver::msOmni, p.stereoWidth = 0.0f;
        const auto m = testrooms3d::midFigures (p);
        std::printf ("[ measured ] %-28s T30 %.2f s (125 Hz %.2f, 4 kHz %.2f), EDT %.2f s, C50 %+.1f dB\n", c.name, m.t30,
                     m.t30PerBand[0], m.t30PerBand[5], m.edt, m.c50);
        EXPECT_GE (m.t30, c.lowest);
        EXPECT_LE (m.t30, c.highest);
        if (c.most125 > 0.0)
        {
            EXPECT_LE (m.t30PerBand[0], c.most125);
        }
        if (c.treble > 0.0)
        {
            EXPECT_LE (m.t30PerBand[5], c.treble * m.t30);
        }
    }

    // Every room through the render tool, as a user would hear it.
    testhelpers::TempFolder folder;
    std::vector<double> loudness;
    for (int i = 0; i < FactoryRooms::count(); ++i)
    {
        const auto out = folder.dir.getChildFile ("room" + juce::String (i) + ".wav");
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (juce::StringArray { VELMORA_RENDER_TOOL, "--room", FactoryRooms::name (i), "--output", out.getFullPathName() }, 0));
        tool.waitForProcessToFinish (300000);
        ASSERT_EQ (tool.getExitCode(), 0u) << FactoryRooms::name (i);
        loudness.push_back (loudnessDb (out));
    }
    for (int i = 1; i < FactoryRooms::count(); ++i)
    {
        std::printf ("[ measured ] %-28s %+.1f dB against \"Default\"\n", FactoryRooms::name (i).toRawUTF8(), loudness[(size_t) i] - loudness[0]);
        EXPECT_NEAR (loudness[(size_t) i], loudness[0], 3.0) << FactoryRooms::name (i);
    }
}
