// Renders audio through the plug-in offline, as a host's bounce would.
//
//   velmora-render [--input in.wav] [--output out.wav] [--rate Hz] [--block n]
//                  [--room "name"] [--set "ID=value"]... [--hrtf ears.sofa]
//                  [--impulse] [--png picture.png] [--report] [--tail seconds] [--timeout seconds]
//                  [--verbose] [--help] [--version]
//
// --room starts from one of the factory rooms; --set then changes single values.
// --hrtf gives "Binaural" a listener's own head-related responses (AES69/SOFA).
// Without --input a built-in dry test signal is rendered. --impulse renders the
// plug-in's impulse response instead, --png draws its energy decay per octave band and --report
// prints its reverberation times, clarity and direct-to-reverberant ratio.

#include "FactoryRooms.h"
#include "PluginProcessor.h"
#include "engine/ResponseEnd.h"
#include "engine/ResponseMeasures.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>

namespace
{
struct Failure
{
    juce::String message;
};

[[noreturn]] void fail (const juce::String& message) { throw Failure { message }; }

constexpr double minRate = 8000.0, maxRate = 384000.0;
// More input channels than any interface offers: a header that claims more is damaged.
constexpr int maxInputChannels = 64;

struct Options
{
    juce::File input, output { juce::File::getCurrentWorkingDirectory().getChildFile ("velmora-render.wav") }, png;
    std::optional<double> rate;
    int block = 512;
    std::vector<std::pair<juce::String, juce::String>> settings;
    int room = 0;
    juce::File hrtf;
    bool impulse = false, verbose = false, report = false, help = false;
    double tailSeconds = -1.0, timeoutSeconds = 120.0;
};

const char* usage =
    "usage: velmora-render [--input in.wav] [--output out.wav] [--rate Hz] [--block n]\n"
    "                      [--room \"name\"] [--set \"ID=value\"]... [--hrtf ears.sofa]\n"
    "                      [--impulse] [--png picture.png] [--report]\n"
    "                      [--tail seconds] [--timeout seconds] [--verbose] [--help] [--version]\n";

const char* optionsHelp =
    "\n"
    "  --input in.wav       mono or stereo WAV to render (the first channel is the plug-in's input);\n"
    "                       default: a built-in dry test signal\n"
    "  --output out.wav     where the render goes (default: velmora-render.wav)\n"
    "  --rate Hz            sample rate, 8000 to 384000 (default: the input's, or 48000)\n"
    "  --block n            samples per processed block, 1 to 65536 (default: 512)\n"
    "  --room \"name\"        start from a factory room (default: \"Default\")\n"
    "  --set \"ID=value\"     set one parameter (a number, a choice's name or index, on/off); repeatable\n"
    "  --hrtf ears.sofa     the listener's own head-related responses for \"Binaural\"\n"
    "  --impulse            render the impulse response instead of a signal\n"
    "  --png picture.png    draw the impulse response's energy decay per octave band (with --impulse)\n"
    "  --report             print T30, EDT, C50 and C80 per octave band and the direct-to-reverberant\n"
    "                       ratio of the impulse response (with --impulse)\n"
    "  --tail seconds       what is rendered after the input, 0 to 60 (default: until the room is silent)\n"
    "  --timeout seconds    longest wait for the room to be computed (default: 120)\n"
    "  --verbose            show the engine's diagnostic lines\n"
    "  --version            print the version\n";

// The whole text as one finite number, or a failure: "5-3", "6..5", "e" and
// "5e" are not numbers.
double number (const juce::String& text, const juce::String& what)
{
    const auto trimmed = text.trim().toStdString();
    char* end = nullptr;
    const double value = trimmed.empty() ? 0.0 : std::strtod (trimmed.c_str(), &end);
    if (trimmed.empty() || end != trimmed.c_str() + trimmed.size() || ! std::isfinite (value)
        || trimmed.find_first_not_of ("0123456789.-+eE") != std::string::npos)
        fail (what + " is not a number: \"" + text + "\"");
    return value;
}

double wholeNumber (const juce::String& text, const juce::String& what)
{
    const double value = number (text, what);
    if (! juce::exactlyEqual (value, std::floor (value)))
        fail (what + " must be a whole number: \"" + text + "\"");
    return value;
}

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                fail (arg + " needs a value");
            return juce::String (argv[++i]);
        };
        const auto path = [&] { return juce::File::getCurrentWorkingDirectory().getChildFile (value()); };

        if (arg == "--input")
            o.input = path();
        else if (arg == "--output")
            o.output = path();
        else if (arg == "--png")
            o.png = path();
        else if (arg == "--rate")
            o.rate = wholeNumber (value(), "--rate");
        else if (arg == "--block")
        {
            const double block = wholeNumber (value(), "--block");
            o.block = block >= 1.0 && block <= 65536.0 ? (int) block : 0;
        }
        else if (arg == "--tail")
        {
            o.tailSeconds = number (value(), "--tail");
            if (o.tailSeconds < 0.0)
                fail ("--tail must be between 0 and 60 seconds");
        }
        else if (arg == "--timeout")
            o.timeoutSeconds = number (value(), "--timeout");
        else if (arg == "--set")
        {
            const auto setting = value();
            if (! setting.contains ("="))
                fail ("--set wants \"ID=value\", got \"" + setting + "\"");
            o.settings.emplace_back (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                     setting.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--room")
        {
            const auto name = value();
            juce::StringArray names;
            for (int index = 0; index < FactoryRooms::count(); ++index)
                names.add ("\"" + FactoryRooms::name (index) + "\"");
            o.room = names.indexOf ("\"" + name + "\"");
            if (o.room < 0)
                fail ("unknown room \"" + name + "\"; the rooms are " + names.joinIntoString (", "));
        }
        else if (arg == "--hrtf")
            o.hrtf = path();
        else if (arg == "--impulse")
            o.impulse = true;
        else if (arg == "--report")
            o.report = true;
        else if (arg == "--verbose")
            o.verbose = true;
        else if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--version")
        {
            std::printf ("velmora-render %s\n", JucePlugin_VersionString);
            std::exit (0);
        }
        else
            fail ("unknown option " + arg);
    }
    if (o.rate && ! (*o.rate >= minRate && *o.rate <= maxRate))
        fail ("--rate must be between 8000 and 384000 Hz");
    if (o.block < 1 || o.block > 65536)
        fail ("--block must be between 1 and 65536");
    if (o.tailSeconds > 60.0)
        fail ("--tail must be at most 60 seconds");
    if (o.timeoutSeconds <= 0.0)
        fail ("--timeout must be positive");
    if (o.impulse && o.input != juce::File())
        fail ("--impulse and --input exclude each other");
    if (o.help)
        return o;
    if (o.png != juce::File() && ! o.impulse)
        fail ("--png draws an impulse response: add --impulse");
    if (o.report && ! o.impulse)
        fail ("--report measures an impulse response: add --impulse");
    if (o.input != juce::File() && (o.input == o.output || o.input == o.png))
        fail ("the output would overwrite the input: " + o.input.getFullPathName());
    if (o.png != juce::File() && o.png == o.output)
        fail ("--output and --png name the same file: " + o.png.getFullPathName());
    return o;
}

