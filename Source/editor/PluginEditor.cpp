/*
 * The plugin's editor: it builds every control, binds each to a parameter of the processor's apvts
 * through attachments, and keeps the on-screen state in step with the processor. Drags on sliders
 * and on the pad's handles call pause, which stops recomputation of the room, and their ends call
 * resume, which hands the decision back to the "Update" switch. A 4 Hz timer polls what can change
 * behind the editor's back: the room name, the audio device, the response analysis and the pad's
 * shape. resized lays everything out with nested FlexBoxes, records where the pad and its sliders
 * landed, then fitPadToRoom reshapes the pad to the room's proportions within that place. Ctrl+Z
 * and Ctrl+Y go to a ParameterHistory.
 */
#include "PluginEditor.h"
#include "plugin/FactoryRooms.h"


//==============================================================================
ReverbAudioProcessorEditor::ReverbAudioProcessorEditor (ReverbAudioProcessor& p)
    : AudioProcessorEditor (&p),
      audioProcessor (p),
      roomSizeXKnob (p.apvts, ParameterIds::roomSizeX, juce::Colours::teal),
      roomSizeYKnob (p.apvts, ParameterIds::roomSizeY, juce::Colours::teal),
      roomSizeZKnob (p.apvts, ParameterIds::roomSizeZ, juce::Colours::teal),
      dampingKnob (p.apvts, ParameterIds::damping, juce::Colours::green),
      hfDampingKnob (p.apvts, ParameterIds::hfDamping, juce::Colours::green),
      stereoWidthKnob (p.apvts, ParameterIds::stereoWidth, juce::Colours::green),
      directLevelKnob (p.apvts, ParameterIds::directLevel, juce::Colours::darkorange),
      reflectionsLevelKnob (p.apvts, ParameterIds::reflectionsLevel, juce::Colours::darkorange),
      listenerOKnob (p.apvts, ParameterIds::listenerO, juce::Colours::darkviolet),
      progressBar ([this] { return audioProcessor.roomIr.getProgress(); },
                   [this] { return ! updateButton.getToggleState() && audioProcessor.settingsDifferFromTheRoom(); })
{
    updateButton.setColour (juce::ToggleButton::tickColourId, juce::Colours::cyan);
    // The "Update" toggle is bound to its parameter, so the host and saved sessions see its state.
    updateAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (p.apvts, ParameterIds::update, updateButton);
    updateBox.flexDirection = juce::FlexBox::Direction::row;
    updateBox.items.add (juce::FlexItem (updateButton).withFlex (1.0f));

    // listenerOKnob is left out here because it needs its own rotary range; every other knob gets
    // the shared look and pauses recomputation while dragged.
    for (auto* knob : { &roomSizeXKnob, &roomSizeYKnob, &roomSizeZKnob, &dampingKnob, &hfDampingKnob, &stereoWidthKnob,
                        &directLevelKnob, &reflectionsLevelKnob })
    {
        addAndMakeVisible (knob->slider);
        knob->slider.setLookAndFeel (&zolvLookAndFeel);
        installPauseAndResume (knob->slider);
    }

    // bindLinear adds the slider, colours it, hides its text box, attaches it to the parameter and
    // installs pause and resume.
    bindLinear (listenerXSlider, juce::Slider::LinearHorizontal, juce::Colours::darkviolet, listenerXAttachment, ParameterIds::listenerX);
    bindLinear (listenerYSlider, juce::Slider::LinearVertical, juce::Colours::darkviolet, listenerYAttachment, ParameterIds::listenerY);

    addAndMakeVisible (listenerOKnob.slider);
    listenerOKnob.slider.setLookAndFeel (&zolvLookAndFeel);
    installPauseAndResume (listenerOKnob.slider);
    // A full turn of the dial, both ends at the bottom, no wrapping from one to the other.
    listenerOKnob.slider.setRotaryParameters (-juce::MathConstants<float>::pi, juce::MathConstants<float>::pi, true);

    // The Z sliders are vertical, so height reads upward from the floor.
    bindLinear (sourceXSlider, juce::Slider::LinearHorizontal, juce::Colours::red, sourceXAttachment, ParameterIds::sourceX);
    bindLinear (sourceYSlider, juce::Slider::LinearVertical, juce::Colours::red, sourceYAttachment, ParameterIds::sourceY);

    bindLinear (sourceZSlider, juce::Slider::LinearVertical, juce::Colours::red, sourceZAttachment, ParameterIds::sourceZ);
    bindLinear (listenerZSlider, juce::Slider::LinearVertical, juce::Colours::darkviolet, listenerZAttachment, ParameterIds::listenerZ);
    heightsLabel.setJustificationType (juce::Justification::centred);
    heightsLabel.setFont (juce::FontOptions (12.0f));
    heightsLabel.setMinimumHorizontalScale (0.5f);
    addAndMakeVisible (heightsLabel);

    responseButton.setClickingTogglesState (true);
    responseButton.setTooltip ("The response in use: each octave band's decay, T30 and EDT (500 Hz to 1 kHz) and the direct-to-reverberant ratio");
    // The view's visibility follows the toggle, which flips before onClick runs.
    responseButton.onClick = [this] { responseView.setVisible (responseButton.getToggleState()); };
    addAndMakeVisible (responseButton);
    // Analysis is watched only while an editor exists; the destructor turns it off. showResponse
    // is called now so a result already there is shown without waiting for the first timer tick.
    audioProcessor.roomIr.getAnalysis().watch (true);
    showResponse();

    roomButton.onClick = [this] { showRoomMenu(); };
    roomButton.setTooltip ("Factory rooms: click to load one");
    addAndMakeVisible (roomButton);
    showRoomName();

    // The attachments map choice index i to the i-th item, so the order must be the parameter's.
    roomModelBox.addItemList (Parameters::roomModelNames(), 1);
    // The items are added before the attachment so the parameter's current choice has an item to
    // select when the attachment sets it.
    roomModelAttachment = std::make_unique<ComboBoxAttachment> (p.apvts, ParameterIds::roomModel, roomModelBox);
    // Both boxes re-run showModel, because the greying depends on the model and on the walls'
    // choice.
    roomModelBox.onChange = [this] { showModel(); };
    wallsBox.onChange = [this] { showModel(); };
    addAndMakeVisible (roomModelBox);
    // Each surface has its box, the slot for its attachment, its parameter ID and its label, so
    // one loop can set up all four.
    const std::tuple<juce::ComboBox*, std::unique_ptr<ComboBoxAttachment>*, const char*, juce::Label*> surfaces[] = {
        { &wallsBox, &wallsAttachment, ParameterIds::walls, &wallsLabel },
        { &floorBox, &floorAttachment, ParameterIds::floor, &floorLabel },
        { &ceilingBox, &ceilingAttachment, ParameterIds::ceiling, &ceilingLabel },
        { &furnishingBox, &furnishingAttachment, ParameterIds::furnishing, &furnishingLabel },
    };
    for (const auto& [box, attachment, id, label] : surfaces)
    {
        const juce::String name (id);
        // Walls and furnishing have lists of their own; floor and ceiling share the material list.
        // Item IDs start at 1 because a ComboBox reserves 0 for "nothing selected".
        box->addItemList (name == ParameterIds::walls         ? Parameters::wallNames()
                          : name == ParameterIds::furnishing ? Parameters::furnishingNames()
                                                             : Parameters::materialNames(),
                          1);
        *attachment = std::make_unique<ComboBoxAttachment> (p.apvts, id, *box);
        addAndMakeVisible (*box);
        label->setJustificationType (juce::Justification::centredRight);
        label->setFont (juce::FontOptions (13.0f));
        addAndMakeVisible (*label);
    }

    reverbTypeBox.addItemList (Parameters::receiverNames(), 1);
    reverbTypeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (p.apvts, ParameterIds::reverbType, reverbTypeBox);
    // With onLeft false the label sits above the box rather than beside it.
    typeLabel.attachToComponent (&reverbTypeBox, false);
    addAndMakeVisible (reverbTypeBox);
    addAndMakeVisible (typeLabel);

    hrtfButton.setTooltip ("Head-related responses for \"Binaural\": load your own from a SOFA file");
    hrtfButton.onClick = [this] { showHrtfMenu(); };
    addAndMakeVisible (hrtfButton);
    hrtfMessage.setColour (juce::Label::textColourId, juce::Colours::orangered);
    hrtfMessage.setFont (juce::FontOptions (12.0f));
    hrtfMessage.setMinimumHorizontalScale (0.5f);
    addAndMakeVisible (hrtfMessage);
    showHrtfName();

    addAndMakeVisible (xyPad);
    // Added hidden: showAudioState shows it only when needed.
    addChildComponent (audioMessage);
    // The rate is shown in whole kHz, so a rate of 48000 Hz reads "48 kHz" and 44100 Hz reads "44
    // kHz".
    audioMessage.setText ("No audio device: choose one under Options. The room is computed for "
                              + juce::String (juce::roundToInt (ReverbAudioProcessor::rateWithoutDevice / 1000.0)) + " kHz.",
                          juce::dontSendNotification);
    audioMessage.setJustificationType (juce::Justification::centred);
    audioMessage.setFont (juce::FontOptions (13.0f));
    audioMessage.setColour (juce::Label::backgroundColourId, juce::Colours::black.withAlpha (0.75f));
    audioMessage.setColour (juce::Label::textColourId, juce::Colours::orange);
    // The pad under the message still takes clicks and drags.
    audioMessage.setInterceptsMouseClicks (false, false);
    // The pad's head handle drives the listener's X, Y and orientation sliders, and its thumb
    // drives the source's X and Y sliders, so moving a handle moves the parameters through the
    // sliders' attachments.
    xyPad.registerSlider (&listenerXSlider, Gui::XyPad2h::headX);
    xyPad.registerSlider (&listenerYSlider, Gui::XyPad2h::headY);
    xyPad.registerSlider (&sourceXSlider, Gui::XyPad2h::thumbX);
    xyPad.registerSlider (&sourceYSlider, Gui::XyPad2h::thumbY);
    xyPad.registerSlider (&listenerOKnob.slider, Gui::XyPad2h::headOrientation);

    xyPad.head.setColour (juce::Colours::darkviolet);
    xyPad.thumb.setColour (juce::Colours::red);
    // Dragging a handle pauses recomputation exactly as a slider drag does.
    xyPad.head.onMouseDown = xyPad.thumb.onMouseDown = [this] { pause(); };
    xyPad.head.onMouseUp = xyPad.thumb.onMouseUp = [this] { resume(); };

    addAndMakeVisible (updateButton);
    updateButton.setLookAndFeel (&zolvLookAndFeel);
    // Clicking the switch calls resume, which reads the new toggle state, so turning Update on
    // restarts recomputation at once.
    updateButton.onClick = [this] { resume(); };

    addAndMakeVisible (progressBar);
    addAndMakeVisible (logo);

    // Each control is known by the parameter it moves, for accessibility
    // clients and for whatever drives the editor from outside.
    const std::pair<juce::Component*, const char*> ids[] = {
        { &roomSizeXKnob.slider, ParameterIds::roomSizeX }, { &roomSizeYKnob.slider, ParameterIds::roomSizeY },
        { &dampingKnob.slider, ParameterIds::damping },       { &hfDampingKnob.slider, ParameterIds::hfDamping },
        { &stereoWidthKnob.slider, ParameterIds::stereoWidth }, { &directLevelKnob.slider, ParameterIds::directLevel },
        { &reflectionsLevelKnob.slider, ParameterIds::reflectionsLevel }, { &listenerOKnob.slider, ParameterIds::listenerO },
        { &roomSizeZKnob.slider, ParameterIds::roomSizeZ },   { &roomModelBox, ParameterIds::roomModel },
        { &sourceZSlider, ParameterIds::sourceZ },            { &listenerZSlider, ParameterIds::listenerZ },
        { &wallsBox, ParameterIds::walls },                   { &floorBox, ParameterIds::floor },
        { &ceilingBox, ParameterIds::ceiling },               { &furnishingBox, ParameterIds::furnishing },
        { &roomButton, "room" },
        { &responseButton, "showResponse" },                  { &responseView, "response" },
        { &listenerXSlider, ParameterIds::listenerX },        { &listenerYSlider, ParameterIds::listenerY },
        { &sourceXSlider, ParameterIds::sourceX },            { &sourceYSlider, ParameterIds::sourceY },
        { &reverbTypeBox, ParameterIds::reverbType },        { &updateButton, ParameterIds::update },
        { &hrtfButton, "hrtf" },                  { &hrtfMessage, "hrtfMessage" },
        { &xyPad, "pad" },                        { &progressBar, "progress" },
        { &logo, "logo" },                        { &audioMessage, "audioMessage" },
    };
    // The IDs are the parameter IDs where a control has one, and names of their own elsewhere.
    for (auto [component, id] : ids)
        component->setComponentID (id);

    describeControls();
    // For Ctrl+Z: keys no control takes come here.
    setWantsKeyboardFocus (true);
    // On and off in words as well as in colour.
    updateButton.onStateChange = [this]
    {
        // onStateChange also fires on hover and press, so the text is set only when it differs.
        const auto text = updateButton.getToggleState() ? "Update: on" : "Update: off";
        if (updateButton.getButtonText() != text)
            updateButton.setButtonText (text);
    };
    // Called once by hand so the text is right before the first state change.
    updateButton.onStateChange();
    // Greys the 3-D controls for the model already loaded.
    showModel();
    // Hidden until the Response toggle is on; added after the pad, so it stacks above it.
    addChildComponent (responseView); // over the pad
    // The pad follows the room's shape as the knobs turn, and its points as the handles move.
    roomSizeXKnob.slider.onValueChange = roomSizeYKnob.slider.onValueChange = [this] { fitPadToRoom(); };
    // Only the pad's area, with an 8-pixel margin, is repainted, which is where paintOverChildren
    // draws the reflection points.
    for (auto* s : { &sourceXSlider, &sourceYSlider, &listenerXSlider, &listenerYSlider })
        s->onValueChange = [this] { repaint (xyPad.getBounds().expanded (8)); };

    setSize (550, 480);
    // The minimum size equals the starting size of 550 by 480.
    setResizable (true, true);
    // Every label whole and every control large enough to use.
    setResizeLimits (550, 480, 2200, 1920);
    // Four ticks a second: each timerCallback runs every 250 ms.
    startTimerHz (4);
}

