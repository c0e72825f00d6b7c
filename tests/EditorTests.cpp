/*
 * Tests the plug-in's editor against a real ReverbAudioProcessor. Each test builds a processor,
 * asks it for an editor, and reaches the controls by component ID through EditorProbe. A test
 * changes parameters either through the processor's value tree, as a host would, or through the
 * controls themselves, as a user would. Updates that reach the editor through its timers or the
 * message loop are waited for: tests call pump between a change and its check, or poll with
 * waitUntil until the condition holds or a timeout passes. Tests that start a room computation
 * silence standard output and wait for the room engine to go idle before they measure.
 */
#include "BinaryData.h"
#include "DspHelpers.h"
#include "editor/Elide.h"
#include "editor/PluginEditor.h"
#include "plugin/FactoryRooms.h"

#include <gtest/gtest.h>

#include <map>

#include <atomic>
#include <thread>

// Reaches the editor's controls, as a user's hand would: by the IDs they carry.
struct EditorProbe
{
    // Not owned: the editor must outlive the probe. In Fixture this holds because the editor
    // member is declared before the probe.
    ReverbAudioProcessorEditor& e;

    // Looks up a control by ID and throws std::runtime_error naming the ID when nothing matches,
    // so a missing control fails the test with a readable message instead of a null dereference.
    // JUCE's findChildWithID searches only the editor's direct children, so every control found
    // here must be one.
    template <typename Type = juce::Component>
    Type& find (const char* id) const
    {
        // dynamic_cast yields null both when no child carries the ID and when the child has
        // another type, so both cases reach the throw below.
        auto* found = dynamic_cast<Type*> (e.findChildWithID (id));
        if (found == nullptr)
            throw std::runtime_error (std::string ("the editor has no ") + id);
        return *found;
    }
    juce::Slider& slider (const char* id) const { return find<juce::Slider> (id); }

    // Pairs a label for failure messages with each control whose bounds are checked. The labels do
    // not always match the IDs (for example "sourceX" for "SourceX"). Building the table resolves
    // every entry, so it throws if any listed control is absent.
    std::vector<std::pair<const char*, juce::Component*>> boundsTable() const
    {
        return { { "Room Size X", &slider ("Room Size X") }, { "Room Size Y", &slider ("Room Size Y") },
                 { "Damping", &slider ("Damping") },         { "HF Damping", &slider ("HF Damping") },
                 { "Stereo Width", &slider ("Stereo Width") }, { "sourceX", &slider ("SourceX") },
                 { "sourceY", &slider ("SourceY") },         { "pad", &find ("pad") },
                 { "listenerY", &slider ("ListenerY") },     { "listenerX", &slider ("ListenerX") },
                 { "ListenerO", &slider ("ListenerO") },     { "reverb type", &find ("Reverb type") },
                 { "update", &find ("Update") },             { "progress", &find ("progress") },
                 { "Direct Level", &slider ("Direct Level") }, { "Reflections Level", &slider ("Reflections Level") },
                 { "logo", &find ("logo") },                 { "hrtf", &find ("hrtf") },
                 { "hrtf message", &find ("hrtfMessage") },  { "Room Size Z", &slider ("Room Size Z") },
                 { "SourceZ", &slider ("SourceZ") },         { "ListenerZ", &slider ("ListenerZ") },
                 { "Room Model", &find ("Room Model") },     { "Walls", &find ("Walls") },
                 { "Floor", &find ("Floor") },               { "Ceiling", &find ("Ceiling") },
                 { "Furnishing", &find ("Furnishing") },     { "room", &find ("room") } };
    }

    // The sliders whose onDragStart and onDragEnd switch the processor's updateEnabled flag.
    // DragsPauseRecomputationAndReleasesResumeIt walks all fifteen of them.
    std::vector<juce::Slider*> dragSensitiveSliders() const
    {
        std::vector<juce::Slider*> sliders;
        for (const char* id : { "Room Size X", "Room Size Y", "Room Size Z", "Damping", "HF Damping", "Stereo Width", "Direct Level",
                                "Reflections Level", "ListenerO", "ListenerX", "ListenerY", "SourceX", "SourceY", "SourceZ", "ListenerZ" })
            sliders.push_back (&slider (id));
        return sliders;
    }

    // Typed shortcuts. Each one throws, through find, if the control with that ID is not of the
    // expected type.
    Gui::XyPad2h& pad() const { return find<Gui::XyPad2h> ("pad"); }
    juce::ToggleButton& update() const { return find<juce::ToggleButton> ("Update"); }
    juce::ComboBox& reverbType() const { return find<juce::ComboBox> ("Reverb type"); }
    juce::Slider& roomSizeX() const { return slider ("Room Size X"); }
    juce::Slider& listenerO() const { return slider ("ListenerO"); }
};

namespace
{
// Defaults to 50 ms of message-loop time, enough for a single round of the editor's timers in most
// checks below.
void pump (int ms = 50) { testhelpers::pump (ms); }

// Simulates a press or release at the handle's centre by calling its mouseDown or mouseUp
// directly. This skips the desktop's event dispatch, so only the handle's own handlers run. Handle
// must be a Component with those overrides.
template <typename Handle>
void press (Handle& handle, bool down)
{
    const auto at = handle.getLocalBounds().getCentre().toFloat();
    // Positions are in the handle's local coordinates. The handle is both event and originating
    // component, the modifiers are empty, pressure, orientation, rotation and tilt are zero, and
    // the event has a click count of one and no drag.
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                              &handle, &handle, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
    down ? handle.mouseDown (e) : handle.mouseUp (e);
}

// The engine's diagnostic lines go nowhere while it lives; gtest's own output is not std::cout.
struct QuietEngine
{
    // Passing nullptr to rdbuf returns the console's buffer and leaves cout with none, which sets
    // badbit, so writes fail silently. Restoring the buffer in the destructor clears that state
    // again.
    std::streambuf* console = std::cout.rdbuf (nullptr);
    ~QuietEngine() { std::cout.rdbuf (console); }
};

// Member order matters. The processor is built first, then the editor it creates, then the probe
// on that editor. Destruction runs in reverse, so the editor always goes before its processor. The
// static_cast assumes createEditor returns this editor type.
struct Fixture
{
    ReverbAudioProcessor processor;
    std::unique_ptr<ReverbAudioProcessorEditor> editor { static_cast<ReverbAudioProcessorEditor*> (processor.createEditor()) };
    EditorProbe probe { *editor };
};
} // namespace

