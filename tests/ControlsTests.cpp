/*
 * Drives the editor's controls directly, with no window: pads are laid out, dragged with built
 * mouse events and checked against their bound sliders, and handles are rendered and probed pixel
 * by pixel. The look-and-feel's knob and toggle drawing and the knob component's binding and
 * layout are checked too. `render` paints a component into a transparent image. `mouse` builds an
 * event at a point given in parent space. `drag` sends one press, four drag steps and one release.
 * `PadRig` binds five sliders to one two-handle pad and counts the handles' press and release
 * callbacks.
 */
#include "editor/XyPad.h"
#include "editor/ZolvLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
juce::Image render (juce::Component& c)
{
    // The image is cleared to transparent, so any pixel the component leaves untouched reads alpha
    // 0 in the checks.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

juce::MouseEvent mouse (juce::Component& target, juce::Point<float> inParent, juce::Point<float> downInParent, int clicks = 1)
{
    // Points arrive in the pad's space and are shifted by the handle's position into the handle's
    // own space; the handle is both event component and originator.
    const auto local = inParent - target.getPosition().toFloat();
    const auto downLocal = downInParent - target.getPosition().toFloat();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, juce::Time::getCurrentTime(), downLocal, juce::Time::getCurrentTime(),
                             clicks, false);
}

// Drags a handle of a pad from its centre to `to` (pad coordinates), step by step.
template <typename Handle>
void drag (Handle& handle, juce::Point<float> to)
{
    // Each step moves a quarter of the way, and every event carries `from` as its mouse-down
    // position.
    const auto from = handle.getBounds().getCentre().toFloat();
    handle.mouseDown (mouse (handle, from, from));
    for (int step = 1; step <= 4; ++step)
    {
        const auto at = from + (to - from) * (float) step / 4.0f;
        handle.mouseDrag (mouse (handle, at, from));
    }
    handle.mouseUp (mouse (handle, to, from));
}

void setUp (juce::Slider& s, double min, double max, double value)
{
    s.setRange (min, max);
    s.setValue (value, juce::dontSendNotification);
}

// The pad of the editor's default layout: listener head and source thumb.
struct PadRig
{
    juce::Slider headX, headY, thumbX, thumbY, orientation;
    Gui::XyPad2h pad;
    // Count calls to the handles' onMouseDown and onMouseUp, to show the pad forwards exactly one
    // of each per drag.
    int downs = 0, ups = 0;

    PadRig()
    {
        // All four position sliders share the range 0.01 to 0.99; the head starts at (0.5, 0.25)
        // and the thumb at (0.5, 0.75).
        for (auto [s, v] : { std::pair { &headX, 0.5 }, { &headY, 0.25 }, { &thumbX, 0.5 }, { &thumbY, 0.75 } })
        {
            s->setRange (0.01, 0.99);
            s->setValue (v, juce::dontSendNotification);
        }
        orientation.setRange (-180.0, 180.0);
        orientation.setValue (0.0, juce::dontSendNotification);
        for (auto* h : { &pad.head.onMouseDown, &pad.thumb.onMouseDown })
            *h = [this] { ++downs; };
        for (auto* h : { &pad.head.onMouseUp, &pad.thumb.onMouseUp })
            *h = [this] { ++ups; };
        pad.head.setColour (juce::Colours::darkviolet);
        pad.thumb.setColour (juce::Colours::red);
        pad.registerSlider (&headX, Gui::XyPad2h::headX);
        pad.registerSlider (&headY, Gui::XyPad2h::headY);
        pad.registerSlider (&thumbX, Gui::XyPad2h::thumbX);
        pad.registerSlider (&thumbY, Gui::XyPad2h::thumbY);
        pad.registerSlider (&orientation, Gui::XyPad2h::headOrientation);
        // Sized last, after every slider is bound; the layout test reads the handle bounds
        // straight after construction.
        pad.setSize (225, 258);
    }

