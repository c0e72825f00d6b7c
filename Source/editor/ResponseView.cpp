/*
 * Draws one analysed response. setResult keeps a shared, read-only Result, and makePaths turns
 * each band's decay levels into a path fitted to plotArea, again on every resize. paint only
 * strokes those cached paths, then lays the dB grid, the band key and the summary line over them.
 * The paths, the colours and the key all follow the band order of responseMeasures::centres.
 */
#include "ResponseView.h"

#include <cmath>

namespace
{
const juce::Colour bandColours[responseMeasures::bands] = {
    juce::Colour (0xffe53935), juce::Colour (0xfffb8c00), juce::Colour (0xfffdd835), juce::Colour (0xff43a047),
    juce::Colour (0xff00acc1), juce::Colour (0xff1e88e5), juce::Colour (0xff8e24aa),
};

juce::String bandName (double f)
{
    // Below 1000 Hz this gives whole hertz, and above it truncated kilohertz: 125 gives "125",
    // 2000 gives "2k" and 1500 gives "1k".
    return f < 1000.0 ? juce::String ((int) f) : juce::String ((int) (f / 1000.0)) + "k";
}

juce::String seconds (double s)
{
    // 1.234 reads "1.23 s", and infinity or NaN reads "-".
    return std::isfinite (s) ? juce::String (s, 2) + " s" : juce::String ("-");
}
} // namespace

ResponseView::ResponseView()
{
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

void ResponseView::setResult (std::shared_ptr<const ResponseAnalysis::Result> result)
{
    shown = std::move (result);
    makePaths();
    repaint();
}

juce::String ResponseView::summary() const
{
    if (shown == nullptr)
        return "Measuring the response...";
    const auto& f = shown->figures;
    const double drr = f.directToReverberant;
    return "T30 " + seconds (f.midT30()) + "   EDT " + seconds (f.midEdt()) + "   D/R "
           + (std::isfinite (drr) ? juce::String (drr, 1) + " dB" : juce::String ("-"));
}

juce::Rectangle<float> ResponseView::plotArea() const
{
    // The left margin holds the dB labels, the top margin the summary and band key, and the bottom
    // margin the seconds label.
    return getLocalBounds().toFloat().withTrimmedLeft (34.0f).withTrimmedRight (6.0f).withTrimmedTop (40.0f).withTrimmedBottom (18.0f);
}

void ResponseView::resized()
{
    makePaths();
}

void ResponseView::makePaths()
{
    for (auto& p : curves)
        p.clear();
    // Clearing first means that a missing result, or a decay length that is zero, negative or NaN,
    // leaves the plot empty.
    if (shown == nullptr || ! (shown->figures.decaySeconds > 0.0))
        return;
    const auto area = plotArea();
    for (size_t k = 0; k < curves.size(); ++k)
    {
        const auto& points = shown->figures.decayDb[k];
        for (size_t i = 0; i < points.size(); ++i)
        {
            // Points spread evenly from the left edge to the right edge; a single point keeps the
            // divisor at 1 and sits at the left.
            const float x = area.getX() + area.getWidth() * (float) i / (float) std::max<size_t> (1, points.size() - 1);
            // 0 dB maps to the top and floorDb to the bottom, so -30 dB lands halfway; levels
            // outside that range clamp to the edges.
            const float y = area.getY() + area.getHeight() * juce::jlimit (0.0f, 1.0f, points[i] / floorDb);
            i == 0 ? curves[k].startNewSubPath (x, y) : curves[k].lineTo (x, y);
            // The curve ends at its first point under the floor, which has already been drawn on
            // the bottom edge.
            if (points[i] < floorDb)
                break;
        }
    }
}

void ResponseView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101318));
    const auto area = plotArea();

    g.setFont (juce::FontOptions (11.0f));
    // Lines go at 0, -20, -40 and -60 dB, each labelled in the left margin and vertically centred
    // on its line.
    for (int db = 0; db >= (int) floorDb; db -= 20)
    {
        const float y = area.getY() + area.getHeight() * (float) db / floorDb;
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.drawText (juce::String (db) + " dB", 0, (int) y - 7, 32, 14, juce::Justification::centredRight);
    }
    if (shown != nullptr && shown->figures.decaySeconds > 0.0)
        g.drawText (juce::String (shown->figures.decaySeconds, 2) + " s", area.withTop (area.getBottom()).withHeight (16.0f).toNearestInt(),
                    juce::Justification::centredRight);

    for (size_t k = 0; k < curves.size(); ++k)
    {
        g.setColour (bandColours[k]);
        g.strokePath (curves[k], juce::PathStrokeType (1.5f));
    }

    // The bands' key and the figures, on top.
    const float keyWidth = (float) getWidth() / (float) responseMeasures::bands;
    for (int k = 0; k < responseMeasures::bands; ++k)
    {
        g.setColour (bandColours[k]);
        g.drawText (bandName (responseMeasures::centres[(size_t) k]), juce::Rectangle<float> (keyWidth * (float) k, 22.0f, keyWidth, 14.0f),
                    juce::Justification::centred);
    }
    g.setColour (juce::Colours::white);
    g.setFont (juce::FontOptions (13.0f));
    g.drawFittedText (summary(), getLocalBounds().withHeight (20), juce::Justification::centred, 1, 0.6f);
}
