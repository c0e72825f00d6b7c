// The render tool run as a user would: exit status, one-line errors, files.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include "RoomMeasures.h"
#include "engine/measure/ResponseEnd.h"
#include "plugin/FactoryRooms.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Exit status and output of one tool run; a tool that cannot be started gives status -1 and the
// text "could not start".
struct Run
{
    // The child's exit code cast to int, or -1 when the process never started.
    int status;
    // Standard output and standard error together, since both are requested when the child is
    // started.
    juce::String output;
};

// Runs the render tool with the given arguments and gathers everything it prints, so each test can
// check the status and the exact wording of errors, warnings and reports.
Run runTool (const juce::StringArray& args)
{
    juce::StringArray command { VELMORA_RENDER_TOOL };
    command.addArray (args);
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    // Output is read before waiting. A child that prints more than the pipe holds would block on
    // its write and could never finish while being waited on.
    const auto output = child.readAllProcessOutput();
    // Bounds the run to two minutes; the exit code read after this belongs to a finished process
    // only if it ended in time.
    child.waitForProcessToFinish (120000);
    return { (int) child.getExitCode(), output };
}

std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    // Returns null when the file is not a WAV the format can read. The reader takes over the
    // released stream, and the true argument has the stream deleted if opening fails.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (f.createInputStream().release(), true));
}
} // namespace