// At the default size, stretched either way and at the smallest size the
// window allows, every control lies inside the window, large enough to use,
// and on no other.
TEST (Editor, EveryControlFitsAndNoneOverlapsAtAnySize)
{
    // The default size is also the constrainer's minimum, so the first size tested is the smallest
    // the window allows.
    Fixture f;
    EXPECT_TRUE (f.processor.hasEditor());
    EXPECT_EQ (f.editor->getWidth(), 550);
    EXPECT_EQ (f.editor->getHeight(), 480);
    EXPECT_TRUE (f.editor->isResizable());
    auto* limits = f.editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 550);
    EXPECT_EQ (limits->getMinimumHeight(), 480);

    const auto table = f.probe.boundsTable();
    // Four sizes: the minimum, double width, double height, and both doubled. The table is built
    // once because the component pointers stay valid; bounds are re-read at each size.
    for (auto [w, h] : { std::pair { 550, 480 }, std::pair { 1100, 480 }, std::pair { 550, 960 }, std::pair { 1100, 960 } })
    {
        f.editor->setSize (w, h);
        SCOPED_TRACE (std::to_string (w) + " x " + std::to_string (h));
        // Every control must lie inside the editor and be at least 12 px each way. Each pair is
        // compared only once (j > i). Rectangle::intersects is strict, so controls that merely
        // share an edge pass.
        for (size_t i = 0; i < table.size(); ++i)
        {
            const auto bounds = table[i].second->getBounds();
            EXPECT_TRUE (f.editor->getLocalBounds().contains (bounds)) << table[i].first << " " << bounds.toString();
            EXPECT_GE (bounds.getWidth(), 12) << table[i].first;
            EXPECT_GE (bounds.getHeight(), 12) << table[i].first;
            for (size_t j = i + 1; j < table.size(); ++j)
                EXPECT_FALSE (bounds.intersects (table[j].second->getBounds())) << table[i].first << " on " << table[j].first;
        }
    }
}

// The 3-D room's controls are greyed in a floor plan and live in a 3-D room,
// and switching moves nothing. The room button names the factory room the
// parameters hold, "modified" once one is changed, and loads rooms.
TEST (Editor, ModelSwitchGreysTheRoomsHeightAndSurfacesAndTheRoomMenuFollows)
{
    Fixture f;
    // The controls that only a 3-D room uses. With the default, floor-plan model each of them
    // starts disabled.
    const char* threeD[] = { "Room Size Z", "SourceZ", "ListenerZ", "Walls", "Floor", "Ceiling", "Furnishing" };
    // Collects every table control's bounds in table order, so comparing two results with ==
    // checks that switching models moved nothing.
    const auto bounds = [&]
    {
        std::vector<juce::Rectangle<int>> all;
        for (auto& [name, component] : f.probe.boundsTable())
            all.push_back (component->getBounds());
        return all;
    };
    const auto before = bounds();
    for (const char* id : threeD)
        EXPECT_FALSE (f.probe.find (id).isEnabled()) << id;

    auto* model = f.processor.apvts.getParameter ("Room Model");
    // A normalised 1.0 is the top of the "Room Model" range, which the checks below treat as the
    // 3-D room. The pump lets the editor react before enabling is checked.
    model->setValueNotifyingHost (1.0f);
    pump();
    for (const char* id : threeD)
        EXPECT_TRUE (f.probe.find (id).isEnabled()) << id;
    EXPECT_EQ (bounds(), before);

    // A height moved in the editor moves the parameter.
    f.probe.slider ("ListenerZ").setValue (0.3, juce::sendNotificationSync);
    // sendNotificationSync makes the slider's listeners run before setValue returns, so the
    // parameter can be read at once without pumping.
    EXPECT_FLOAT_EQ (f.processor.apvts.getRawParameterValue ("ListenerZ")->load(), 0.3f);

    auto& room = f.probe.find<juce::TextButton> ("room");
    // The room button's text updates later, so the test waits 400 ms. By now the model and
    // ListenerZ differ from any factory room, so the button reads "modified".
    pump (400);
    EXPECT_EQ (room.getButtonText(), "Room: modified");
    // Program 3 is expected to be the 3-D "Living room" and program 0 the floor-plan "Default".
    // Loading each must update both the button and the enabling of the surface controls.
    f.processor.setCurrentProgram (3);
    pump (400);
    EXPECT_EQ (room.getButtonText(), "Room: Living room");
    EXPECT_TRUE (f.probe.find ("Walls").isEnabled()) << "a 3-D room";
    f.processor.setCurrentProgram (0);
    pump (400);
    EXPECT_EQ (room.getButtonText(), "Room: Default");
    EXPECT_FALSE (f.probe.find ("Walls").isEnabled()) << "the floor plan";
}