// Sets one parameter by ID from text: a number in range, a choice's name or
// index, or on/off for switches.
void applySetting (ReverbAudioProcessor& p, const juce::String& id, const juce::String& text)
{
    auto* param = p.apvts.getParameter (id);
    if (param == nullptr)
    {
        juce::StringArray ids;
        for (auto* each : p.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (each))
                ids.add ("\"" + withId->getParameterID() + "\"");
        fail ("unknown parameter ID \"" + id + "\"; the IDs are " + ids.joinIntoString (", "));
    }

    float plain = 0.0f;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        const int index = choice->choices.indexOf (text, true);
        if (index >= 0)
            plain = (float) index;
        else
        {
            const bool isIndex = text.trim().isNotEmpty() && text.trim().containsOnly ("0123456789");
            plain = isIndex ? (float) text.getIntValue() : -1.0f;
            if (plain < 0.0f || plain >= (float) choice->choices.size())
                fail ("\"" + id + "\" must be one of " + choice->choices.joinIntoString (", ") + " (or 0 to "
                      + juce::String (choice->choices.size() - 1) + ")");
        }
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
    {
        const auto lower = text.toLowerCase();
        if (lower == "on" || lower == "true" || lower == "1")
            plain = 1.0f;
        else if (lower == "off" || lower == "false" || lower == "0")
            plain = 0.0f;
        else
            fail ("\"" + id + "\" must be on or off");
    }
    else
    {
        const auto& range = param->getNormalisableRange();
        plain = (float) number (text, "\"" + id + "\"");
        if (plain < range.start || plain > range.end)
            fail ("\"" + id + "\" must be between " + juce::String (range.start) + " and " + juce::String (range.end));
    }
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// The built-in dry signal: a few claps and a short plucked phrase, 4 seconds.
juce::AudioBuffer<float> builtInSignal (double rate)
{
    const int length = (int) (4.0 * rate);
    juce::AudioBuffer<float> signal (1, length);
    signal.clear();
    auto* x = signal.getWritePointer (0);
    juce::Random noise (2024);

    for (double at : { 0.0, 0.5, 1.0 })
        for (int i = 0; i < (int) (0.03 * rate); ++i)
        {
            const auto n = (int) (at * rate) + i;
            x[n] += 0.5f * (noise.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) i / (float) (0.004 * rate));
        }

    const double notes[] = { 261.63, 329.63, 392.0, 523.25, 392.0 };
    for (int k = 0; k < 5; ++k)
    {
        const int start = (int) ((1.6 + 0.35 * k) * rate);
        for (int i = 0; i < (int) (0.6 * rate) && start + i < length; ++i)
        {
            const double t = i / rate;
            const double env = std::exp (-t * 7.0) * std::min (1.0, t * 400.0);
            x[start + i] += (float) (0.35 * env
                                     * (std::sin (2.0 * juce::MathConstants<double>::pi * notes[k] * t)
                                        + 0.3 * std::sin (4.0 * juce::MathConstants<double>::pi * notes[k] * t)));
        }
    }
    return signal;
}

