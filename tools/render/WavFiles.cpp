#include "WavFiles.h"

#include "Options.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstring>

namespace render
{
namespace
{
// More input channels than any interface offers: a header that claims more is damaged.
constexpr int maxInputChannels = 64;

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

// Channels in opposite phase (a stereo file's mid-side, or a polarity swap) cancel
// in the mix: the render would be silent, or far quieter than the file sounds.
void warnIfTheMixCancels (const juce::AudioBuffer<float>& all, const juce::AudioBuffer<float>& mono)
{
    const int length = mono.getNumSamples();
    if (all.getNumChannels() < 2)
        return;
    const auto db = [] (float rms) { return juce::Decibels::gainToDecibels (rms, -200.0f); };
    float loudest = 0.0f;
    juce::String levels;
    for (int ch = 0; ch < all.getNumChannels(); ++ch)
    {
        const float rms = all.getRMSLevel (ch, 0, length);
        loudest = std::max (loudest, rms);
        levels << (ch > 0 ? ", " : "") << "channel " << (ch + 1) << " " << juce::String (db (rms), 1) << " dBFS";
    }
    const float mix = mono.getRMSLevel (0, 0, length);
    if (loudest > 0.0f && db (mix) < db (loudest) - 30.0f)
        std::fprintf (stderr, "velmora-render: warning: the input's channels cancel when mixed to mono (%s; mix %s dBFS)\n",
                      levels.toRawUTF8(), mix > 0.0f ? juce::String (db (mix), 1).toRawUTF8() : "-inf");
}
} // namespace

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
    warnIfTheMixCancels (all, mono);
    rate = reader->sampleRate;
    return mono;
}

Outputs::~Outputs()
{
    for (const auto& [temporary, destination] : files)
        temporary.deleteFile();
}

void Outputs::check (const juce::File& destination)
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

juce::File Outputs::temporaryFor (const juce::File& destination)
{
    const auto temporary = destination.getSiblingFile ("." + destination.getFileName() + ".partial");
    temporary.deleteFile();
    files.emplace_back (temporary, destination);
    return temporary;
}

void Outputs::moveAllIntoPlace()
{
    for (const auto& [temporary, destination] : files)
        if (! temporary.moveFileTo (destination))
            fail ("cannot write " + destination.getFullPathName());
    files.clear();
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

} // namespace render