// "Damping" and "HF Damping" make the floor plan's walls and the 3-D room's
// set to "Damping"; where the walls are a material they do nothing, and say so.
TEST (Editor, DampingKnobsGreyWhereTheWallsIgnoreThem)
{
    Fixture f;
    struct Case
    {
        float model, walls;
        bool used;
    };
    // The cases run in order on one editor: floor plan with either wall choice, 3-D with walls 0,
    // then 3-D with wall materials 5 and 12, and finally 3-D with walls 0 again. The last case
    // checks that greyed knobs come back. Only 3-D with a non-zero walls value leaves the knobs
    // unused.
    const Case cases[] = { { 0.0f, 0.0f, true }, { 0.0f, 5.0f, true }, { 1.0f, 0.0f, true }, { 1.0f, 5.0f, false },
                           { 1.0f, 12.0f, false }, { 1.0f, 0.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("model " + std::to_string ((int) c.model) + ", walls " + std::to_string ((int) c.walls));
        for (auto [id, value] : { std::pair { "Room Model", c.model }, std::pair { "Walls", c.walls } })
        {
            auto* parameter = f.processor.apvts.getParameter (id);
            // Values are given in plain units and converted to the 0..1 range that
            // setValueNotifyingHost takes.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        pump();
        for (const char* id : { "Damping", "HF Damping" })
        {
            auto& knob = f.probe.slider (id);
            EXPECT_EQ (knob.isEnabled(), c.used) << id;
            // A greyed knob's tooltip names the quoted "Walls" control as the reason; a usable one
            // does not. Either way the tooltip is never empty.
            EXPECT_EQ (knob.getTooltip().contains ("\"Walls\""), ! c.used) << id << ": " << knob.getTooltip();
            EXPECT_TRUE (knob.getTooltip().isNotEmpty()) << id;
        }
    }
}

TEST (Editor, BackgroundDarkestTopRightLightestBottomLeft)
{
    Fixture f;
    // The third size, 300 x 700, is narrower than the constrainer's minimum. The image is sized
    // from w and h, so the corner pixels checked are those of the size requested.
    for (auto [w, h] : { std::pair { 550, 480 }, std::pair { 1100, 480 }, std::pair { 300, 700 } })
    {
        f.editor->setSize (w, h);
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        // paint draws only the editor's own background, not its children, so the corners show the
        // gradient alone.
        f.editor->paint (g);
        // Within the gradient table's rounding of one step.
        const auto near = [] (juce::Colour a, juce::Colour b)
        { return std::abs (a.getRed() - b.getRed()) <= 1 && std::abs (a.getGreen() - b.getGreen()) <= 1 && std::abs (a.getBlue() - b.getBlue()) <= 1; };
        EXPECT_TRUE (near (image.getPixelAt (w - 1, 0), juce::Colour (0xff0d0d16))) << w << "x" << h;
        EXPECT_TRUE (near (image.getPixelAt (0, h - 1), juce::Colour (0xff262640))) << w << "x" << h;
        const auto middle = image.getPixelAt (w / 2, h / 2);
        // At the centre, the blue channel must lie strictly between the two corners' blues (0x16
        // and 0x40), as a gradient across the window implies.
        EXPECT_GT (middle.getBlue(), 0x16);
        EXPECT_LT (middle.getBlue(), 0x40);
    }
}

TEST (Editor, ProgressBarPixels)
{
    float value = 0.0f;
    Gui::HorizontalBar bar ([&value] { return value; });
    // With a 160 px track starting at x = 10, a value v fills up to x = 10 + 160v. At 0.25 it
    // reaches x = 50, so pixels 15 and 45 are red and 60 is black. At 0.5 it reaches x = 90, so 60
    // turns red while 100 stays black.
    bar.setSize (180, 33); // track (10, 10, 160, 13)
    struct Case { float v; juce::Colour at15, at60, at100, at165; };
    const auto red = juce::Colours::red, black = juce::Colours::black, green = juce::Colours::green;
    // 0.99999994f is the largest float below 1. The cases expect it to draw as finished (all
    // green), just like 1.0.
    const Case cases[] = { { 0.0f, black, black, black, black },  { 0.25f, red, black, black, black },
                           { 0.5f, red, red, black, black },      { 0.99999994f, green, green, green, green },
                           { 1.0f, green, green, green, green } };
    for (const auto& c : cases)
    {
        value = c.v;
        juce::Image image (juce::Image::ARGB, 180, 33, true);
        juce::Graphics g (image);
        bar.paintEntireComponent (g, false);
        EXPECT_EQ (image.getPixelAt (15, 16), c.at15) << c.v;
        // Pixel 45 lies inside the red fill from 0.25 on and is black below that, so its expected
        // colour is taken from the case's other columns.
        EXPECT_EQ (image.getPixelAt (45, 16), c.v >= 0.25f ? c.at15 : c.at60) << c.v;
        EXPECT_EQ (image.getPixelAt (60, 16), c.at60) << c.v;
        EXPECT_EQ (image.getPixelAt (100, 16), c.at100) << c.v;
        EXPECT_EQ (image.getPixelAt (165, 16), c.at165) << c.v;
        // Row 5 lies above the track, so that pixel must stay fully transparent in every case.
        EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0) << "nothing outside the track";
    }
}

// With "Update: off" the room drawn is not the room heard: a finished bar
// turns amber and says so until the settings and the room agree again.
TEST (Editor, ProgressBarSaysWhenTheSettingsAreNotHeard)
{
    bool stale = false;
    // The second function reports whether the shown settings are stale. A full bar is expected
    // green when they are not and orange when they are.
    Gui::HorizontalBar bar ([] { return 1.0f; }, [&stale] { return stale; });
    bar.setSize (180, 33);
    for (const bool s : { false, true, false })
    {
        stale = s;
        juce::Image image (juce::Image::ARGB, 180, 33, true);
        juce::Graphics g (image);
        bar.paintEntireComponent (g, false);
        EXPECT_EQ (image.getPixelAt (15, 16), s ? juce::Colours::orange : juce::Colours::green) << s;
    }

    ReverbAudioProcessor processor;
    // Declared after the processor, so output is silenced from here to the end of the test.
    const QuietEngine quiet;
    processor.prepareToPlay (48000.0, 512);
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    EditorProbe probe { *static_cast<ReverbAudioProcessorEditor*> (editor.get()) };
    auto& update = probe.update();
    // Polls for up to 20 s, pumping 50 ms each time, and snapshots the progress component to test
    // the pixel at x = 15 on its middle row. It returns false if that colour never appears.
    const auto shows = [&] (juce::Colour colour)
    {
        return testhelpers::waitUntil ([&]
                                       {
                                           pump (50);
                                           auto& shown = probe.find ("progress");
                                           const auto image = shown.createComponentSnapshot (shown.getLocalBounds());
                                           return image.getPixelAt (15, image.getHeight() / 2) == colour;
                                       },
                                       20000, 10);
    };
    ASSERT_TRUE (shows (juce::Colours::green)) << "the first room";
    // "Update" is switched off before the size changes. Otherwise the change would be computed and
    // the bar would go green again instead of orange.
    update.setToggleState (false, juce::sendNotificationSync);
    probe.slider ("Room Size X").setValue (6.0, juce::sendNotificationSync);
    EXPECT_TRUE (shows (juce::Colours::orange)) << "a change not computed";
    update.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (shows (juce::Colours::green)) << "computed once updates resume";
}

// A name too long for its place keeps its beginning and its end.
TEST (Editor, LongNamesAreElidedInTheMiddle)
{
    // For each of three widths, the elided name must fit, keep its first two and last characters,
    // and contain U+2026 (the ellipsis). A width one pixel wider than the whole name must leave it
    // untouched.
    const juce::Font font (juce::FontOptions (14.0f));
    const juce::String name ("MIT_KEMAR_normal_pinna_from_the_lab.sofa");
    const auto width = [&font] (const juce::String& s) { return juce::GlyphArrangement::getStringWidth (font, s); };
    for (const float room : { 40.0f, 90.0f, 160.0f })
    {
        const auto shown = Gui::elideMiddle (name, font, room);
        EXPECT_LE (width (shown), room) << shown;
        EXPECT_TRUE (shown.startsWith ("MI")) << shown;
        EXPECT_TRUE (shown.endsWith ("a")) << shown;
        EXPECT_TRUE (shown.containsChar (0x2026)) << shown;
    }
    EXPECT_EQ (Gui::elideMiddle (name, font, width (name) + 1.0f), name) << "one that fits is kept whole";
}

// Ctrl+Z undoes what was done in the editor, a drag as one step; Ctrl+Shift+Z
// redoes it; a host's automation is nobody's step.
TEST (Editor, UndoAndRedoTheEditorsChanges)
{
    Fixture f;
    auto* size = f.processor.apvts.getParameter ("Room Size X");
    auto* walls = f.processor.apvts.getParameter ("Walls");
    // Converts a parameter's normalised value back to plain units. The expected values below rely
    // on the room's X size starting at 3.0 and Walls at 0.
    const auto plain = [] (juce::RangedAudioParameter* p) { return p->convertFrom0to1 (p->getValue()); };
    const auto set = [] (juce::RangedAudioParameter* p, float value) { p->setValueNotifyingHost (p->convertTo0to1 (value)); };
    // commandModifier means Ctrl on Windows and Linux and Cmd on macOS.
    const juce::KeyPress undo ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redo ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);

    // A drag through several values, then a choice.
    size->beginChangeGesture();
    for (float v : { 4.0f, 5.0f, 6.0f })
        set (size, v);
    size->endChangeGesture();
    pump (100);
    walls->beginChangeGesture();
    set (walls, 5.0f);
    walls->endChangeGesture();
    pump (100);
    // Automation meanwhile: not a step of the editor's.
    set (f.processor.apvts.getParameter ("Direct Level"), -12.0f);
    pump (100);

    // Undo goes newest first: Walls back to 0 with the size still 6, then the whole drag back to
    // 3. Redo replays in the opposite order.
    EXPECT_TRUE (f.editor->keyPressed (undo));
    EXPECT_FLOAT_EQ (plain (walls), 0.0f);
    EXPECT_NEAR (plain (size), 6.0f, 1.0e-4);
    EXPECT_TRUE (f.editor->keyPressed (undo));
    EXPECT_NEAR (plain (size), 3.0f, 1.0e-4) << "the whole drag is one step";
    EXPECT_TRUE (f.editor->keyPressed (redo));
    EXPECT_NEAR (plain (size), 6.0f, 1.0e-4);
    EXPECT_TRUE (f.editor->keyPressed (redo));
    EXPECT_FLOAT_EQ (plain (walls), 5.0f);
    EXPECT_NEAR (plain (f.processor.apvts.getParameter ("Direct Level")), -12.0f, 1.0e-4) << "automation stays";
    // A plain 'z' with no modifier is not consumed, so the key can reach the host.
    EXPECT_FALSE (f.editor->keyPressed (juce::KeyPress ('z', 0, 0)));
}