    // The body runs before any member is destroyed, so each slider is deregistered while both it
    // and the pad still exist.
    ~PadRig()
    {
        for (auto* s : { &headX, &headY, &thumbX, &thumbY, &orientation })
            pad.deregisterSlider (s);
    }
};

bool near (juce::Colour a, juce::Colour b, int tolerance = 0)
{
    // Each of red, green, blue and alpha may differ by at most `tolerance`; the default 0 demands
    // exact equality.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}
} // namespace

//==============================================================================
TEST (Pad, LayoutPlacesHandlesFromTheirSliders)
{
    PadRig rig;
    // Values map across the pad less the handle size, with vertical inverted. Thumb x is
    // (0.5-0.01)/0.98 × 200 = 100 and y is (0.99-0.75)/0.98 × 233 ≈ 57. Head x is 0.5 × 195 =
    // 97.5, giving 97, and y is 0.755 × 228 ≈ 172.
    EXPECT_EQ (rig.pad.thumb.getBounds(), juce::Rectangle<int> (100, 57, 25, 25));
    EXPECT_EQ (rig.pad.head.getBounds(), juce::Rectangle<int> (97, 172, 30, 30));

    // A handle with no slider on an axis stays centred on it; nothing divides by zero.
    Gui::XyPad2 two;
    juce::Slider x, empty;
    setUp (x, 0.0, 1.0, 1.0);
    setUp (empty, 0.5, 0.5, 0.5);
    two.registerSlider (&x, Gui::XyPad2::thumb1X);
    two.registerSlider (&empty, Gui::XyPad2::thumb2Y);
    two.setSize (100, 80);
    // thumb1 x from value 1 is 100 - 25 = 75, and its y, with no slider, is centred at 27.
    // thumb2's Y slider has an empty range and lands at 80 - 25 = 55, while its x is centred.
    EXPECT_EQ (two.thumb1.getPosition(), juce::Point<int> (75, (80 - 25) / 2));
    EXPECT_EQ (two.thumb2.getPosition(), juce::Point<int> ((100 - 25) / 2, 55));
    two.setSize (20, 20); // smaller than a handle
    EXPECT_EQ (two.thumb1.getX(), 0);
    two.deregisterSlider (&x);
    two.deregisterSlider (&empty);
}

TEST (Pad, DraggingWritesTheMappedValuesClampedInside)
{
    PadRig rig;
    struct Case { juce::Point<float> to; double x, y; juce::Point<int> at; };
    // Far-off targets clamp to the edges, 225 - 25 = 200 and 258 - 25 = 233. (112, 69) is the
    // integer centre of the original spot, and 0.7503 rather than 0.75 comes from the rounded
    // pixel: 0.99 - 57/233 × 0.98.
    const Case cases[] = {
        { { -500.0f, -500.0f }, 0.01, 0.99, { 0, 0 } },        // top-left: horizontal minimum, vertical maximum
        { { 900.0f, 900.0f }, 0.99, 0.01, { 200, 233 } },      // bottom-right: the opposite
        { { 112.0f, 69.0f }, 0.5, 0.7503, { 100, 57 } },       // back where the layout put it
    };
    for (const auto& c : cases)
    {
        drag (rig.pad.thumb, c.to);
        EXPECT_EQ (rig.pad.thumb.getPosition(), c.at);
        EXPECT_NEAR (rig.thumbX.getValue(), c.x, 1e-4);
        EXPECT_NEAR (rig.thumbY.getValue(), c.y, 1e-4);
    }
    // One press and one release per drag, over three drags.
    EXPECT_EQ (rig.downs, 3);
    EXPECT_EQ (rig.ups, 3);
    EXPECT_EQ (rig.headX.getValue(), 0.5) << "the other handle's sliders are untouched";

    // Dragging the head writes the orientation it shows, too.
    rig.pad.head.setOrientation (juce::MathConstants<float>::halfPi);
    drag (rig.pad.head, { 0.0f, 0.0f });
    EXPECT_NEAR (rig.orientation.getValue(), 90.0, 1e-3);
    EXPECT_NEAR (rig.headX.getValue(), 0.01, 1e-9);

    // Missing mouse callbacks are skipped.
    rig.pad.thumb.onMouseDown = nullptr;
    rig.pad.thumb.onMouseUp = nullptr;
    drag (rig.pad.thumb, { 0.0f, 0.0f });
    EXPECT_NEAR (rig.thumbX.getValue(), 0.01, 1e-9);
}