// JUCE's WAV reader trusts the header: a channel count in the thousands makes
// it loop or corrupt memory, and a data size beyond the file's end is read as
// minutes of padding. The header is checked first, as far as the data chunk.
void checkWavHeader (const juce::File& file)
{
    juce::FileInputStream in (file);
    char riff[4] {}, wave[4] {};
    if (! in.openedOk() || in.read (riff, 4) != 4)
        fail ("not a readable WAV file: " + file.getFullPathName());
    const auto riffSize = (juce::uint32) in.readInt();
    juce::ignoreUnused (riffSize);
    if (in.read (wave, 4) != 4 || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (wave, "WAVE", 4) != 0)
        return; // not plain RIFF (RF64, say): JUCE's own checks decide
    int channels = -1;
    while (! in.isExhausted())
    {
        char id[4] {};
        if (in.read (id, 4) != 4)
            break;
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        const auto start = in.getPosition();
        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            in.readShort(); // format tag
            channels = (juce::uint16) in.readShort();
            if (channels < 1 || channels > maxInputChannels)
                fail ("the input has " + juce::String (channels) + " channels; up to "
                      + juce::String (maxInputChannels) + " are supported: " + file.getFullPathName());
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            if (start + size > in.getTotalLength())
                fail ("the input is truncated (its header announces more samples than the file holds): "
                      + file.getFullPathName());
            return;
        }
        if (! in.setPosition (start + size + (size & 1)))
            break;
    }
}