ReverbAudioProcessorEditor::~ReverbAudioProcessorEditor()
{
    // Pairs with watch (true) in the constructor.
    audioProcessor.roomIr.getAnalysis().watch (false);
    // The pad drops its links to these sliders here, in the destructor's body, before any member
    // is destroyed.
    for (auto* slider : { &listenerXSlider, &listenerYSlider, &sourceXSlider, &sourceYSlider, &listenerOKnob.slider })
        xyPad.deregisterSlider (slider);

    // A window closed in the middle of a drag never sees the drag end: leave
    // recomputation as the "Update" switch says, not paused until it reopens.
    audioProcessor.updateEnabled = audioProcessor.apvts.getRawParameterValue (ParameterIds::update)->load() >= 0.5f;
}

// A host restoring a session may change the set while the editor is open.
void ReverbAudioProcessorEditor::timerCallback()
{
    // showAudioState, showRoomName, showResponse and fitPadToRoom each compare before changing
    // anything, so a tick where nothing changed sets no text and moves no component.
    showHrtfName();
    showAudioState();
    showRoomName();
    showResponse();
    fitPadToRoom();
}

void ReverbAudioProcessorEditor::showResponse()
{
    // latest can be null before any analysis is done. A result is handed over only when its
    // generation differs from the one shown, so the view does not get the same result again each
    // tick.
    auto latest = audioProcessor.roomIr.getAnalysis().latest();
    if (latest != nullptr && latest->generation != responseView.shownGeneration())
        responseView.setResult (std::move (latest));
}

