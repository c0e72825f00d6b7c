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

#include "render/Options.h"
#include "render/Render.h"
#include "render/Report.h"
#include "render/WavFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <iostream>

using namespace render;

namespace
{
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

    const auto output = renderThroughPlugin (o, input, rate);

    Outputs outputs;
    writeWav (o.output, outputs.temporaryFor (o.output), output, rate);
    if (o.png != juce::File())
        writeDecayPicture (o.png, outputs.temporaryFor (o.png), output, rate);
    outputs.moveAllIntoPlace();

    std::printf ("wrote %s (%.2f s, %.0f Hz, stereo, 32-bit float)\n", o.output.getFullPathName().toRawUTF8(),
                 output.getNumSamples() / rate, rate);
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