juce::AudioBuffer<float> readInput (const juce::File& file, double& rate)
{
    if (file.isDirectory())
        fail ("the input is a folder, not a WAV file: " + file.getFullPathName());
    if (! file.existsAsFile())
        fail ("input file not found: " + file.getFullPathName());
    checkWavHeader (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        fail ("not a readable WAV file: " + file.getFullPathName());
    if (! (reader->sampleRate >= minRate && reader->sampleRate <= maxRate))
        fail ("the input is at " + juce::String (reader->sampleRate) + " Hz; rates from 8000 to 384000 Hz are supported");
    if (reader->lengthInSamples > (juce::int64) (600.0 * reader->sampleRate))
        fail ("input longer than 10 minutes: " + file.getFullPathName());

    const int length = (int) reader->lengthInSamples;
    if (length <= 0)
        fail ("the input holds no samples: " + file.getFullPathName());
    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> all (channels, length), mono (1, length);
    if (! reader->read (&all, 0, length, 0, true, true))
        fail ("could not read the samples of " + file.getFullPathName());
    // The plug-in takes one channel: several are mixed down.
    mono.clear();
    for (int ch = 0; ch < channels; ++ch)
        mono.addFrom (0, 0, all, ch, 0, length, 1.0f / (float) channels);
    rate = reader->sampleRate;
    return mono;
}

// Every output is written next to its destination first and moved into place
// only when all of them are written, so that a failure leaves nothing behind.
class Outputs
{
public:
    ~Outputs()
    {
        for (const auto& [temporary, destination] : files)
            temporary.deleteFile();
    }

    // A destination must be a file in a folder this process can write to; found
    // out before minutes of rendering go into it.
    static void check (const juce::File& destination)
    {
        if (destination.isDirectory())
            fail ("cannot write " + destination.getFullPathName() + ": it is a folder");
        const auto folder = destination.getParentDirectory();
        if (! folder.isDirectory())
            fail ("cannot write " + destination.getFullPathName() + ": no such folder");
        const auto probe = folder.getNonexistentChildFile (".velmora-render-probe", "", false);
        const bool writable = probe.create().wasOk();
        probe.deleteFile();
        if (! writable)
            fail ("cannot write " + destination.getFullPathName() + ": the folder is not writable");
    }

    juce::File temporaryFor (const juce::File& destination)
    {
        const auto temporary = destination.getSiblingFile ("." + destination.getFileName() + ".partial");
        temporary.deleteFile();
        files.emplace_back (temporary, destination);
        return temporary;
    }

    void moveAllIntoPlace()
    {
        for (const auto& [temporary, destination] : files)
            if (! temporary.moveFileTo (destination))
                fail ("cannot write " + destination.getFullPathName());
        files.clear();
    }

private:
    std::vector<std::pair<juce::File, juce::File>> files;
};

// A float WAV's fmt chunk carries the extension size (18 bytes, not 16) and a
// fact chunk follows it; readers such as sox warn otherwise. JUCE's stereo and
// mono header holds a 52-byte reserve chunk and then a 16-byte fmt chunk: the
// same 84 bytes hold the longer fmt chunk, the fact chunk and a smaller reserve,
// so the header is rewritten in place and the samples stay where they are.
bool completeFloatHeader (const juce::File& file, int frames)
{
    juce::MemoryBlock head;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk() || in.readIntoMemoryBlock (head, 96) != 96)
            return false;
    }
    const auto* bytes = static_cast<const char*> (head.getData());
    const auto at = [bytes] (int offset, const char* id) { return std::memcmp (bytes + offset, id, 4) == 0; };
    const auto word = [bytes] (int offset) { return juce::ByteOrder::littleEndianInt (bytes + offset); };
    const auto half = [bytes] (int offset) { return juce::ByteOrder::littleEndianShort (bytes + offset); };
    if (! (at (0, "RIFF") && at (8, "WAVE") && at (12, "JUNK") && word (16) == 52 && at (72, "fmt ")
           && word (76) == 16 && half (80) == 3))
        return true; // a layout this rewrite does not know: left as JUCE wrote it

    juce::MemoryOutputStream header;
    header.write ("fmt ", 4);
    header.writeInt (18);
    header.write (bytes + 80, 16); // tag, channels, rate, bytes per second, block align, bits
    header.writeShort (0);         // no further extension
    header.write ("fact", 4);
    header.writeInt (4);
    header.writeInt (frames);
    header.write ("JUNK", 4);
    header.writeInt (38);
    header.writeRepeatedByte (0, 38);
    jassert (header.getDataSize() == 84);

    juce::FileOutputStream out (file); // opens at the end, without truncating
    if (! out.openedOk() || ! out.setPosition (12) || ! out.write (header.getData(), header.getDataSize()))
        return false;
    out.flush();
    return out.getStatus().wasOk();
}