void ReverbAudioProcessorEditor::showRoomName()
{
    // find gives the index of the factory room the parameters match, or a negative number when
    // none does: index 2 reads "Room: " plus that room's name, -1 reads "Room: modified".
    const int room = FactoryRooms::find (audioProcessor.apvts);
    const auto text = "Room: " + (room >= 0 ? FactoryRooms::name (room) : juce::String ("modified"));
    if (roomButton.getButtonText() != text)
        roomButton.setButtonText (text);
}

void ReverbAudioProcessorEditor::showRoomMenu()
{
    // The room the parameters match now is shown ticked in the menu.
    const int current = FactoryRooms::find (audioProcessor.apvts);
    juce::PopupMenu menu;
    menu.addSectionHeader ("Factory rooms");
    for (int index = 0; index < FactoryRooms::count(); ++index)
        menu.addItem (FactoryRooms::name (index), true, index == current, [this, index]
                      {
                          // The processor loads the room as a program; the name is refreshed at
                          // once rather than at the next tick.
                          audioProcessor.setCurrentProgram (index);
                          showRoomName();
                      });
    // The menu is asynchronous: an item's lambda runs later, when it is chosen.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (roomButton));
}

void ReverbAudioProcessorEditor::showModel()
{
    // The model box's item index is compared with the RoomModel value, which holds only because
    // the box's items follow the parameter's order.
    const bool box3d = roomModelBox.getSelectedItemIndex() == (int) RoomModel::box3d;
    for (juce::Component* c : std::initializer_list<juce::Component*> { &roomSizeZKnob.slider, &roomSizeZKnob.label, &sourceZSlider,
                                                                         &listenerZSlider, &heightsLabel, &wallsBox, &floorBox,
                                                                         &ceilingBox, &furnishingBox, &wallsLabel, &floorLabel,
                                                                         &ceilingLabel, &furnishingLabel })
    {
        c->setEnabled (box3d);
        // Greyed controls stay visible at 35% opacity, so the layout never shifts.
        c->setAlpha (box3d ? 1.0f : 0.35f);
    }

    // The knobs make the floor plan's walls, and the 3-D room's where "Walls"
    // is "Damping"; walls of a material ignore them.
    const bool knobsHeard = ! box3d || wallsBox.getSelectedItemIndex() <= 0;
    // When the knobs are heard the tooltip gets an empty string; otherwise it gets the walls'
    // material, so it can say why the knobs do nothing. Index 0 ("Damping") and -1 (nothing
    // selected) both count as heard.
    describeDampingKnobs (knobsHeard ? juce::String() : wallsBox.getText());
    for (auto* knob : { &dampingKnob, &hfDampingKnob })
    {
        knob->slider.setEnabled (knobsHeard);
        knob->slider.setAlpha (knobsHeard ? 1.0f : 0.35f);
        knob->label.setAlpha (knobsHeard ? 1.0f : 0.35f);
    }
}

