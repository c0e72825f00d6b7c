#include "Render.h"

#include "Options.h"
#include "engine/measure/ResponseEnd.h"
#include "plugin/PluginProcessor.h"

#include <cstdio>

namespace render
{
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

juce::AudioBuffer<float> renderThroughPlugin (const Options& o, const juce::AudioBuffer<float>& input, double rate)
{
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
        if (error.isNotEmpty())
            std::fprintf (stderr, "velmora-render: warning: %s\n", error.toRawUTF8());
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
        output.setSize (2, juce::jmax (inputLength, energyEnd (output)), true);
    return output;

}
} // namespace render