void writeWav (const juce::File& destination, const juce::File& temporary, const juce::AudioBuffer<float>& audio,
               double rate)
{
    auto stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (! stream->openedOk() || ! stream->setPosition (0) || ! stream->truncate().wasOk())
        fail ("cannot write " + destination.getFullPathName());
    juce::WavAudioFormat wav;
    const auto layout = juce::AudioChannelSet::canonicalChannelSet (audio.getNumChannels());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, layout, 32, {}, 0));
    if (writer == nullptr)
        fail ("cannot write a WAV file at " + juce::String (rate) + " Hz");
    stream.release();
    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) && writer->flush();
    writer.reset();
    if (! written || ! completeFloatHeader (temporary, audio.getNumSamples()))
        fail ("cannot write " + destination.getFullPathName());
}

// Energy decay (backward-integrated energy) of each channel in dB, with the
// direct sound's arrival marked.
void writeDecayPicture (const juce::File& destination, const juce::File& temporary, const juce::AudioBuffer<float>& response,
                        double rate)
{
    const int width = 900, height = 420, left = 60, right = 20, top = 30, bottom = 40;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff14181c));

    const int length = response.getNumSamples();
    const double seconds = length / rate;
    const float plotW = (float) (width - left - right), plotH = (float) (height - top - bottom);
    const float floorDb = -80.0f;
    const auto x = [&] (double t) { return (float) left + plotW * (float) (t / seconds); };
    const auto y = [&] (float db) { return (float) top + plotH * juce::jlimit (0.0f, 1.0f, db / floorDb); };

    g.setFont (juce::FontOptions (13.0f));
    for (int db = 0; db >= (int) floorDb; db -= 20)
    {
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.drawHorizontalLine ((int) y ((float) db), (float) left, (float) (width - right));
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.drawText (juce::String (db) + " dB", 0, (int) y ((float) db) - 8, left - 6, 16, juce::Justification::centredRight);
    }
    const double step = seconds > 4.0 ? 1.0 : seconds > 1.0 ? 0.5 : 0.1;
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.drawVerticalLine ((int) x (t), (float) top, (float) (height - bottom));
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.drawText (juce::String (t, step < 1.0 ? 1 : 0) + " s", (int) x (t) - 30, height - bottom + 6, 60, 16,
                    juce::Justification::centred);
    }

    // Each octave band's Schroeder curve (both channels' energies), from the
    // response's onset; the bands' colours as the editor's response view has them.
    const juce::Colour colours[] = { juce::Colour (0xffe53935), juce::Colour (0xfffb8c00), juce::Colour (0xfffdd835),
                                     juce::Colour (0xff43a047), juce::Colour (0xff00acc1), juce::Colour (0xff1e88e5),
                                     juce::Colour (0xff8e24aa) };
    const int points = (int) plotW;
    const auto figures = responseMeasures::measure (response, rate, points);
    const int directAt = responseMeasures::onset (response);
    for (size_t k = 0; k < (size_t) responseMeasures::bands; ++k)
    {
        const auto& curve = figures.decayDb[k];
        juce::Path path;
        for (size_t i = 0; i < curve.size(); ++i)
        {
            const double t = (double) directAt / rate + figures.decaySeconds * (double) i / (double) juce::jmax<size_t> (1, curve.size() - 1);
            const auto px = x (t), py = y (juce::jmax (curve[i], floorDb - 1.0f));
            i == 0 ? path.startNewSubPath (px, py) : path.lineTo (px, py);
        }
        g.setColour (colours[k]);
        g.strokePath (path, juce::PathStrokeType (2.0f));
        const double f = responseMeasures::centres[k];
        g.drawText (f < 1000.0 ? juce::String ((int) f) + " Hz" : juce::String ((int) (f / 1000.0)) + " kHz",
                    width - right - 7 * 56 + 56 * (int) k, 6, 56, 16, juce::Justification::centred);
    }

    g.setColour (juce::Colours::white);
    const float dx = x ((double) directAt / rate);
    g.drawVerticalLine ((int) dx, (float) top, (float) (height - bottom));
    g.drawText ("direct sound " + juce::String (1000.0 * directAt / rate, 1) + " ms", (int) dx + 4, top + 4, 200, 16,
                juce::Justification::centredLeft);
    g.drawText ("Energy decay per octave band", left, 6, 220, 16, juce::Justification::centredLeft);

    bool written = false;
    {
        juce::FileOutputStream stream (temporary);
        juce::PNGImageFormat png;
        written = stream.openedOk() && png.writeImageToStream (image, stream);
    }
    if (! written)
        fail ("cannot write " + destination.getFullPathName());
}