void ReverbAudioProcessorEditor::showAudioState()
{
    // Only the standalone application shows the message; inside a host, audio is the host's
    // business.
    const bool show = audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone
                      && ! audioProcessor.isAudioRunning();
    if (audioMessage.isVisible() != show)
        audioMessage.setVisible (show);
}

bool ReverbAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Without the command modifier (Ctrl, or Cmd on macOS) the key is not taken, so it goes on to
    // other handlers.
    if (! mods.isCommandDown())
        return false;
    const auto code = key.getKeyCode();
    // The key is taken even when there is nothing to undo. Shift turns Z from undo into redo,
    // which the next test handles.
    if ((code == 'Z' || code == 'z') && ! mods.isShiftDown())
        return history.undo(), true;
    // Ctrl+Shift+Z and Ctrl+Y both redo; both cases of each letter are accepted.
    if ((code == 'Z' || code == 'z') || code == 'Y' || code == 'y')
        return history.redo(), true;
    return false;
}

void ReverbAudioProcessorEditor::pause()
{
    // dragging hides the reflection points in paintOverChildren; the repaint takes them away at
    // once.
    audioProcessor.updateEnabled = false;
    dragging = true;
    repaint();
}

void ReverbAudioProcessorEditor::resume()
{
    // Recomputation returns to whatever the switch says, not to on, so a drag made while Update is
    // off leaves it off.
    audioProcessor.updateEnabled = updateButton.getToggleState();
    dragging = false;
    repaint();
}