// Each case must fail with a nonzero status and one line starting with the tool's error prefix. It
// must create no output file and stop before the room is computed.
TEST (RenderTool, BadInputFailsWithOneLineAndLeavesNothing)
{
    testhelpers::TempFolder tmp;
    const auto out = tmp.dir.getChildFile ("out.wav").getFullPathName();
    // A text file and a folder, both named like WAV files, are the fixtures for the "not a WAV"
    // and "folder" cases.
    tmp.dir.getChildFile ("text.wav").replaceWithText ("this is no audio");
    tmp.dir.getChildFile ("folder.wav").createDirectory();
    {
        // A short WAV whose header claims 100 MHz.
        juce::MemoryBlock bytes;
        {
            // Builds a valid mono 16-bit file at 48 kHz in memory as the base for the patched
            // headers below.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 48000.0, 1, 16, {}, 0));
            juce::AudioBuffer<float> tone (1, 480);
            tone.clear();
            // The inner block ends the writer's life before the bytes are copied; its destruction
            // completes the header, so the patches edit a finished file.
            writer->writeFromAudioSampleBuffer (tone, 0, 480);
        }
        // The same file with one field of its header changed.
        const auto patched = [&] (const char* name, const char* chunk, size_t offset, juce::uint32 value, size_t size)
        {
            // Each patch works on its own copy, so the five files differ from the valid file in
            // one field only.
            juce::MemoryBlock copy (bytes);
            const auto* raw = static_cast<const char*> (copy.getData());
            // std::search returns the end when the chunk ID is absent, which makes at equal to the
            // size and fails the assertion instead of writing past the data.
            const auto at = std::search (raw, raw + copy.getSize(), chunk, chunk + 4) - raw;
            ASSERT_LT (at, (long) copy.getSize());
            // Offsets count from the chunk ID. For "fmt ", 4 ID bytes, 4 size bytes and a 2-byte
            // format tag put the channel count at 10. Another 2 bytes put the sample rate at 12.
            // For "data", the byte count sits at 4.
            copy.copyFrom (&value, (size_t) at + offset, size);
            tmp.dir.getChildFile (name).replaceWithData (copy.getData(), copy.getSize());
        };
        patched ("fast.wav", "fmt ", 12, 100000000, 4);  // the sample rate
        patched ("wide.wav", "fmt ", 10, 1441, 2);       // the channel count
        patched ("widest.wav", "fmt ", 10, 65535, 2);
        // 16 000 000 bytes at 2 bytes per mono 16-bit frame declares 8 000 000 frames against 480
        // present.
        patched ("truncated.wav", "data", 4, 16000000, 4); // 8 M frames declared, 480 held
        patched ("empty.wav", "data", 4, 0, 4);            // no frames (the 480 after it are not audio)
    }
    // what labels a failure in the test output; message is a substring the error line must
    // contain.
    struct Case { const char* what; juce::StringArray args; const char* message; };
    const Case cases[] = {
        { "missing input", { "--input", tmp.dir.getChildFile ("absent.wav").getFullPathName(), "--output", out }, "input file not found" },
        { "not a WAV", { "--input", tmp.dir.getChildFile ("text.wav").getFullPathName(), "--output", out }, "not a readable WAV file" },
        { "unknown ID", { "--set", "Room Size W=3", "--output", out }, "unknown parameter ID \"Room Size W\"; the IDs are \"Room Size X\", \"Room Size Y\"" },
        { "a report of a signal", { "--report", "--output", out }, "--report measures an impulse response: add --impulse" },
        { "out of range", { "--set", "Damping=2", "--output", out }, "\"Damping\" must be between" },
        { "not a number", { "--set", "Room Size X=big", "--output", out }, "is not a number" },
        { "a sum", { "--set", "Room Size X=5-3", "--output", out }, "is not a number: \"5-3\"" },
        { "two points", { "--set", "Room Size X=6..5", "--output", out }, "is not a number" },
        { "a bare exponent", { "--set", "Damping=5e", "--output", out }, "is not a number" },
        { "a rate sum", { "--rate", "48000-1", "--output", out }, "--rate is not a number" },
        { "a fractional rate", { "--rate", "44100.7", "--output", out }, "--rate must be a whole number" },
        { "a fractional block", { "--block", "1.9", "--output", out }, "--block must be a whole number" },
        { "a negative tail", { "--tail", "-5", "--output", out }, "--tail must be between 0 and 60" },
        { "the input as output", { "--input", tmp.dir.getChildFile ("text.wav").getFullPathName(), "--output",
                                   tmp.dir.getChildFile ("text.wav").getFullPathName() }, "would overwrite the input" },
        { "bad choice", { "--set", "Reverb type=Surround", "--output", out }, "\"Reverb type\" must be one of" },
        { "unwritable output", { "--output", tmp.dir.getChildFile ("no/such/dir/out.wav").getFullPathName() }, "cannot write" },
        { "100 MHz input", { "--input", tmp.dir.getChildFile ("fast.wav").getFullPathName(), "--output", out }, "rates from 8000 to 384000 Hz" },
        { "1441 channels", { "--input", tmp.dir.getChildFile ("wide.wav").getFullPathName(), "--output", out }, "up to 64 are supported" },
        { "65535 channels", { "--input", tmp.dir.getChildFile ("widest.wav").getFullPathName(), "--output", out }, "up to 64 are supported" },
        { "truncated input", { "--input", tmp.dir.getChildFile ("truncated.wav").getFullPathName(), "--output", out }, "the input is truncated" },
        { "an empty input", { "--input", tmp.dir.getChildFile ("empty.wav").getFullPathName(), "--output", out }, "holds no samples" },
        { "the picture as output", { "--impulse", "--output", out, "--png", out }, "name the same file" },
        { "a folder as input", { "--input", tmp.dir.getChildFile ("folder.wav").getFullPathName(), "--output", out }, "is a folder" },
        { "a folder as output", { "--output", tmp.dir.getChildFile ("folder.wav").getFullPathName() }, "it is a folder" },
        // Found before the (long) render, and the WAV that could be written is not left behind.
        { "unwritable folder", { "--set", "Damping=0.005", "--set", "Room Size X=10", "--set", "Room Size Y=10",
                                 "--output", "/proc/velmora-out.wav" }, "not writable" },
        { "unwritable picture", { "--impulse", "--output", out, "--png", "/proc/velmora-out.png" }, "not writable" },
        { "unknown option", { "--loud" }, "unknown option --loud" },
        { "not a SOFA file", { "--hrtf", tmp.dir.getChildFile ("text.wav").getFullPathName(), "--output", out }, "text.wav: not a SOFA file" },
        { "unknown room", { "--room", "Cathedral", "--output", out }, "unknown room \"Cathedral\"; the rooms are \"Default\", \"Vocal booth\"" },
    };
    for (const auto& c : cases)
    {
        const auto r = runTool (c.args);
        EXPECT_NE (r.status, 0) << c.what;
        EXPECT_TRUE (r.output.startsWith ("velmora-render: error: ")) << c.what << ": " << r.output;
        EXPECT_TRUE (r.output.contains (c.message)) << c.what << ": " << r.output;
        // After trailing whitespace is trimmed, any remaining newline means the error took more
        // than one line.
        EXPECT_EQ (r.output.trimEnd().indexOfChar ('\n'), -1) << c.what << ": one line";
        // The same out.wav path is shared by most cases, so one case that left a file would also
        // fail every later check of this line.
        EXPECT_FALSE (juce::File (out).exists()) << c.what;
        // This progress text appears only once rendering work has begun, so its absence shows the
        // argument was rejected first.
        EXPECT_FALSE (r.output.contains ("computing the room")) << c.what << ": failed before any work";
    }
    // Nothing partial left anywhere in the folder but the fixtures.
    EXPECT_TRUE (tmp.dir.getChildFile ("folder.wav").isDirectory());
    // Seven entries are the fixtures made above: text, folder, fast, wide, widest, truncated and
    // empty. Any eighth would be an output or partial file a failing run left behind.
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 7);
    // Hidden files are not counted above, so this catches hidden temporary files a failing run
    // could leave.
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