// What a value of each parameter means, for --help.
juce::String unitOf (const juce::String& id)
{
    namespace ids = ParameterIds;
    if (id == ids::roomSizeX || id == ids::roomSizeY || id == ids::roomSizeZ)
        return "m";
    if (id == ids::listenerX || id == ids::listenerY || id == ids::sourceX || id == ids::sourceY)
        return "fraction of the room's length along that side";
    if (id == ids::listenerZ || id == ids::sourceZ)
        return "fraction of the room's height";
    if (id == ids::listenerO)
        return "degrees";
    if (id == ids::directLevel || id == ids::reflectionsLevel)
        return "dB";
    if (id == ids::damping)
        return "share of the energy a wall takes per reflection";
    if (id == ids::hfDamping)
        return "extra loss growing with frequency";
    if (id == ids::stereoWidth)
        return "0 narrow to 1 wide";
    return {};
}

void printHelp()
{
    std::printf ("%s%s", usage, optionsHelp);
    ReverbAudioProcessor processor;
    std::printf ("\nparameters (--set \"ID=value\"):\n");
    for (auto* each : processor.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (each);
        if (param == nullptr)
            continue;
        juce::String line = "  \"" + param->getParameterID() + "\": ";
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
            line << "one of \"" << choice->choices.joinIntoString ("\", \"") << "\"; default \""
                 << choice->choices[juce::roundToInt (param->convertFrom0to1 (param->getDefaultValue()))] << "\"";
        else if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
            line << "on or off; default " << (param->getDefaultValue() > 0.5f ? "on" : "off");
        else
        {
            const auto& range = param->getNormalisableRange();
            const auto unit = unitOf (param->getParameterID());
            line << juce::String (range.start) << " to " << juce::String (range.end);
            if (unit.isNotEmpty())
                line << " (" << unit << ")";
            line << "; default " << juce::String (param->convertFrom0to1 (param->getDefaultValue()));
        }
        std::printf ("%s\n", line.toRawUTF8());
    }
    std::printf ("\nrooms (--room \"name\"):\n");
    for (int index = 0; index < FactoryRooms::count(); ++index)
        std::printf ("  \"%s\"\n", FactoryRooms::name (index).toRawUTF8());
}

// The figures of --report, one row per octave band.
void printReport (const juce::AudioBuffer<float>& response, double rate)
{
    const auto figures = responseMeasures::measure (response, rate);
    const auto cell = [] (double v, int decimals)
    { return std::isfinite (v) ? juce::String (v, decimals).paddedLeft (' ', 8) : juce::String ("-").paddedLeft (' ', 8); };
    std::printf ("   band    T30 s   EDT s  C50 dB  C80 dB\n");
    for (size_t k = 0; k < (size_t) responseMeasures::bands; ++k)
    {
        const auto& b = figures.band[k];
        const double f = responseMeasures::centres[k];
        const auto name = f < 1000.0 ? juce::String ((int) f) + " Hz" : juce::String ((int) (f / 1000.0)) + " kHz";
        std::printf ("%s%s%s%s%s\n", name.paddedLeft (' ', 7).toRawUTF8(), cell (b.t30, 3).toRawUTF8(), cell (b.edt, 3).toRawUTF8(),
                     cell (b.c50, 2).toRawUTF8(), cell (b.c80, 2).toRawUTF8());
    }
    std::printf ("direct-to-reverberant ratio: %s dB\n", cell (figures.directToReverberant, 2).trim().toRawUTF8());
}