TEST (Editor, LogoResource)
{
    // Starts at -1 so the checks can tell that the lookup wrote the size.
    int size = -1;
    const char* data = BinaryData::getNamedResource ("logo686_png", size);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (size, BinaryData::logo686_pngSize);
    // The first 8 bytes must be the standard PNG signature.
    EXPECT_EQ (juce::MemoryBlock (data, 8), juce::MemoryBlock ("\x89PNG\r\n\x1a\n", 8));
    // Lookups use the resource's variable-style name. The original file name, a null name or an
    // unknown name returns null and sets size to 0.
    EXPECT_EQ (BinaryData::getNamedResource ("logo686.png", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("logo686_png"), "logo686.png");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("logo"), nullptr);

    const auto image = juce::ImageCache::getFromMemory (data, BinaryData::logo686_pngSize);
    EXPECT_EQ (image.getWidth(), 269);
    EXPECT_EQ (image.getHeight(), 227);
    EXPECT_TRUE (image.hasAlphaChannel());

    // The mark is drawn into (2.5, 6.94, 75, 63.29) of an 80 x 75 logo without caption, and into
    // (15, 6.475, 70, 59.07) of a 100 x 100 one with caption: nothing outside those rectangles.
    struct Case { int w, h; bool caption; juce::Rectangle<float> area; };
    // For each logo size, every pixel whose centre lies outside the expected mark area, grown by 1
    // px for antialiasing, must be fully transparent. More than 200 visible pixels must lie inside
    // it, so an empty drawing fails too.
    for (const auto& c : { Case { 80, 75, false, { 2.5f, 6.94f, 75.0f, 63.29f } },
                           Case { 100, 100, true, { 15.0f, 6.475f, 70.0f, 59.07f } } })
    {
        ZolvLogo logo ({}, c.caption);
        logo.setSize (c.w, c.h);
        juce::Image drawn (juce::Image::ARGB, c.w, c.h, true);
        juce::Graphics g (drawn);
        logo.paintEntireComponent (g, false);
        const auto outer = c.area.expanded (1.0f);
        int inside = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
            {
                const bool visible = drawn.getPixelAt (x, y).getAlpha() > 0;
                if (! outer.contains ((float) x + 0.5f, (float) y + 0.5f))
                {
                    // ASSERT inside the loops ends the test at the first stray pixel rather than
                    // reporting thousands.
                    ASSERT_FALSE (visible) << c.w << "x" << c.h << " at " << x << "," << y;
                }
                inside += visible ? 1 : 0;
            }
        EXPECT_GT (inside, 200) << c.w << "x" << c.h;
    }
}

