/*
 * Draws two knob styles and a toggle through JUCE's LookAndFeel, and builds a ready-wired knob.
 * Both rotary drawers take their square, centre and pointer angle from geometry and their arcs
 * from arc. Each paints the body, then the pointer, then the full-range arc with the value arc
 * over it, reading every colour from the slider's colour ids. ZolvKnob sets those ids on its
 * slider, binds the slider to a parameter and stacks its label above it in a FlexBox for the
 * caller to lay out.
 */
#include "ZolvLookAndFeel.h"

namespace
{
struct KnobGeometry
{
    float diameter, radius, cx, cy, rx, ry, angle;
};

KnobGeometry geometry (int x, int y, int width, int height, float scale, float pos, float start, float end)
{
    // The knob is a centred square whose side is scale times the shorter side: 100 x 80 at 0.85
    // gives d = 68 and r = 34, with (rx, ry) its top-left, and pos 0.5 between -2.5 and 2.5 rad
    // gives angle 0.
    const float d = scale * (float) juce::jmin (width, height);
    const float r = d / 2.0f;
    const float cx = (float) x + (float) width / 2.0f, cy = (float) y + (float) height / 2.0f;
    return { d, r, cx, cy, cx - r, cy - r, start + pos * (end - start) };
}

juce::Path arc (const KnobGeometry& k, float from, float to)
{
    juce::Path p;
    p.addArc (k.rx, k.ry, k.diameter, k.diameter, from, to, true);
    return p;
}
} // namespace

namespace zolv
{
void ZolvLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float start,
                                        float end, juce::Slider& slider)
{
    const auto k = geometry (x, y, width, height, 0.85f, pos, start, end);
    // The stroke is a fifteenth of the diameter (about 4.5 px for d = 68), and the body is inset
    // by one stroke on each side.
    const float w = k.diameter / 15.0f;
    const float inner = juce::jmax (k.diameter - 2.0f * w, 0.0f);
    const juce::PathStrokeType stroke (w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    // The rim light sits a little higher than the body, so its bright edge shows most at the top.
    g.setColour (fill.brighter (2.0f));
    // The body is filled after the rim, so it covers the rim's lower part.
    g.drawEllipse (k.rx + w, k.ry + w - 0.12f * w, inner, inner, 0.36f * w);
    g.setColour (fill);
    g.fillEllipse (k.rx + w, k.ry + w, inner, inner);

    juce::Path pointer;
    // The pointer is built pointing up in knob-centred coordinates, starting two strokes inside
    // the edge and running 0.2 of the radius long, then turned by the value angle and moved to the
    // centre.
    pointer.addRectangle (0.25f * w, -k.radius + 2.0f * w, 0.5f * w, 0.2f * k.radius);
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillPath (pointer, juce::AffineTransform::rotation (k.angle).translated (k.cx, k.cy));

    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId));
    g.strokePath (arc (k, start, end), stroke);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.strokePath (arc (k, start, k.angle), stroke);
}

void ZolvLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto bounds = button.getLocalBounds();
    // Sizes scale with the shorter side: a 40 x 30 button gives m = 3, a 6 px inset and 6 px
    // corners. Hover and press are ignored; the on state brightens the outline and fill and
    // darkens the text, and the off state does the reverse.
    const float m = 0.1f * (float) juce::jmin (bounds.getWidth(), bounds.getHeight());
    const float corner = 2.0f * m;
    const auto inner = bounds.reduced ((int) (2.0f * m));
    const auto innerF = inner.toFloat();
    const auto tick = button.findColour (juce::ToggleButton::tickColourId);
    const bool on = button.getToggleState();

    g.setColour (on ? tick.brighter (1.5f) : tick);
    g.drawRoundedRectangle (innerF, corner, 0.5f * m);
    g.setColour (on ? tick.brighter (0.7f) : tick.darker (0.7f));
    g.fillRoundedRectangle (innerF.translated (0.1f * m, 0.1f * m), corner);
    g.setColour (on ? tick.darker (1.0f) : tick.brighter (1.0f));
    g.drawText (button.getButtonText(), inner, juce::Justification::centred, true);
}