// --hrtf: "Binaural" through a listener's own set from a SOFA file.
TEST (RenderTool, OwnHeadRelatedResponses)
{
    // Compares a Binaural render through the built-in set with one through a set loaded from a
    // system SOFA file, which must exist at that path.
    testhelpers::TempFolder tmp;
    const auto render = [&] (const juce::StringArray& extra)
    {
        // The name carries the count of extra arguments, 0 or 2, so the second render does not
        // overwrite the first.
        const auto file = tmp.dir.getChildFile ("ir" + juce::String (extra.size()) + ".wav");
        juce::StringArray args { "--impulse", "--set", "Reverb type=Binaural", "--tail", "0.1", "--output", file.getFullPathName() };
        args.addArray (extra);
        const auto r = runTool (args);
        EXPECT_EQ (r.status, 0) << r.output;
        juce::AudioBuffer<float> audio;
        // An unreadable file leaves an empty buffer, which the length and channel checks below
        // then reject.
        if (auto reader = readWav (file))
        {
            audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        }
        return audio;
    };
    const auto builtIn = render ({});
    const auto own = render ({ "--hrtf", "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa" });
    ASSERT_EQ (own.getNumSamples(), builtIn.getNumSamples());
    ASSERT_EQ (own.getNumChannels(), 2);
    float difference = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < own.getNumSamples(); ++i)
            difference = std::max (difference, std::abs (own.getSample (ch, i) - builtIn.getSample (ch, i)));
    // Some sample must differ by more than 0.01, so the loaded set really changed the result.
    EXPECT_GT (difference, 0.01f);
    // The loaded set must still give a response whose peak exceeds 0.1, not silence.
    EXPECT_GT (own.getMagnitude (0, 0, own.getNumSamples()), 0.1f);
}

TEST (RenderTool, ImpulseAndInputRenders)
{
    testhelpers::TempFolder tmp;
    const auto ir = tmp.dir.getChildFile ("ir.wav"), png = tmp.dir.getChildFile ("ir.png");
    // Half a second of tail at 44.1 kHz, plus a picture of the response written alongside.
    const auto r = runTool ({ "--impulse", "--rate", "44100", "--output", ir.getFullPathName(), "--png",
                              png.getFullPathName(), "--set", "Reverb type=Binaural", "--tail", "0.5" });
    ASSERT_EQ (r.status, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("wrote " + ir.getFullPathName()));

    // Float samples with the fmt chunk's extension size and a fact chunk, as
    // readers such as sox expect: an 18-byte fmt chunk of IEEE float (tag 3).
    {
        juce::FileInputStream header (ir);
        // Position 12 skips the RIFF ID, the RIFF size and the WAVE form type, 4 bytes each, to
        // reach the first chunk.
        header.setPosition (12);
        bool found = false;
        // Walks the chunks one by one: a 4-byte ID, a 4-byte size, then the body, until "fmt " is
        // found or the file ends.
        for (char id[4] {}; ! found && header.read (id, 4) == 4;)
        {
            const int size = header.readInt();
            if (std::string (id, 4) == "fmt ")
            {
                found = true;
                // 18 is the basic 16-byte fmt body plus the 2-byte extension size field.
                EXPECT_EQ (size, 18);
                EXPECT_EQ (header.readShort(), 3);
            }
            else
                header.setPosition (header.getPosition() + size + (size & 1));
        }
        EXPECT_TRUE (found) << "a fmt chunk";
    }

    auto reader = readWav (ir);
    ASSERT_NE (reader, nullptr);
    EXPECT_DOUBLE_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    // One frame for the impulse plus the tail: 0.5 s at 44 100 Hz is 22 050 frames.
    EXPECT_EQ (reader->lengthInSamples, 1 + 22050);
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    // Direct sound after 2.35 m at 340 m/s, not at sample 0, and the ears differ.
    const int direct = (int) (2.35 / 340.0 * 44100.0);
    EXPECT_LT (audio.getMagnitude (0, 0, direct - 2), 0.01f);
    EXPECT_GT (audio.getMagnitude (0, direct, 200), 0.1f);
    // The window from 4000 to 8000 samples, about 91 to 181 ms, must still hold a tail.
    EXPECT_GT (audio.getMagnitude (0, 4000, 4000), 1e-4f) << "a tail";
    float difference = 0.0f;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        difference = std::max (difference, std::abs (audio.getSample (0, i) - audio.getSample (1, i)));
    EXPECT_GT (difference, 0.01f);

    juce::PNGImageFormat pngFormat;
    juce::FileInputStream pngStream (png);
    // decodeImage yields an invalid image when the stream is missing or not a PNG, so the check
    // covers both.
    const auto image = pngFormat.decodeImage (pngStream);
    EXPECT_TRUE (image.isValid());

    // That response as input, with the direct path alone, comes out delayed once more.
    const auto out = tmp.dir.getChildFile ("out.wav");
    // Reflections at -90 dB with no tail; the output must then keep the input's length exactly.
    const auto again = runTool ({ "--input", ir.getFullPathName(), "--output", out.getFullPathName(), "--set",
                                  "Reflections Level=-90", "--tail", "0" });
    ASSERT_EQ (again.status, 0) << again.output;
    reader = readWav (out);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 1 + 22050);
}