TEST (Editor, DragsPauseRecomputationAndReleasesResumeIt)
{
    Fixture f;
    // Run with the switch on and then off: a drag must clear updateEnabled, and its end must put
    // back whatever the switch says, not simply true.
    for (bool toggleOn : { true, false })
    {
        f.probe.update().setToggleState (toggleOn, juce::sendNotificationSync);
        EXPECT_EQ (f.processor.updateEnabled, toggleOn);
        for (auto* slider : f.probe.dragSensitiveSliders())
        {
            // Forced true before every drag, so the drop to false on drag start is observed even
            // when the switch is off.
            f.processor.updateEnabled = true;
            slider->onDragStart();
            EXPECT_FALSE (f.processor.updateEnabled);
            slider->onDragEnd();
            EXPECT_EQ (f.processor.updateEnabled, toggleOn);
        }
        for (int handle = 0; handle < 2; ++handle)
        {
            f.processor.updateEnabled = true;
            // The pad's two handles are pressed through synthetic mouse events, since they do not
            // go through the slider drag callbacks.
            handle == 0 ? press (f.probe.pad().head, true) : press (f.probe.pad().thumb, true);
            EXPECT_FALSE (f.processor.updateEnabled);
            handle == 0 ? press (f.probe.pad().head, false) : press (f.probe.pad().thumb, false);
            EXPECT_EQ (f.processor.updateEnabled, toggleOn);
        }
    }
    // The host switches "Update": the toggle and the flag follow.
    f.processor.apvts.getParameter ("Update")->setValueNotifyingHost (1.0f);
    pump();
    EXPECT_TRUE (f.probe.update().getToggleState());
    EXPECT_TRUE (f.processor.updateEnabled);
}

TEST (Editor, ClosingMidDragLeavesUpdateAsTheSwitchSays)
{
    ReverbAudioProcessor processor;
    for (float update : { 1.0f, 0.0f })
    {
        // Set before the editor exists, so the editor starts from this value. The press then
        // clears the flag, and destroying the editor without a release must restore the value the
        // parameter holds.
        processor.apvts.getParameter ("Update")->setValueNotifyingHost (update);
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
        EditorProbe probe { *static_cast<ReverbAudioProcessorEditor*> (editor.get()) };
        press (probe.pad().thumb, true); // the window closes before the release
        EXPECT_FALSE (processor.updateEnabled);
        editor.reset();
        EXPECT_EQ (processor.updateEnabled, update > 0.5f);
    }
}

TEST (Editor, ChoicesAndTheOrientationDial)
{
    Fixture f;
    auto* type = f.processor.apvts.getParameter ("Reverb type");
    // Plain index 2 of "Reverb type" is expected to show "MS with Omni".
    type->setValueNotifyingHost (type->convertTo0to1 (2.0f));
    pump();
    EXPECT_EQ (f.probe.reverbType().getText(), "MS with Omni");
    // The ComboBox item IDs are the choice index plus one, so ID 4 sets the plain value 3.
    f.probe.reverbType().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (f.processor.apvts.getRawParameterValue ("Reverb type")->load(), 3.0f);
    EXPECT_EQ (f.probe.reverbType().getNumItems(), 4);
    EXPECT_EQ (f.probe.reverbType().getItemText (0), "XY");

    // The orientation dial spans the full circle from -pi to pi and stops at its ends instead of
    // wrapping, matching the -180..180 range.
    const auto rotary = f.probe.listenerO().getRotaryParameters();
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, -juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, juce::MathConstants<float>::pi);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (f.probe.listenerO().getMinimum(), -180.0);
    EXPECT_EQ (f.probe.listenerO().getMaximum(), 180.0);
}