//==============================================================================
ZolvKnob::ZolvKnob (juce::AudioProcessorValueTreeState& state, juce::String name, juce::Colour colour)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 80, 15);
    slider.setTextBoxIsEditable (true);

    slider.setColour (juce::Slider::thumbColourId, colour);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::black);
    slider.setColour (juce::Slider::trackColourId, colour);
    slider.setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, colour.darker (2.0f));

    label.setJustificationType (juce::Justification::centred);
    label.setMinimumHorizontalScale (0.5f); // a long name squeezed, not cut
    label.attachToComponent (&slider, false);
    label.setText (name, juce::sendNotification);

    // The attachment uses name as the parameter ID and takes the slider's range and value from
    // that parameter; declared after slider, it is destroyed before it.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, name, slider);

    flexBox.flexDirection = juce::FlexBox::Direction::column;
    // In the column the label gets 0.2 of 1.2, a sixth of the height.
    flexBox.items.add (juce::FlexItem (label).withFlex (0.2f));
    flexBox.items.add (juce::FlexItem (slider).withFlex (1.0f));
}
} // namespace zolv

//==============================================================================
void ZolvKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                            float start, float end, juce::Slider& slider)
{
    const auto k = geometry (x, y, width, height, 1.0f, pos, start, end);
    // This style uses the full shorter side with a twelfth of it as the stroke. Its pointer runs
    // inward from the edge for 0.4 of the radius, one stroke wide, with its sizes truncated to
    // whole pixels.
    const float w = k.diameter / 12.0f;
    const float inner = juce::jmax (k.diameter - 2.0f * w, 0.0f);
    const auto thumb = slider.findColour (juce::Slider::thumbColourId);

    g.setColour (juce::Colours::black);
    g.fillEllipse (k.rx + w, k.ry + w, inner, inner);
    g.setColour (thumb.darker (0.4f));
    g.drawEllipse (k.rx + w, k.ry + w, inner, inner, w / 6.0f);

    juce::Path pointer;
    pointer.addRectangle (0.0f, (float) (int) -k.radius, (float) (int) w, (float) (int) (0.4f * k.radius));
    g.setColour (thumb.brighter (0.5f));
    g.fillPath (pointer, juce::AffineTransform::rotation (k.angle).translated (k.cx, k.cy));

    g.setColour (thumb.darker (3.0f));
    g.strokePath (arc (k, start, end), juce::PathStrokeType (w));
    g.setColour (thumb);
    g.strokePath (arc (k, start, k.angle), juce::PathStrokeType (w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Slider::SliderLayout ZolvKnobLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    const auto bounds = slider.getLocalBounds();
    // h is the height less 10 px; the text box starts at 0.9 h and is 0.25 h tall, so a height of
    // 110 gives a box at y + 90 that is 25 px tall.
    const int h = juce::jmax (bounds.getHeight() - 10, 0);
    juce::Slider::SliderLayout layout;
    layout.sliderBounds = bounds.reduced (5);
    layout.textBoxBounds = { bounds.getX(), bounds.getY() + (int) (0.9 * h), bounds.getWidth(), juce::jmax ((int) (0.25 * h), 0) };
    return layout;
}

void ZolvKnobLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.setColour (juce::Colours::white);
    // The font is 70 percent of the label height, and the baseline sits 1.4 descents below the
    // label's centre.
    g.setFont ((float) label.getHeight() * 0.7f);
    const auto bounds = label.getLocalBounds().toFloat();
    const float cx = bounds.getX() + bounds.getWidth() / 2.0f, cy = bounds.getY() + bounds.getHeight() / 2.0f;
    const auto font = g.getCurrentFont();
    g.drawSingleLineText (label.getText (false), juce::roundToInt (cx + font.getHorizontalScale()),
                          juce::roundToInt (cy + 1.4f * font.getDescent()), juce::Justification::horizontallyCentred);
}