TEST (RenderTool, TheDefaultTailIsTheWholeResponse)
{
    // Default room at 44.1 kHz. Against a render with a generous fixed tail, the
    // default one stops where what follows holds less than -90 dB of the
    // energy, well before the last reflection order (55 860 taps) would.
    testhelpers::TempFolder tmp;
    const auto ir = tmp.dir.getChildFile ("ir.wav"), longer = tmp.dir.getChildFile ("longer.wav");
    // No --tail, so the tool chooses the length; the second render fixes it at 2 s, that is 1 + 88
    // 200 frames, to hold the energy the first one dropped.
    const auto r = runTool ({ "--impulse", "--rate", "44100", "--output", ir.getFullPathName() });
    ASSERT_EQ (r.status, 0) << r.output;
    const auto fixed = runTool ({ "--impulse", "--rate", "44100", "--tail", "2", "--output", longer.getFullPathName() });
    ASSERT_EQ (fixed.status, 0) << fixed.output;
    auto reader = readWav (ir), whole = readWav (longer);
    ASSERT_NE (reader, nullptr);
    ASSERT_NE (whole, nullptr);
    const int length = (int) reader->lengthInSamples;
    EXPECT_LT (length, 1 + 55860);
    // Without this the split below would find nothing after the cut and prove nothing.
    ASSERT_LT (length, whole->lengthInSamples);
    juce::AudioBuffer<float> audio (2, (int) whole->lengthInSamples);
    whole->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    double after = 0.0, total = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < audio.getNumSamples(); ++t)
            (t < length ? total : after) += std::pow ((double) audio.getSample (ch, t), 2.0);
    // 1e-9 is -90 dB of the whole energy and 1e-11 is -110 dB. The cut must fall within that
    // window, neither early nor needlessly late.
    EXPECT_LT (after / (total + after), 1.0e-9);
    EXPECT_GT (after / (total + after), 1.0e-11) << "cut long after the end";
}