TEST (Editor, RoomSizeKnobsGreyWhileComputingAndManyOpenings)
{
    ReverbAudioProcessor processor;
    // Captures the engine's output. The text is discarded when the capture ends further down.
    testing::internal::CaptureStdout();
    processor.prepareToPlay (96000.0, 512);
    // Zero damping and the largest X size are chosen so the room computation at 96 kHz lasts long
    // enough to overlap the checks below. setIrLoader starts it.
    processor.apvts.getParameter ("Damping")->setValueNotifyingHost (0.0f); // the longest room
    processor.apvts.getParameter ("Room Size X")->setValueNotifyingHost (1.0f);
    processor.apvts.getParameter ("Reverb type")->setValueNotifyingHost (1.0f);
    processor.setIrLoader();

    // Opening and closing while the engine computes.
    for (int i = 0; i < 10; ++i)
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
        juce::Image image (juce::Image::ARGB, 550, 480, true);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    EditorProbe probe { *static_cast<ReverbAudioProcessorEditor*> (editor.get()) };
    juce::Image image (juce::Image::ARGB, 550, 480, true);
    {
        juce::Graphics g (image);
        editor->paint (g);
    }
    // Conditional, because the computation may already have finished. While it runs, the size knob
    // must be disabled with a dark grey thumb. The checks follow a paint call rather than a pump.
    if (processor.roomIr.getCalculatingState())
    {
        EXPECT_FALSE (probe.roomSizeX().isEnabled());
        EXPECT_EQ (probe.roomSizeX().findColour (juce::Slider::thumbColourId), juce::Colours::darkgrey);
    }
    // Once the engine is idle, after another paint, the knob must be enabled again with a cyan
    // thumb.
    while (! processor.roomIr.isIdle())
        juce::Thread::sleep (20);
    {
        juce::Graphics g (image);
        editor->paint (g);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE (probe.roomSizeX().isEnabled());
    EXPECT_EQ (probe.roomSizeX().findColour (juce::Slider::thumbColourId), juce::Colours::cyan);
}

// The ears beside "Microphones": the set's name; a file that cannot serve is
// explained in the editor and changes nothing; a host's restore shows at once.
TEST (Editor, HrtfControlShowsTheSetAndExplainsRefusals)
{
    Fixture f;
    auto& button = f.probe.find<juce::TextButton> ("hrtf");
    auto& message = f.probe.find<juce::Label> ("hrtfMessage");
    // With no SOFA file loaded, the button names the built-in set and no message is shown.
    EXPECT_EQ (button.getButtonText(), "KEMAR (built in)");
    EXPECT_TRUE (message.getText().isEmpty());

    juce::TemporaryFile notSofa (".sofa");
    notSofa.getFile().replaceWithText ("hello");
    juce::MemoryBlock before;
    f.processor.getStateInformation (before);
    // The file is read on another thread while the editor goes on.
    const auto loadAndWait = [&] (const juce::File& file)
    {
        f.editor->loadHrtfFile (file);
        EXPECT_TRUE (message.getText().startsWith ("Reading ")) << message.getText();
        for (int n = 0; n < 200 && message.getText().startsWith ("Reading "); ++n)
            pump (50);
    };
    loadAndWait (notSofa.getFile());
    EXPECT_TRUE (message.getText().startsWith ("Not loaded: " + notSofa.getFile().getFileName() + ": not a SOFA file"))
        << message.getText();
    EXPECT_EQ (button.getButtonText(), "KEMAR (built in)");
    juce::MemoryBlock after;
    f.processor.getStateInformation (after);
    // A refused file must leave the saved state byte-for-byte as it was before the attempt.
    EXPECT_EQ (after, before);

    testing::internal::CaptureStdout();
    // Reads a SOFA file from a fixed system path, so this part depends on that file being
    // installed. Its diagnostic output is captured and thrown away.
    loadAndWait (juce::File ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"));
    testing::internal::GetCapturedStdout();
    // The whole name in the tooltip; on the button as much of it as fits.
    EXPECT_TRUE (button.getTooltip().startsWith ("MIT_KEMAR_normal_pinna:")) << button.getTooltip();
    // The button shows either the whole set name or an elided one that keeps its first two and
    // last two characters around an ellipsis.
    EXPECT_TRUE (button.getButtonText() == "MIT_KEMAR_normal_pinna"
                 || (button.getButtonText().startsWith ("MI") && button.getButtonText().endsWith ("na")
                     && button.getButtonText().containsChar (0x2026)))
        << button.getButtonText();
    EXPECT_TRUE (message.getText().isEmpty());

    // A session without a set, restored by the host while the editor is open.
    f.processor.setStateInformation (before.getData(), (int) before.getSize());
    pump (400);
    EXPECT_EQ (button.getButtonText(), "KEMAR (built in)");
}

// The standalone application with no audio device: the room is computed all
// the same, and the window says why nothing plays until audio runs. A plug-in
// in a host that pauses processing shows nothing of the kind.
TEST (Editor, StandaloneWithoutAudioSaysSoAndStillComputesTheRoom)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::WrapperType wrapper;
        bool standalone;
    };
    for (const auto& c : { Case { "standalone", juce::AudioProcessor::wrapperType_Standalone, true },
                           Case { "VST3", juce::AudioProcessor::wrapperType_VST3, false } })
    {
        SCOPED_TRACE (c.what);
        // The wrapper type applies to the next processor constructed, which is the Fixture's. It
        // is reset at once so processors made later are unaffected.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        Fixture f;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        auto& message = f.probe.find<juce::Label> ("audioMessage");

        // No block has come: no audio runs from the start, and the standalone
        // application says so (a VST3 host may simply not have started yet).
        EXPECT_FALSE (f.processor.isAudioRunning());
        // Polls without sleeping and ignores the result. The EXPECT below checks the outcome: the
        // message shows only for the standalone case, and the VST3 case waits just 1 s to see that
        // it stays hidden.
        testhelpers::waitUntil ([&] { pump (20); return message.isVisible(); }, c.standalone ? 20000 : 1000, 0);
        EXPECT_EQ (message.isVisible(), c.standalone);
        EXPECT_FALSE (f.processor.isAudioRunning());
        if (! c.standalone)
        {
            // In the VST3 case no prepareToPlay has come, and the room engine must not have been
            // prepared on its own.
            EXPECT_FALSE (f.processor.roomIr.isPrepared());
            continue;
        }
        EXPECT_TRUE (message.getText().contains ("No audio device")) << message.getText();
        // The standalone case computes a room without any audio device, at the processor's
        // rateWithoutDevice.
        EXPECT_TRUE (testhelpers::waitUntil ([&] { pump (20); return f.processor.roomIr.hasRequest() && f.processor.roomIr.isIdle(); }, 30000, 0));
        EXPECT_EQ (f.processor.roomIr.getSampleRate(), ReverbAudioProcessor::rateWithoutDevice);

        // A device starts: blocks arrive, and the message goes.
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        f.processor.prepareToPlay (44100.0, 512);
        // Cleared blocks are fed after prepareToPlay until the message hides, for up to 20 s.
        // isAudioRunning must then report true.
        EXPECT_TRUE (testhelpers::waitUntil ([&]
                                             {
                                                 block.clear();
                                                 f.processor.processBlock (block, midi);
                                                 pump (20);
                                                 return ! message.isVisible();
                                             },
                                             20000, 0));
        EXPECT_TRUE (f.processor.isAudioRunning());
    }
}