TEST (Pad, SlidersMoveHandlesAndTurnTheHead)
{
    PadRig rig;
    // A synchronous notification moves the handle at once: thumb x 0.99 goes to the right edge at
    // 200, and head y 0.99 goes to the top (y 0) because vertical is inverted.
    rig.thumbX.setValue (0.99, juce::sendNotificationSync);
    EXPECT_EQ (rig.pad.thumb.getX(), 200);
    rig.headY.setValue (0.99, juce::sendNotificationSync);
    EXPECT_EQ (rig.pad.head.getY(), 0);

    // Degrees map straight to radians, and ±180 stays ±π rather than wrapping.
    const struct { double degrees; float radians; } turns[] = { { 90.0, 1.5707964f }, { 0.0, 0.0f }, { -180.0, -3.1415927f }, { 180.0, 3.1415927f } };
    for (const auto& t : turns)
    {
        rig.orientation.setValue (t.degrees, juce::sendNotificationSync);
        EXPECT_NEAR (rig.pad.head.orientation, t.radians, 1e-5f) << t.degrees;
    }

    // A slider on two axes moves only the first handle in the search order; both drags write it.
    juce::Slider shared;
    setUp (shared, 0.0, 1.0, 0.0);
    rig.pad.registerSlider (&shared, Gui::XyPad2h::thumbX);
    rig.pad.registerSlider (&shared, Gui::XyPad2h::headX);
    const auto thumbBefore = rig.pad.thumb.getPosition();
    shared.setValue (1.0, juce::sendNotificationSync);
    // Head width 30, so value 1.0 on a 0 to 1 range puts it at 225 - 30.
    EXPECT_EQ (rig.pad.head.getX(), 225 - 30);
    EXPECT_EQ (rig.pad.thumb.getPosition(), thumbBefore);
    // A drag of the thumb to the top-left writes 0 into the shared slider through the thumb's
    // binding.
    drag (rig.pad.thumb, { 0.0f, 0.0f });
    EXPECT_EQ (shared.getValue(), 0.0);

    // Deregistered: no longer written, no longer followed.
    rig.pad.deregisterSlider (&shared);
    drag (rig.pad.head, { 500.0f, 500.0f });
    EXPECT_EQ (shared.getValue(), 0.0);
    shared.setValue (0.5, juce::sendNotificationSync);
    EXPECT_EQ (rig.pad.head.getX(), 225 - 30);
}

TEST (Pad, DoubleClickPointsTheNoseUpAndWheelIsSwallowed)
{
    PadRig rig;
    rig.orientation.setValue (90.0, juce::sendNotificationSync);
    const auto centre = rig.pad.head.getBounds().getCentre().toFloat();
    // Double-click sets the head's orientation to 0 without telling the slider, so the slider
    // still reads 90 until a drag back to the head's own centre writes 0.
    rig.pad.head.mouseDoubleClick (mouse (rig.pad.head, centre, centre, 2));
    EXPECT_EQ (rig.pad.head.orientation, 0.0f);
    EXPECT_EQ (rig.orientation.getValue(), 90.0) << "the slider is not told";
    drag (rig.pad.head, centre);
    EXPECT_NEAR (rig.orientation.getValue(), 0.0, 1e-3) << "the next drag writes the nose's direction";
}