float ReverbAudioProcessorEditor::roomSize (const char* id) const
{
    // The raw value is the parameter's value in its own range, not normalised to 0..1.
    return audioProcessor.apvts.getRawParameterValue (id)->load();
}

void ReverbAudioProcessorEditor::fitPadToRoom()
{
    // Before the first resized nothing has been laid out, so there is no place to fit the pad
    // into.
    if (padCell.isEmpty())
        return;
    // The pad takes the room's X/Y ratio within padCell: a room 10 wide and 5 deep gives a ratio
    // of 2, so the pad is twice as wide as it is tall.
    const auto pad = padOverlay::shapedLike (padCell, roomSize (ParameterIds::roomSizeX) / roomSize (ParameterIds::roomSizeY));
    // The timer calls this every tick; when the shape is unchanged nothing is moved or repainted.
    if (pad == xyPad.getBounds())
        return;
    xyPad.setBounds (pad);
    // The sliders close up to the pad, never past where the layout put them.
    sourceXSlider.setBounds (pad.getX(), juce::jmax (sourceXCell.getY(), pad.getY() - sourceXCell.getHeight() - 2), pad.getWidth(),
                             sourceXCell.getHeight());
    // The listener's X slider moves up to 2 px below the pad, but never below its own cell: with
    // the cell at y = 340 and the pad's bottom at 300, it goes to 302.
    listenerXSlider.setBounds (pad.getX(), juce::jmin (listenerXCell.getY(), pad.getBottom() + 2), pad.getWidth(), listenerXCell.getHeight());
    // The side sliders follow the same rule: the source's stays left of the pad, the listener's
    // right of it, each within its own cell.
    sourceYSlider.setBounds (juce::jmax (sourceYCell.getX(), pad.getX() - sourceYCell.getWidth() - 2), pad.getY(), sourceYCell.getWidth(),
                             pad.getHeight());
    listenerYSlider.setBounds (juce::jmin (listenerYCell.getX(), pad.getRight() + 2), pad.getY(), listenerYCell.getWidth(), pad.getHeight());
    repaint();
}