// The pad takes the room's proportions, and marks where the source's first
// reflections meet the walls: with source and listener on one line across the
// room, the side walls' points lie halfway between them, the end walls' on it.
TEST (Editor, PadDrawnToTheRoomWithItsFirstReflections)
{
    Fixture f;
    const auto set = [&] (const char* id, float value)
    {
        auto* p = f.processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    };
    // Three rooms of different shapes. The pad's width-to-height ratio must match x / y within 3
    // %, except when either side is 40 px or less. At 1 x 10 (ratio 0.1) the pad is likely to hit
    // that limit.
    for (auto [x, y] : { std::pair { 10.0f, 4.0f }, std::pair { 3.0f, 4.7f }, std::pair { 1.0f, 10.0f } })
    {
        set ("Room Size X", x), set ("Room Size Y", y);
        pump (400);
        const auto pad = f.probe.pad().getBounds();
        SCOPED_TRACE (std::to_string (x) + " x " + std::to_string (y));
        if (pad.getWidth() > 40 && pad.getHeight() > 40) // below that the pad keeps a usable size
        {
            EXPECT_NEAR ((double) pad.getWidth() / pad.getHeight(), x / y, 0.03 * x / y);
        }
    }
    set ("Room Size X", 4.0f), set ("Room Size Y", 4.0f);
    // A square 4 x 4 room with source (0.5, 0.8) and listener (0.5, 0.2), both on the vertical
    // centre line. Reflections off the side walls then meet them at y = (0.8 + 0.2) / 2 = 0.5, and
    // those off the end walls meet them at x = 0.5.
    set ("SourceX", 0.5f), set ("ListenerX", 0.5f), set ("SourceY", 0.8f), set ("ListenerY", 0.2f);
    pump (400);
    const auto pad = f.probe.pad().getBounds().toFloat();
    const auto points = f.editor->firstReflectionPoints();
    // Four points in the order left wall, right wall, then the two end walls. The checks expect
    // the third on the pad's bottom edge and the fourth on its top, each within half a pixel.
    ASSERT_EQ (points.size(), 4u);
    EXPECT_NEAR (points[0].x, pad.getX(), 0.5f);
    EXPECT_NEAR (points[1].x, pad.getRight(), 0.5f);
    for (int side : { 0, 1 })
        EXPECT_NEAR (points[(size_t) side].y, pad.getCentreY(), 0.5f) << "halfway between 0.8 and 0.2";
    for (int end : { 2, 3 })
        EXPECT_NEAR (points[(size_t) end].x, pad.getCentreX(), 0.5f);
    EXPECT_NEAR (points[2].y, pad.getBottom(), 0.5f);
    EXPECT_NEAR (points[3].y, pad.getY(), 0.5f);
}

// The response view follows the response in use: measured off the message
// thread once the room is computed, and again for each new room (a less damped
// room decays more slowly).
TEST (Editor, TheResponseViewShowsEachNewResponse)
{
    ReverbAudioProcessor processor;
    const QuietEngine quiet;
    processor.prepareToPlay (48000.0, 512);
    processor.setIrLoader();
    while (! processor.roomIr.isIdle())
        juce::Thread::sleep (20);

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    EditorProbe probe { *static_cast<ReverbAudioProcessorEditor*> (editor.get()) };
    auto& view = probe.find<ResponseView> ("response");
    // Pumps in 50 ms steps for up to 10 s until the view's generation exceeds after, then returns
    // whatever generation is shown.
    const auto waitForResult = [&] (int after)
    {
        for (int waited = 0; view.shownGeneration() <= after && waited < 10000; waited += 50)
            pump (50);
        return view.shownGeneration();
    };
    const int first = waitForResult (0);
    ASSERT_GT (first, 0);
    // The mid-band T30 of the latest analysis must be finite and above 0.05 s, and the view's
    // summary must lead with it.
    const auto t30 = processor.roomIr.getAnalysis().latest()->figures.midT30();
    EXPECT_TRUE (std::isfinite (t30) && t30 > 0.05) << t30;
    EXPECT_TRUE (view.summary().startsWith ("T30 ")) << view.summary();

    // Zero damping forces a new room. Its analysis must show a new generation and a T30 more than
    // 1.2 times the first.
    processor.apvts.getParameter ("Damping")->setValueNotifyingHost (0.0f);
    processor.setIrLoader();
    while (! processor.roomIr.isIdle())
        juce::Thread::sleep (20);
    ASSERT_GT (waitForResult (first), first);
    EXPECT_GT (processor.roomIr.getAnalysis().latest()->figures.midT30(), 1.2 * t30);
}