TEST (RenderTool, EqualsAPlainConvolutionWithItsOwnResponse)
{
    // One input holds an impulse and, after the whole response has rung out, a
    // burst of noise: the first part of the render is the room's response, the
    // second must be that response convolved with the burst, to 1e-6 (a
    // single-precision 15 Hz high-pass alone erred by 1e-4).
    constexpr double rate = 44100.0;
    constexpr int burstAt = 60000, burstLength = 1000;
    testhelpers::TempFolder tmp;
    const auto in = tmp.dir.getChildFile ("in.wav"), out = tmp.dir.getChildFile ("out.wav");
    juce::AudioBuffer<float> input (1, burstAt + burstLength);
    input.clear();
    input.setSample (0, 0, 1.0f);
    // Fixed seed, so the noise burst is the same on every run; values lie in [-0.5, 0.5).
    juce::Random rng (8);
    for (int i = 0; i < burstLength; ++i)
        input.setSample (0, burstAt + i, rng.nextFloat() - 0.5f);
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (in.createOutputStream().release(), rate, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (input, 0, input.getNumSamples());
    }

    // The render runs with 333 as its block option, a length unrelated to the burst position and
    // burst length.
    const auto r = runTool ({ "--input", in.getFullPathName(), "--output", out.getFullPathName(), "--block", "333" });
    ASSERT_EQ (r.status, 0) << r.output;
    auto reader = readWav (out);
    ASSERT_NE (reader, nullptr);
    // The impulse's part of the render, all of it before the burst, is the response.
    constexpr int responseLength = burstAt;
    // The output minus the 61 000 input frames is the tail. Keeping it at most 60 000 means the
    // impulse's part has ended before the burst's output starts.
    ASSERT_LE ((int) reader->lengthInSamples - burstAt - burstLength, burstAt) << "the response must ring out before the burst";
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    for (int ch = 0; ch < 2; ++ch)
    {
        // The kernel is the render's own first 60 000 samples on the same channel, so each ear is
        // checked against its own response.
        const float* response = audio.getReadPointer (ch);
        float worst = 0.0f;
        for (int t = burstAt; t < audio.getNumSamples(); ++t)
        {
            double expected = 0.0;
            // Burst sample k reaches response index t - burstAt - k. The bounds keep that index
            // within 0 and responseLength - 1. For example, t = burstAt + 5 sums k from 0 to 5.
            for (int k = std::max (0, t - burstAt - responseLength + 1); k < burstLength && k <= t - burstAt; ++k)
                expected += (double) input.getSample (0, burstAt + k) * response[t - burstAt - k];
            worst = std::max (worst, std::abs ((float) expected - audio.getSample (ch, t)));
        }
        EXPECT_LT (worst, 1e-6f) << "channel " << ch;
    }
}