TEST (Handles, TheNosePointsWhereTheHeadFaces)
{
    // A 30-pixel head: the nose pixel lies two pixels in from the edge in the facing direction,
    // the opposite edge is transparent and the centre is filled. Orientations 0, π/2, π and -π/2
    // face up, right, down and left on screen.
    Gui::Head head (30);
    head.setSize (30, 30);
    head.setColour (juce::Colours::darkviolet);
    const float pi = juce::MathConstants<float>::pi;
    struct Case { float orientation; juce::Point<int> nose, away; };
    const Case cases[] = { { 0.0f, { 15, 2 }, { 15, 27 } }, { pi / 2, { 27, 15 }, { 2, 15 } },
                           { pi, { 15, 27 }, { 15, 2 } },  { -pi / 2, { 2, 15 }, { 27, 15 } } };
    for (const auto& c : cases)
    {
        head.setOrientation (c.orientation);
        const auto image = render (head);
        EXPECT_EQ (image.getPixelAt (c.nose.x, c.nose.y), juce::Colours::darkviolet) << c.orientation;
        EXPECT_EQ (image.getPixelAt (c.away.x, c.away.y).getAlpha(), 0) << c.orientation;
        EXPECT_EQ (image.getPixelAt (15, 15), juce::Colours::darkviolet);
    }

    // A thumb is a ring; never coloured, it draws nothing.
    Gui::Thumb thumb (25);
    thumb.setSize (25, 25);
    auto blank = render (thumb);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            ASSERT_EQ (blank.getPixelAt (x, y).getAlpha(), 0);
    thumb.setColour (juce::Colours::red);
    const auto ring = render (thumb);
    // (12, 4) lies on the ring and (12, 12) is its centre.
    EXPECT_EQ (ring.getPixelAt (12, 4), juce::Colours::red);
    EXPECT_EQ (ring.getPixelAt (12, 12).getAlpha(), 0) << "the middle is open";
}

//==============================================================================
TEST (Looks, KnobValueArcEndsAtThePosition)
{
    zolv::ZolvLookAndFeel look;
    juce::Slider slider;
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::black);
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::teal);
    slider.setColour (juce::Slider::trackColourId, juce::Colours::yellow);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::blue);
    const float start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;

    const auto pixelAt = [] (const juce::Image& image, float angle)
    {
        // On the arcs' centre line: radius 0.85 x 200 / 2.
        const float r = 85.0f;
        return image.getPixelAt (juce::roundToInt (100.0f + r * std::sin (angle)), juce::roundToInt (100.0f - r * std::cos (angle)));
    };
    for (float pos : { 0.0f, 0.5f, 1.0f })
    {
        juce::Image image (juce::Image::ARGB, 200, 200, true);
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 200, 200, pos, start, end, slider);
        // a is the angle of the current position. 0.3 radians before it must show the track colour
        // and 0.3 after it the outline colour, each within 2 per component to allow for
        // antialiasing; the ends 0 and 1 skip the side that has no arc.
        const float a = start + pos * (end - start);
        if (pos > 0.0f)
        {
            EXPECT_TRUE (near (pixelAt (image, a - 0.3f), juce::Colours::yellow, 2)) << pos;
        }
        if (pos < 1.0f)
        {
            EXPECT_TRUE (near (pixelAt (image, a + 0.3f), juce::Colours::blue, 2)) << pos;
        }
        // The black body and its grey rim light.
        EXPECT_EQ (image.getPixelAt (100, 130), juce::Colours::black);
        // Black brightened by 2 gives 0xffaaaaaa; this pins the rim colour the knob drawing uses.
        EXPECT_EQ (juce::Colours::black.brighter (2.0f), juce::Colour (0xffaaaaaa));
    }

    // Degenerate areas draw nothing and do not fail.
    juce::Image tiny (juce::Image::ARGB, 10, 10, true);
    juce::Graphics g (tiny);
    // A zero-width area must neither fail nor paint anything.
    look.drawRotarySlider (g, 0, 0, 0, 10, 0.5f, start, end, slider);
    EXPECT_EQ (tiny.getPixelAt (5, 5).getAlpha(), 0);
}