// The response view and the render tool's report are one measure with one
// answer: the response as heard, levels included, in a short room and a long one.
TEST (Editor, TheResponseViewAgreesWithTheRenderToolsReport)
{
    for (const char* room : { "Vocal booth", "Concrete stairwell" })
    {
        SCOPED_TRACE (room);
        int index = -1;
        // Finds the factory room's program index by name. -1 means no room has that name.
        for (int i = 0; i < FactoryRooms::count(); ++i)
            if (FactoryRooms::name (i) == room)
                index = i;
        ASSERT_GE (index, 0);

        // The report: per band T30, EDT, C50, C80, then the direct-to-reverberant ratio.
        testhelpers::TempFolder folder;
        juce::ChildProcess tool;
        // Runs the render tool as a child process, writing the impulse into the temporary folder.
        // readAllProcessOutput returns the text it printed.
        ASSERT_TRUE (tool.start (juce::StringArray { VELMORA_RENDER_TOOL, "--room", room, "--impulse", "--report", "--output",
                                                     folder.dir.getChildFile ("impulse.wav").getFullPathName() }));
        const auto report = juce::StringArray::fromLines (tool.readAllProcessOutput());
        std::map<juce::String, juce::StringArray> rows;
        // Starts as NaN, so if the report has no ratio line, the EXPECT_NEAR on it fails.
        double reportedRatio = std::nan ("");
        for (const auto& line : report)
        {
            auto cells = juce::StringArray::fromTokens (line.trim(), " ", "");
            cells.removeEmptyStrings();
            // A band row has exactly six tokens: number, unit ("Hz" or "kHz"), T30, EDT, C50 and
            // C80. Rows are keyed by "number unit", such as "500 Hz".
            if (cells.size() == 6 && (cells[1] == "Hz" || cells[1] == "kHz"))
                rows[cells[0] + " " + cells[1]] = cells;
            if (line.startsWith ("direct-to-reverberant ratio:"))
                reportedRatio = line.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        }
        ASSERT_EQ (rows.size(), 7u) << report.joinIntoString ("\n");

        ReverbAudioProcessor processor;
        const QuietEngine quiet;
        processor.setCurrentProgram (index);
        processor.prepareToPlay (48000.0, 512);
        processor.setIrLoader();
        while (! processor.roomIr.isIdle())
            juce::Thread::sleep (20);
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
        EditorProbe probe { *static_cast<ReverbAudioProcessorEditor*> (editor.get()) };
        auto& view = probe.find<ResponseView> ("response");
        // Until the shown result settles: the levels may come after the first one.
        int shown = 0;
        // Counts consecutive 50 ms polls in which a non-zero generation stays the same. Twenty in
        // a row (one second still) ends the wait, and so does 20 s in all.
        for (int still = 0, waited = 0; still < 20 && waited < 20000; waited += 50)
        {
            pump (50);
            still = view.shownGeneration() > 0 && view.shownGeneration() == shown ? still + 1 : 0;
            shown = view.shownGeneration();
        }
        ASSERT_GT (shown, 0);
        const auto figures = processor.roomIr.getAnalysis().latest()->figures;
        // The render also passes the output's 15 Hz high-pass: a few tenths of a dB here.
        EXPECT_NEAR (figures.directToReverberant, reportedRatio, 0.5) << "direct-to-reverberant ratio";
        // Band index 2 is compared with the "500 Hz" row and index 3 with "1 kHz". T30 must agree
        // within 3 %, EDT within 5 %, and C50 within 0.3 dB.
        for (auto [band, name] : { std::pair { 2, "500 Hz" }, std::pair { 3, "1 kHz" } })
        {
            const auto& cells = rows[name];
            EXPECT_NEAR (figures.band[(size_t) band].t30 / cells[2].getDoubleValue(), 1.0, 0.03) << "T30 " << name;
            EXPECT_NEAR (figures.band[(size_t) band].edt / cells[3].getDoubleValue(), 1.0, 0.05) << "EDT " << name;
            EXPECT_NEAR (figures.band[(size_t) band].c50, cells[4].getDoubleValue(), 0.3) << "C50 " << name;
        }
    }
}

// A host restores a session of a 3-D factory room while the editor is open and
// audio runs: the room's name, model, surfaces and shape show at once, the
// response view follows the new room, and editors opened and closed meanwhile
// leave the audio finite.
TEST (Editor, StateRestoredWithTheEditorOpenWhileAudioRuns)
{
    const QuietEngine quiet;
    ReverbAudioProcessor source;
    // The state is saved from a separate processor that has loaded program 9, so the processor
    // under test receives it only through setStateInformation.
    source.setCurrentProgram (9); // "Tiled bathroom"
    ASSERT_EQ (source.getProgramName (9), "Tiled bathroom");
    juce::MemoryBlock session;
    source.getStateInformation (session);

    ReverbAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false }, finite { true };
    // Stands in for the host's audio thread. It fills 256-sample blocks on channel 0, processes
    // them, and clears finite if any output sample is not finite, until stop is set. The 2 ms
    // sleep leaves the message thread time to run.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        juce::Random rng (3);
        while (! stop.load())
        {
            for (int i = 0; i < 256; ++i)
                block.setSample (0, i, rng.nextFloat() - 0.5f);
            processor.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        finite.store (false);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    EditorProbe probe { *static_cast<ReverbAudioProcessorEditor*> (editor.get()) };
    auto& view = probe.find<ResponseView> ("response");
    // Pumps in 50 ms steps for up to 15 s until the condition holds, then re-evaluates it for the
    // result.
    const auto waitFor = [&] (auto condition)
    {
        for (int waited = 0; ! condition() && waited < 15000; waited += 50)
            pump (50);
        return condition();
    };
    ASSERT_TRUE (waitFor ([&] { return view.shownGeneration() > 0; }));
    const int before = view.shownGeneration();

    processor.setStateInformation (session.getData(), (int) session.getSize());
    EXPECT_TRUE (waitFor ([&] { return probe.find<juce::TextButton> ("room").getButtonText() == "Room: Tiled bathroom"; }));
    EXPECT_EQ (probe.find<juce::ComboBox> ("Room Model").getText(), "3-D room");
    EXPECT_EQ (probe.find<juce::ComboBox> ("Walls").getText(), "Ceramic tiles");
    EXPECT_TRUE (probe.find ("Walls").isEnabled());
    const auto pad = probe.pad().getBounds();
    // The pad must take the restored room's 2.4 x 2.0 proportions.
    EXPECT_NEAR ((double) pad.getWidth() / pad.getHeight(), 2.4 / 2.0, 0.05);
    EXPECT_TRUE (waitFor ([&] { return view.shownGeneration() > before; })) << "the new room's response, measured";

    // Editors are opened and closed while audio still runs, to check that this never makes the
    // output non-finite.
    for (int i = 0; i < 5; ++i)
    {
        auto another = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
        pump (30);
    }
    // The audio thread is stopped and joined before finite is read and before the processor it
    // uses is destroyed.
    stop.store (true);
    audio.join();
    EXPECT_TRUE (finite.load());
}

// Shares read as per cent, and take what a user types: "5", "5 %" or "0.05".
TEST (Editor, SharesReadAndTakePerCent)
{
    Fixture f;
    auto& damping = f.probe.slider ("Damping");
    EXPECT_EQ (damping.getTextFromValue (0.05), "5.0 %");
    // Typed as shown, in per cent: a bare number is never read as a fraction.
    const std::pair<const char*, double> typed[] = { { "5", 0.05 }, { "5 %", 0.05 }, { "0.5", 0.005 }, { "1", 0.01 },
                                                     { "12.5%", 0.125 }, { "30", 0.3 } };
    for (auto [text, value] : typed)
        EXPECT_NEAR (damping.getValueFromText (text), value, 1e-9) << text;
    // Sizes read in metres with two decimals, and levels in dB with one.
    EXPECT_EQ (f.probe.slider ("Room Size X").getTextFromValue (3.0), "3.00 m");
    EXPECT_EQ (f.probe.slider ("Direct Level").getTextFromValue (-6.0), "-6.0 dB");
}