// --report's figures for every factory room, and a 3-D room, against the same
// measures computed here from the rendered response: Schroeder's integral of
// each octave band (both channels' energies), T30, EDT, C50 and C80.
TEST (RenderTool, ReportsWhatTheResponseMeasures)
{
    testhelpers::TempFolder tmp;
    std::vector<juce::StringArray> renders;
    for (int index = 0; index < FactoryRooms::count(); ++index)
        renders.push_back ({ "--room", FactoryRooms::name (index) });
    // The factory rooms plus one 3-D room with the "MS with Omni" reverb type; every run reuses
    // the same ir.wav.
    renders.push_back ({ "--set", "Room Model=3-D room", "--set", "Reverb type=MS with Omni" });
    for (const auto& settings : renders)
    {
        SCOPED_TRACE (settings.joinIntoString (" "));
        const auto file = tmp.dir.getChildFile ("ir.wav");
        auto args = settings;
        args.addArray ({ "--impulse", "--report", "--output", file.getFullPathName() });
        const auto r = runTool (args);
        ASSERT_EQ (r.status, 0) << r.output;

        // "  1 kHz   0.640   0.391    7.71   10.70" per band.
        std::map<int, std::array<double, 4>> reported;
        for (const auto& line : juce::StringArray::fromLines (r.output))
        {
            // A band line splits into six words: the number, its unit, then T30, EDT, C50 and C80.
            // For example, "1 kHz" becomes the key 1000.
            auto words = juce::StringArray::fromTokens (line, false);
            words.removeEmptyStrings();
            if (words.size() == 6 && (words[1] == "Hz" || words[1] == "kHz"))
                reported[(int) (words[0].getDoubleValue() * (words[1] == "kHz" ? 1000.0 : 1.0))]
                    = { words[2].getDoubleValue(), words[3].getDoubleValue(), words[4].getDoubleValue(), words[5].getDoubleValue() };
        }
        // Seven octave bands must have been parsed, and the ratio line must be present, before any
        // figure is compared.
        ASSERT_EQ (reported.size(), 7u) << r.output;
        ASSERT_TRUE (r.output.contains ("direct-to-reverberant ratio: ")) << r.output;

        auto reader = readWav (file);
        ASSERT_NE (reader, nullptr);
        const double rate = reader->sampleRate;
        juce::AudioBuffer<float> ir (2, (int) reader->lengthInSamples);
        reader->read (&ir, 0, ir.getNumSamples(), 0, true, true);
        // The response starts where it first comes within 20 dB of its peak.
        const float peak = std::max (ir.getMagnitude (0, 0, ir.getNumSamples()), ir.getMagnitude (1, 0, ir.getNumSamples()));
        // The onset is the first sample where either channel reaches 0.1 of the peak, -20 dB. A
        // silent file stops at 0, because 0 < 0 is false.
        int start = 0;
        while (std::abs (ir.getSample (0, start)) < 0.1f * peak && std::abs (ir.getSample (1, start)) < 0.1f * peak)
            ++start;

        for (const auto& [centre, figures] : reported)
        {
            SCOPED_TRACE (std::to_string (centre) + " Hz");
            std::array<std::vector<double>, 2> band;
            for (int ch = 0; ch < 2; ++ch)
                band[(size_t) ch] = measures::octaveBand (std::vector<double> (ir.getReadPointer (ch), ir.getReadPointer (ch) + ir.getNumSamples()),
                                                         centre, rate);
            // One signal whose square is both channels' energy, from the onset on.
            std::vector<double> both, fromStart;
            for (size_t i = 0; i < band[0].size(); ++i)
                both.push_back (std::hypot (band[0][i], band[1][i]));
            // Schroeder integration starts at the onset, while clarity takes the whole signal with
            // the onset index and does the offset itself.
            fromStart.assign (both.begin() + start, both.end());
            const auto e = measures::schroeder (fromStart);
            // 2 % plus 0.0005, half the last digit of a figure printed to three decimals, as in
            // the sample line.
            EXPECT_NEAR (figures[0], measures::t30 (e, rate), 0.02 * figures[0] + 0.0005) << "T30";
            EXPECT_NEAR (figures[1], measures::edt (e, rate), 0.02 * figures[1] + 0.0005) << "EDT";
            // 2 % of an energy ratio is 0.086 dB.
            EXPECT_NEAR (figures[2], measures::clarity (both, start, 50.0, rate), 0.086 + 0.005) << "C50";
            EXPECT_NEAR (figures[3], measures::clarity (both, start, 80.0, rate), 0.086 + 0.005) << "C80";
        }
    }
}

// Every channel of the input is mixed to the plug-in's one input; a mix in which
// the channels cancel is rendered, with a warning naming each channel's level.
TEST (RenderTool, WarnsWhenTheInputsChannelsCancel)
{
    testhelpers::TempFolder tmp;
    struct Case
    {
        const char* what;
        float rightGain; // the right channel is the left one times this
        bool warned;
    };
    // Gains of -1 and -0.99 make the left and right sum to nothing or almost nothing, so a warning
    // is expected; gains of 1 and 0 leave a real mix.
    const Case cases[] = { { "opposite channels", -1.0f, true },
                           { "nearly opposite channels", -0.99f, true },
                           { "the same on both", 1.0f, false },
                           { "one channel silent", 0.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto in = tmp.dir.getChildFile ("in.wav"), out = tmp.dir.getChildFile ("out.wav");
        // The old file is removed first because a JUCE FileOutputStream opened on an existing file
        // writes after its end, which would append this WAV to the last one.
        in.deleteFile();
        juce::AudioBuffer<float> input (2, 4800);
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // A 0.5-amplitude sine has an RMS of 0.5 / √2, about 0.354, which is -9.0 dBFS, the
            // level the warning must name for channel 1.
            const float x = 0.5f * (float) std::sin (0.05 * i);
            input.setSample (0, i, x);
            input.setSample (1, i, c.rightGain * x);
        }
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (in.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (input, 0, input.getNumSamples());
        }
        const auto r = runTool ({ "--input", in.getFullPathName(), "--output", out.getFullPathName(), "--tail", "0" });
        ASSERT_EQ (r.status, 0) << r.output;
        // The warning must appear exactly when the case expects it, so a false alarm on a plain
        // stereo file fails too.
        EXPECT_EQ (r.output.contains ("warning: the input's channels cancel"), c.warned) << r.output;
        if (c.warned)
        {
            EXPECT_TRUE (r.output.contains ("channel 1 -9.0 dBFS") && r.output.contains ("channel 2")) << r.output;
        }
    }
}