std::vector<juce::Point<float>> ReverbAudioProcessorEditor::firstReflectionPoints() const
{
    const auto value = [this] (const char* id) { return audioProcessor.apvts.getRawParameterValue (id)->load(); };
    // The points come back as fractions of the room, 0..1 on each axis.
    const auto points = padOverlay::firstReflections (value (ParameterIds::sourceX), value (ParameterIds::sourceY),
                                                      value (ParameterIds::listenerX), value (ParameterIds::listenerY));
    const auto pad = xyPad.getBounds().toFloat();
    std::vector<juce::Point<float>> pixels;
    for (auto p : points)
        pixels.push_back ({ pad.getX() + p.x * pad.getWidth(), pad.getBottom() - p.y * pad.getHeight() });
    return pixels;
}

void ReverbAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    // The response view covers the pad, so nothing is drawn over it.
    if (responseView.isVisible())
        return;
    // The reflection points while nothing is dragged.
    padOverlay::paint (g, xyPad.getBounds().toFloat(), dragging ? std::vector<juce::Point<float>>() : firstReflectionPoints(),
                       roomSize (ParameterIds::roomSizeX), roomSize (ParameterIds::roomSizeY));
}

void ReverbAudioProcessorEditor::installPauseAndResume (juce::Slider& slider)
{
    // Every slider that takes these handlers pauses recomputation while dragged and resumes when
    // released.
    slider.onDragStart = [this] { pause(); };
    slider.onDragEnd = [this] { resume(); };
}

void ReverbAudioProcessorEditor::addController (juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour thumb,
                                                juce::Colour track)
{
    // The thumb colour serves as both the linear thumb and the rotary fill; the track colour
    // serves as the track, the background and the rotary outline.
    slider.setSliderStyle (style);
    slider.setColour (juce::Slider::thumbColourId, thumb);
    slider.setColour (juce::Slider::rotarySliderFillColourId, thumb);
    slider.setColour (juce::Slider::trackColourId, track);
    slider.setColour (juce::Slider::backgroundColourId, track);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, track);
    addAndMakeVisible (slider);
}

void ReverbAudioProcessorEditor::bindLinear (juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour colour,
                                             std::unique_ptr<SliderAttachment>& attachment, const juce::String& id)
{
    // Linear sliders get a black track.
    addController (slider, style, colour, juce::Colours::black);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    attachment = std::make_unique<SliderAttachment> (audioProcessor.apvts, id, slider);
    installPauseAndResume (slider);
}

