// Every factory room of version 0.0.4, as the floor plan it was, at three rates
// against that version's renders (tests/fixtures/impulse-renders-0.0.4.bin,
// made by tools/make_render_fixtures.py): the length, the first 2048 frames
// sample by sample, and the energy of every 10 ms after them. Those rooms keep
// their first places and their floor plans; most are 3-D rooms now, and a
// session of that version holds the floor plan. Their levels have since been
// matched to the 3-D rooms' loudness: the renders here set that version's.
#include <juce_audio_formats/juce_audio_formats.h>

#include "plugin/FactoryRooms.h"
#include "plugin/PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
struct Reference
{
    int room = 0, rate = 0, frames = 0;
    std::vector<float> head;     // interleaved
    std::vector<float> energies; // per 10 ms block after the head, per channel
};

std::vector<Reference> readReferences (const juce::File& file)
{
    juce::FileInputStream in (file);
    std::vector<Reference> refs;
    if (! in.openedOk())
        return refs;
    const auto readFloats = [&in] (std::vector<float>& out, int count)
    {
        out.resize ((size_t) count);
        for (auto& v : out)
            v = in.readFloat();
    };
    const int count = in.readInt();
    for (int k = 0; k < count && ! in.isExhausted(); ++k)
    {
        Reference r;
        r.room = in.readInt();
        r.rate = in.readInt();
        r.frames = in.readInt();
        readFloats (r.head, 2 * in.readInt());
        readFloats (r.energies, 2 * in.readInt());
        refs.push_back (std::move (r));
    }
    return refs;
}
// Where a factory room's reflections response ends at a rate.
int reflectionsEnd (int room, int rate)
{
    ReverbAudioProcessor processor;
    processor.setCurrentProgram (room);
    processor.apvts.getParameter ("Room Model")->setValueNotifyingHost (0.0f);
    testing::internal::CaptureStdout();
    processor.prepareToPlay (rate, 512);
    processor.roomIr.makeCurrent (processor.makeRequest(), 60000);
    testing::internal::GetCapturedStdout();
    return processor.roomIr.getReflectionsLength();
}
} // namespace

TEST (Renders, FactoryRoomsSoundAsVersion004Did)
{
    // "Direct Level" and "Reflections Level" of version 0.0.4's rooms, in its order.
    const std::pair<float, float> levelsOf004[] = { { 0.0f, 0.0f },  { 0.0f, -6.0f }, { 0.0f, -2.0f },
                                                    { 0.0f, -1.0f }, { 0.0f, 0.0f },  { -2.0f, 0.0f },
                                                    { 0.0f, -2.0f }, { 0.0f, -1.0f }, { -2.0f, 0.0f } };
    const auto refs = readReferences (juce::File (VELMORA_FIXTURES).getChildFile ("impulse-renders-0.0.4.bin"));
    constexpr int roomsOf004 = 9;
    ASSERT_EQ (refs.size(), (size_t) (roomsOf004 * 3));
    testhelpers::TempFolder folder;
    juce::WavAudioFormat wav;
    for (const auto& ref : refs)
    {
        const auto name = FactoryRooms::name (ref.room);
        SCOPED_TRACE ((name + " at " + juce::String (ref.rate) + " Hz").toStdString());
        const auto out = folder.dir.getChildFile ("impulse.wav");
        juce::ChildProcess tool;
        ASSERT_TRUE (ref.room >= 0 && ref.room < (int) std::size (levelsOf004));
        const auto [directDb, reflectionsDb] = levelsOf004[ref.room];
        ASSERT_TRUE (tool.start (juce::StringArray { VELMORA_RENDER_TOOL, "--impulse", "--room", name, "--set", "Room Model=Floor plan",
                                                     "--set", "Direct Level=" + juce::String (directDb),
                                                     "--set", "Reflections Level=" + juce::String (reflectionsDb),
                                                     "--rate", juce::String (ref.rate), "--output", out.getFullPathName() },
                                 0));
        tool.waitForProcessToFinish (300000);
        ASSERT_EQ (tool.getExitCode(), 0u);

        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        // Responses now end where their energy does: what the reference holds
        // past that point is less than -90 dB of it.
        // Compared up to the end of the room's response: what follows it is cut.
        const int responseEnd = reflectionsEnd (ref.room, ref.rate);
        const int frames = std::min ({ (int) reader->lengthInSamples, ref.frames, responseEnd });
        juce::AudioBuffer<float> got (2, frames);
        reader->read (&got, 0, frames, 0, true, true);

        const int head = std::min ((int) ref.head.size() / 2, frames);
        float worst = 0.0f;
        for (int i = 0; i < head; ++i)
            for (int ch = 0; ch < 2; ++ch)
                worst = std::max (worst, std::abs (got.getSample (ch, i) - ref.head[(size_t) (2 * i + ch)]));
        EXPECT_LE (worst, 1.0e-6f) << "largest difference in the first " << head << " frames";

        const int block = ref.rate / 100;
        for (size_t b = 0; b < ref.energies.size() / 2; ++b)
            for (int ch = 0; ch < 2; ++ch)
            {
                const int start = (int) ref.head.size() / 2 + (int) b * block;
                if (start + block > frames)
                    continue;
                const int n = block;
                double energy = 0.0;
                for (int i = start; i < start + n; ++i)
                    energy += (double) got.getSample (ch, i) * got.getSample (ch, i);
                const double expected = ref.energies[2 * b + (size_t) ch];
                ASSERT_NEAR (energy, expected, 1.0e-4 * expected + 1.0e-12)
                    << "channel " << ch << ", 10 ms block " << b;
            }
    }
}