int run (const Options& o)
{
    double rate = o.rate.value_or (48000.0);
    juce::AudioBuffer<float> input;
    if (o.input != juce::File())
    {
        double fileRate = 0.0;
        input = readInput (o.input, fileRate);
        if (o.rate && std::abs (*o.rate - fileRate) > 0.0)
            fail ("the input is at " + juce::String (fileRate) + " Hz; resample it or leave --rate out");
        rate = fileRate;
    }
    else if (! o.impulse)
        input = builtInSignal (rate);

    // The outputs must be writable before minutes of work go into them.
    for (const auto& file : { o.output, o.png })
        if (file != juce::File())
            Outputs::check (file);

    // On the heap: the processor with its engine is too big for a thread's stack to be comfortable.
    auto owner = std::make_unique<ReverbAudioProcessor>();
    auto& processor = *owner;
    processor.setCurrentProgram (o.room);
    for (const auto& [id, value] : o.settings)
        applySetting (processor, id, value);
    if (o.hrtf != juce::File())
    {
        juce::String error;
        if (! processor.loadHrtfFile (o.hrtf, error))
            fail (error);
    }

    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (1, 2, rate, o.block);
    processor.prepareToPlay (rate, o.block);

    // Compute the room first, showing progress; the render then starts with it in use.
    const auto request = processor.makeRequest();
    processor.roomIr.calculate (request);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (! processor.roomIr.isIdle())
    {
        if (juce::Time::getMillisecondCounterHiRes() - start > o.timeoutSeconds * 1000.0)
        {
            std::fprintf (stderr, "\n"); // the error goes on a line of its own
            fail ("the room took longer than " + juce::String (o.timeoutSeconds) + " s to compute");
        }
        std::fprintf (stderr, "\rcomputing the room: %3d %%", (int) (100.0f * processor.roomIr.getProgress()));
        juce::Thread::sleep (100);
    }
    std::fprintf (stderr, "\rcomputing the room: done in %.1f s\n", (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

    // In use from the first sample, as an offline host would have it. By default
    // the whole response rings out after the input, and the output's 15 Hz
    // high-pass settles: the render then stops where its own energy ends.
    processor.roomIr.makeCurrent (request, 0);
    const int inputLength = o.impulse ? 1 : input.getNumSamples();
    const bool wholeTail = o.tailSeconds < 0.0;
    const int tailSamples = ! wholeTail ? (int) (o.tailSeconds * rate)
                                        : juce::jmax (processor.roomIr.getReflectionsLength(), processor.roomIr.getDirectLength())
                                              + (int) (0.25 * rate);
    int length = inputLength + tailSamples;

    juce::AudioBuffer<float> output (2, length), block (2, o.block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += o.block)
    {
        const int n = juce::jmin (o.block, length - pos);
        juce::AudioBuffer<float> piece (block.getArrayOfWritePointers(), 2, n);
        piece.clear();
        if (o.impulse && pos == 0)
            piece.setSample (0, 0, 1.0f);
        else if (! o.impulse && pos < inputLength)
            piece.copyFrom (0, 0, input, 0, pos, juce::jmin (n, inputLength - pos));
        processor.processBlock (piece, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, pos, piece, ch, 0, n);
    }

    if (wholeTail)
    {
        length = juce::jmax (inputLength, energyEnd (output));
        output.setSize (2, length, true);
    }

    Outputs outputs;
    writeWav (o.output, outputs.temporaryFor (o.output), output, rate);
    if (o.png != juce::File())
        writeDecayPicture (o.png, outputs.temporaryFor (o.png), output, rate);
    outputs.moveAllIntoPlace();

    std::printf ("wrote %s (%.2f s, %.0f Hz, stereo, 32-bit float)\n", o.output.getFullPathName().toRawUTF8(),
                 length / rate, rate);
    if (o.png != juce::File())
        std::printf ("wrote %s\n", o.png.getFullPathName().toRawUTF8());
    if (o.report)
        printReport (output, rate);
    return 0;
}

struct NullBuffer final : std::streambuf
{
    int overflow (int c) override { return c; }
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    NullBuffer quiet;
    std::streambuf* console = std::cout.rdbuf();
    try
    {
        const auto options = parse (argc, argv);
        // The engine's diagnostic lines only with --verbose.
        if (! options.verbose)
            std::cout.rdbuf (&quiet);
        if (options.help)
        {
            printHelp();
            std::cout.rdbuf (console);
            return 0;
        }
        const int status = run (options);
        std::cout.rdbuf (console);
        return status;
    }
    catch (const Failure& f)
    {
        std::cout.rdbuf (console);
        std::fprintf (stderr, "velmora-render: error: %s\n", f.message.toRawUTF8());
        return 1;
    }
    catch (const std::bad_alloc&)
    {
        std::cout.rdbuf (console);
        std::fprintf (stderr, "velmora-render: error: not enough memory for this render\n");
        return 1;
    }
}