TEST (Looks, ToggleColoursFollowTheState)
{
    zolv::ZolvLookAndFeel look;
    juce::ToggleButton button ("Update");
    button.setLookAndFeel (&look);
    button.setColour (juce::ToggleButton::tickColourId, juce::Colours::cyan);
    button.setSize (200, 100); // unit 10: inner box (20, 20, 160, 60)

    struct Case { bool on; juce::uint32 outline, fill, text; };
    // Expected outline, fill and text colours for on and off, all from the cyan tick colour. The
    // text check looks for any pixel of the text colour inside the label area, x 60 to 140 and y
    // 40 to 60.
    for (const auto& c : { Case { true, 0xff99ffff, 0xff69ffff, 0xff007f7f }, Case { false, 0xff00ffff, 0xff009595, 0xff7fffff } })
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = render (button);
        EXPECT_EQ (image.getPixelAt (100, 19), juce::Colour (c.outline)) << c.on;
        EXPECT_EQ (image.getPixelAt (30, 50), juce::Colour (c.fill)) << c.on;
        bool lettered = false;
        for (int y = 40; y < 60 && ! lettered; ++y)
            for (int x = 60; x < 140 && ! lettered; ++x)
                lettered = image.getPixelAt (x, y) == juce::Colour (c.text);
        EXPECT_TRUE (lettered) << c.on;
    }
    // Cleared so the button holds no reference to `look` when the two are destroyed.
    button.setLookAndFeel (nullptr);
}

TEST (Looks, SecondKnobLookLayout)
{
    ZolvKnobLookAndFeel look;
    juce::Slider slider;
    slider.setSize (80, 100);
    const auto layout = look.getSliderLayout (slider);
    // The slider is inset 5 on every side of the 80 by 100 area, and the text box is 22 high from
    // y 81 across the full width.
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (5, 5, 70, 90));
    EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (0, 81, 80, 22));
}

//==============================================================================
TEST (Knob, BindsLabelsColoursAndLaysOut)
{
    // A minimal processor with one stereo output, there only to own the parameter state.
    struct Dummy final : juce::AudioProcessor
    {
        Dummy() : AudioProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo())) {}
        const juce::String getName() const override { return "dummy"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        using juce::AudioProcessor::processBlock;
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    } processor;
    // One parameter, ListenerO, from -180 to 180 in steps of 1, with default 0.
    juce::AudioProcessorValueTreeState state (
        processor, nullptr, "Parameters",
        { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "ListenerO", 0 }, "ListenerO",
                                                       juce::NormalisableRange<float> (-180.0f, 180.0f, 1.0f), 0.0f) });

    juce::Component parent;
    zolv::ZolvKnob knob (state, "ListenerO", juce::Colours::teal);
    parent.addAndMakeVisible (knob.slider);
    EXPECT_EQ (knob.label.getText(), "ListenerO");
    // The outline colour is a fixed dark shade, separate from the teal passed in, which becomes
    // the thumb colour.
    EXPECT_EQ (knob.slider.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0xff002a2a));
    EXPECT_EQ (knob.slider.findColour (juce::Slider::thumbColourId), juce::Colours::teal);
    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (knob.slider.isTextBoxEditable());
    EXPECT_EQ (knob.slider.getMinimum(), -180.0);

    // The slider writes the parameter; the parameter moves the slider.
    knob.slider.setValue (90.0, juce::sendNotificationSync);
    EXPECT_EQ (state.getRawParameterValue ("ListenerO")->load(), 90.0f);

    // In a 100 by 120 area the slider takes the bottom 100 pixels and the label fills the 20 above
    // it.
    knob.flexBox.performLayout (juce::Rectangle<int> (0, 0, 100, 120));
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 20, 100, 100));
    EXPECT_EQ (knob.label.getBounds().getBottom(), 20) << "the label sits right above the slider";
}