void ReverbAudioProcessorEditor::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // At 550 by 480, d2 is 532900 and p1 is about (237.8, -272.5). The gradient runs across the
    // diagonal, so its bands lie parallel to it, with the diagonal itself halfway between the two
    // colours.
    const float d2 = w * w + h * h;
    const auto base = juce::Colour::fromFloatRGBA (0.15f, 0.15f, 0.25f, 1.0f);
    // The base colour is darkened three times by 0.4.
    const auto dark = base.darker (0.4f).darker (0.4f).darker (0.4f);

    // Dark where the top-right corner projects onto the line through the
    // top-left corner across the diagonal, base where the bottom-left does.
    const juce::Point<float> p1 (w * h * h / d2, -w * w * h / d2);
    g.setGradientFill (juce::ColourGradient (dark, p1, base, -p1, false));
    g.fillAll();

    // Read each time the editor paints: while the room is being computed, the size knobs are
    // disabled and their thumbs grey, and cyan otherwise.
    const bool computing = audioProcessor.roomIr.getCalculatingState();
    for (auto* knob : { &roomSizeXKnob, &roomSizeYKnob })
    {
        knob->slider.setEnabled (! computing);
        knob->slider.setColour (juce::Slider::thumbColourId, computing ? juce::Colours::darkgrey : juce::Colours::cyan);
    }
}

