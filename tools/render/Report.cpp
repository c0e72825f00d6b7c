/*
 * Draws and prints what responseMeasures finds in an impulse response. writeDecayPicture runs the
 * measures at one curve point per plot column. It draws every octave band's decay in dB against
 * the response's whole duration, adds a grid, band labels and a marker at the onset, and writes
 * the PNG to the temporary file it is given. The destination only names the file in an error.
 * printReport runs the same measures at their default resolution and prints one padded row per
 * band, then the direct-to-reverberant ratio.
 */
#include "Report.h"

#include "Options.h"
#include "engine/measure/ResponseMeasures.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdio>

namespace render
{
void writeDecayPicture (const juce::File& destination, const juce::File& temporary, const juce::AudioBuffer<float>& response,
                        double rate)
{
    // The margins leave room for dB labels on the left, seconds below and band names above, which
    // leaves a plot of 820 by 350 pixels.
    const int width = 900, height = 420, left = 60, right = 20, top = 30, bottom = 40;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff14181c));

    const int length = response.getNumSamples();
    const double seconds = length / rate;
    const float plotW = (float) (width - left - right), plotH = (float) (height - top - bottom);
    const float floorDb = -80.0f;
    // Time maps linearly across the whole response: 0 at the left edge of the plot, its last
    // sample at the right edge.
    const auto x = [&] (double t) { return (float) left + plotW * (float) (t / seconds); };
    // 0 dB sits at the top and -80 dB at the bottom, with anything lower clamped to the bottom.
    // For example, -40 dB lands at 30 + 350 × 0.5 = 205.
    const auto y = [&] (float db) { return (float) top + plotH * juce::jlimit (0.0f, 1.0f, db / floorDb); };

    g.setFont (juce::FontOptions (13.0f));
    // Grid lines and labels fall every 20 dB from 0 down to -80, five in all.
    for (int db = 0; db >= (int) floorDb; db -= 20)
    {
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.drawHorizontalLine ((int) y ((float) db), (float) left, (float) (width - right));
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.drawText (juce::String (db) + " dB", 0, (int) y ((float) db) - 8, left - 6, 16, juce::Justification::centredRight);
    }
    // Tick spacing follows the length: a 3 s response gets a tick every 0.5 s, a 6 s one every
    // second. Labels keep one decimal when the step is below a second.
    const double step = seconds > 4.0 ? 1.0 : seconds > 1.0 ? 0.5 : 0.1;
    // The small allowance keeps the last tick when repeated additions of 0.1 land slightly past
    // the end.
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
            // Curve points start at the onset and are spread evenly over decaySeconds. The jmax
            // keeps a single-point curve from dividing by zero.
            const double t = (double) directAt / rate + figures.decaySeconds * (double) i / (double) juce::jmax<size_t> (1, curve.size() - 1);
            // Values below the floor, minus infinity included, are held one dB under it, so the
            // line runs along the bottom edge instead of leaving the plot.
            const auto px = x (t), py = y (juce::jmax (curve[i], floorDb - 1.0f));
            i == 0 ? path.startNewSubPath (px, py) : path.lineTo (px, py);
        }
        g.setColour (colours[k]);
        g.strokePath (path, juce::PathStrokeType (2.0f));
        const double f = responseMeasures::centres[k];
        // Band names sit in 56-pixel slots, seven slots ending at the right margin. A centre of
        // 500 prints "500 Hz" and 2000 prints "2 kHz".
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
        // The stream's scope ends before the check, so the file is closed by the time the result
        // is judged.
        juce::FileOutputStream stream (temporary);
        juce::PNGImageFormat png;
        written = stream.openedOk() && png.writeImageToStream (image, stream);
    }
    if (! written)
        fail ("cannot write " + destination.getFullPathName());
}

void printReport (const juce::AudioBuffer<float>& response, double rate)
{
    const auto figures = responseMeasures::measure (response, rate);
    // Each figure is right-aligned in eight characters. A non-finite value prints as "-" so the
    // columns stay aligned.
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
    // The ratio is trimmed of its padding because it stands in a sentence, not in a column.
    std::printf ("direct-to-reverberant ratio: %s dB\n", cell (figures.directToReverberant, 2).trim().toRawUTF8());
}

} // namespace render