void ReverbAudioProcessorEditor::resized()
{
    using Item = juce::FlexItem;
    // Each call makes a fresh FlexBox, because items hold pointers to nested boxes and each box
    // must stay alive until performLayout.
    const auto column = [] { juce::FlexBox b; b.flexDirection = juce::FlexBox::Direction::column; return b; };
    const auto row = [] { juce::FlexBox b; b.flexDirection = juce::FlexBox::Direction::row; return b; };
    const auto spacer = [] (float flex) { return Item().withFlex (flex); }; // takes space, holds nothing

    // A header of fixed height: room, model, furnishing and the Response toggle.
    auto header = row();
    header.items.addArray ({ Item (roomButton).withFlex (1.0f).withMargin ({ 4, 4, 0, 4 }),
                             Item (roomModelBox).withFlex (1.0f).withMargin ({ 4, 4, 0, 4 }),
                             // What stands in the 3-D room: its names are short.
                             Item (furnishingLabel).withFlex (0.55f).withMargin ({ 4, 0, 0, 4 }),
                             Item (furnishingBox).withFlex (0.7f).withMargin ({ 4, 4, 0, 2 }),
                             Item (responseButton).withFlex (0.5f).withMargin ({ 4, 4, 0, 4 }) });

    auto top = row();
    // The six room knobs share the top row, which gets 0.35 of the height for every 1.0 of the
    // bottom.
    for (auto* knob : { &roomSizeXKnob, &roomSizeYKnob, &roomSizeZKnob, &dampingKnob, &hfDampingKnob, &stereoWidthKnob })
        top.items.add (Item (knob->flexBox).withFlex (1.0f));

    // The pad's column: the source's X slider above, the two Y sliders on either side, the
    // listener's X slider below.
    auto sourceColumn = column();
    sourceColumn.items.add (Item (sourceXSlider).withFlex (0.1f));
    auto sourceRow = row();
    sourceRow.items.addArray ({ spacer (0.2f), Item (sourceColumn).withFlex (1.0f), spacer (0.1f) });
    auto padRow = row();
    padRow.items.addArray ({ Item (sourceYSlider).withFlex (0.1f), Item (xyPad).withFlex (1.0f), Item (listenerYSlider).withFlex (0.1f) });
    auto listenerRow = row();
    listenerRow.items.addArray ({ spacer (0.2f), Item (listenerXSlider).withFlex (1.0f), spacer (0.1f) });
    auto padColumn = column();
    padColumn.items.addArray ({ Item (sourceRow).withFlex (0.2f), Item (padRow).withFlex (1.0f), Item (listenerRow).withFlex (0.1f) });

    // The side view: the source's and the listener's heights, floor at the bottom.
    auto heightsRow = row();
    // The two height sliders side by side, under their label.
    heightsRow.items.addArray ({ Item (sourceZSlider).withFlex (1.0f), Item (listenerZSlider).withFlex (1.0f) });
    auto heights = column();
    heights.items.addArray ({ Item (heightsLabel).withFlex (0.2f), Item (heightsRow).withFlex (1.0f), spacer (0.1f) });

    auto knobColumn = column();
    knobColumn.items.add (Item (listenerOKnob.flexBox).withFlex (1.0f));
    auto knobRow = row();
    knobRow.items.add (Item (knobColumn).withFlex (1.0f).withMargin ({ 0, 0, 20, 0 }));
    auto middle = column();
    auto typeRow = row();
    // The receiver's whole name on its own row; the ears and what became of a file below it.
    typeRow.items.add (Item (reverbTypeBox).withFlex (1.0f));
    auto hrtfRow = row();
    hrtfRow.items.addArray ({ Item (hrtfButton).withFlex (1.0f), Item (hrtfMessage).withFlex (1.0f).withMargin ({ 0, 0, 0, 4 }) });
    // The middle column: the orientation knob, the receiver box, the HRTF row, the Update switch
    // and the progress bar, top to bottom.
    middle.items.addArray ({ Item (knobRow).withFlex (1.0f).withMargin ({ 0, 20, 0, 0 }),
                             Item (typeRow).withFlex (0.16f).withMargin ({ 25, 0, 0, 0 }),
                             Item (hrtfRow).withFlex (0.2f).withMargin ({ 3, 0, 0, 0 }),
                             Item (updateBox).withFlex (0.25f).withMargin ({ 8, 20, 0, 20 }),
                             Item (progressBar).withFlex (0.18f) });

    auto right = column();
    // The level knobs and the logo fill the right-hand column.
    right.items.addArray ({ Item (directLevelKnob.flexBox).withFlex (1.0f).withMargin ({ 20, 0, 0, 0 }),
                            Item (reflectionsLevelKnob.flexBox).withFlex (1.0f).withMargin ({ 20, 0, 0, 0 }),
                            Item (logo).withFlex (0.65f).withMargin (5.0f).withAlignSelf (Item::AlignSelf::stretch) });

    auto rightPart = row();
    rightPart.items.addArray ({ Item (middle).withFlex (1.0f).withMargin ({ 20, 0, 0, 0 }), Item (right).withFlex (0.5f) });

    auto bottom = row();
    bottom.items.addArray ({ Item (padColumn).withFlex (1.0f).withMargin ({ 20, 0, 0, 0 }),
                             Item (heights).withFlex (0.12f).withMargin ({ 20, 4, 0, 0 }), Item (rightPart).withFlex (1.0f) });

    auto surfaces = row();
    // The wall, floor and ceiling choices run along the bottom; furnishing sits in the header.
    for (auto [label, box] : { std::pair { &wallsLabel, &wallsBox }, std::pair { &floorLabel, &floorBox }, std::pair { &ceilingLabel, &ceilingBox } })
        surfaces.items.addArray ({ Item (*label).withFlex (0.45f), Item (*box).withFlex (1.0f).withMargin ({ 0, 4, 0, 2 }) });

    auto root = column();
    // Header and surfaces have fixed heights; the two middle rows share what is left, 0.35 to 1.0.
    root.items.addArray ({ Item (header).withHeight (28.0f), Item (top).withFlex (0.35f), Item (bottom).withFlex (1.0f),
                           Item (surfaces).withHeight (26.0f).withMargin ({ 0, 0, 4, 0 }) });
    root.performLayout (getLocalBounds());

    // The response view covers the pad and its four sliders as the layout placed them, before the
    // pad is reshaped.
    responseView.setBounds (xyPad.getBounds().getUnion (sourceXSlider.getBounds()).getUnion (sourceYSlider.getBounds())
                                .getUnion (listenerXSlider.getBounds()).getUnion (listenerYSlider.getBounds()));
    // The cells must be taken after the layout and before fitPadToRoom, which shapes the pad
    // within padCell and keeps each slider inside its own cell.
    padCell = xyPad.getBounds();
    sourceXCell = sourceXSlider.getBounds(), listenerXCell = listenerXSlider.getBounds();
    sourceYCell = sourceYSlider.getBounds(), listenerYCell = listenerYSlider.getBounds();
    fitPadToRoom();
    showHrtfName();
    const auto pad = xyPad.getBounds();
    // The message covers the top of the reshaped pad, at most 44 px high and inset by 4 px on each
    // side.
    audioMessage.setBounds (pad.withHeight (juce::jmin (pad.getHeight(), 44)).reduced (4, 4));
    audioMessage.setMinimumHorizontalScale (0.6f);
}
