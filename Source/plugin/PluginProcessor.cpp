#include "PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "FactoryRooms.h"
#include "engine/head/HrtfTables.h"

ReverbAudioProcessor::ReverbAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::mono(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", Parameters::createLayout())
{
    startTimerHz (5);
}

ReverbAudioProcessor::~ReverbAudioProcessor()
{
    stopTimer();
    if (hrtfLoading.joinable())
        hrtfLoading.join();
}

const juce::String ReverbAudioProcessor::getName() const { return "Velmora mono in"; }

void ReverbAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A host that reports no usable rate still gets a working engine.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 44100.0;

    const std::lock_guard<std::mutex> lock (engineControl);
    processSpec = { sampleRate,
                    (juce::uint32) juce::jmax (1, samplesPerBlock),
                    (juce::uint32) getTotalNumOutputChannels() };
    roomIr.initialize();
    roomIr.prepare (processSpec);
}

void ReverbAudioProcessor::releaseResources() {}

void ReverbAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    blocksProcessed.fetch_add (1, std::memory_order_relaxed);

    const auto numSamples = buffer.getNumSamples();
    // One NaN or infinity would ring through the whole response: it is silence.
    // So is a finite sample so large (+600 dBFS and up) that the convolution's
    // sums would overflow to infinity.
    if (numSamples > 0 && buffer.getNumChannels() > 0 && ! buffer.hasBeenCleared())
    {
        auto* input = buffer.getWritePointer (0);
        for (int i = 0; i < numSamples; ++i)
            if (! (std::abs (input[i]) <= largestInput))
                input[i] = 0.0f;
    }
    // The engine reads the mono input from channel 0 and writes both outputs,
    // so the input is not copied into channel 1 first.

    // A bounce never comes out with stale or missing responses, and changes
    // rooms as playback does: offline, the engine decides (and waits, bounded)
    // when each room comes into use.
    if (isNonRealtime() && roomIr.isPrepared())
    {
        const std::lock_guard<std::mutex> lock (engineControl);
        roomIr.followOffline (makeRequest(), wantsRecompute(), offlineWaitMs);
    }

    roomIr.directGain = Parameters::decibelsToGain (values.directLevelDb());
    roomIr.reflectionsGain = Parameters::decibelsToGain (values.reflectionsLevelDb());
    roomIr.process (buffer, isNonRealtime());
}

IrBoxCalculatorParams ReverbAudioProcessor::makeRequest() const
{
    return values.makeRequest (processSpec.sampleRate);
}

bool ReverbAudioProcessor::settingsDifferFromTheRoom() const
{
    std::unique_lock<std::mutex> lock (engineControl, std::try_to_lock);
    if (! lock.owns_lock() || ! roomIr.isPrepared() || ! roomIr.hasRequest())
        return false;
    auto wanted = makeRequest();
    // At the rate the room was computed for: the standalone computes one without a device.
    wanted.sampleRate = roomIr.currentRequest().sampleRate;
    return wanted != roomIr.currentRequest();
}

void ReverbAudioProcessor::setIrLoader()
{
    roomIr.calculate (makeRequest());
}

// The reverb rings for as long as its responses: the ones in use, or those the
// current settings will give, whichever is longer, so that neither a host that
// stops on silence nor a bounce cuts it.
double ReverbAudioProcessor::getTailLengthSeconds() const
{
    const double rate = roomIr.getSampleRate();
    if (! roomIr.isPrepared() || rate <= 0.0)
        return 0.0;
    const auto plan = IrWorkPlan::make (makeRequest(), 0, roomIr.getHrtfSize());
    const int inUse = juce::jmax (roomIr.getReflectionsLength(), roomIr.getDirectLength());
    const int planned = juce::jmax (plan.reflectionsLength, plan.directLength);
    return juce::jmax (inUse, planned) / rate;
}
bool ReverbAudioProcessor::acceptsMidi() const { return false; }
bool ReverbAudioProcessor::producesMidi() const { return false; }
bool ReverbAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* ReverbAudioProcessor::createEditor() { return new ReverbAudioProcessorEditor (*this); }
bool ReverbAudioProcessor::hasEditor() const { return true; }

int ReverbAudioProcessor::getNumPrograms() { return FactoryRooms::count(); }
int ReverbAudioProcessor::getCurrentProgram() { return currentProgram.load(); }

void ReverbAudioProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= FactoryRooms::count())
        return;
    currentProgram = index;
    FactoryRooms::apply (apvts, index);
}

const juce::String ReverbAudioProcessor::getProgramName (int index) { return FactoryRooms::name (index); }

void ReverbAudioProcessor::changeProgramName (int, const juce::String&) {}

void ReverbAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState first writes parameter changes still waiting for the tree's timer;
    // the live tree alone could miss a value set just before the host saves.
    juce::MemoryOutputStream stream (destData, true);
    auto state = apvts.copyState();
    values.keepFinite (state);
    {
        // Sessions keep the responses themselves, so they reopen alike where the file is absent.
        const std::lock_guard<std::mutex> lock (hrtfLock);
        if (hrtfSet != nullptr)
            state.appendChild (hrtfSet->toState(), nullptr);
    }
    state.writeToStream (stream);
}

bool ReverbAudioProcessor::loadHrtfFile (const juce::File& file, juce::String& error)
{
    auto set = HrtfSet::fromSofaFile (file, error);
    if (set == nullptr)
        return false;
    setHrtfSet (std::move (set));
    return true;
}

bool ReverbAudioProcessor::loadHrtfFileAsync (const juce::File& file,
                                              std::function<void (bool loaded, const juce::String& error)> done)
{
    if (! hrtfLoadingDone.load())
        return false;
    if (hrtfLoading.joinable())
        hrtfLoading.join(); // finished already
    hrtfLoadingDone.store (false);
    hrtfLoading = std::thread ([this, file, done = std::move (done)]
    {
        juce::String error;
        const bool loaded = loadHrtfFile (file, error);
        juce::MessageManager::callAsync ([done, loaded, error] { done (loaded, error); });
        hrtfLoadingDone.store (true);
    });
    return true;
}

void ReverbAudioProcessor::useBuiltInHrtf() { setHrtfSet (nullptr); }

juce::String ReverbAudioProcessor::getHrtfName() const
{
    const std::lock_guard<std::mutex> lock (hrtfLock);
    return hrtfSet != nullptr ? hrtfSet->name : juce::String (builtInHrtfName);
}

void ReverbAudioProcessor::setHrtfSet (std::shared_ptr<const HrtfSet> set)
{
    {
        // A host restoring the session it just saved hands over the same set:
        // the calculators need not stop for it.
        const std::lock_guard<std::mutex> lock (hrtfLock);
        if (set == hrtfSet || (set != nullptr && hrtfSet != nullptr && *set == *hrtfSet))
            return;
    }
    {
        const std::lock_guard<std::mutex> lock (engineControl);
        roomIr.setHrtfSet (set);
    }
    const std::lock_guard<std::mutex> lock (hrtfLock);
    hrtfSet = std::move (set);
}

namespace
{
// Reading a value tree from truncated bytes still yields a tree, with the
// missing part silently zero; remembering short reads tells such data apart.
class CheckedInput final : public juce::InputStream
{
public:
    CheckedInput (const void* data, size_t size) : inner (data, size, false) {}

    int read (void* dest, int numBytes) override
    {
        const auto got = inner.read (dest, numBytes);
        overrun = overrun || got < numBytes;
        return got;
    }

    juce::int64 getTotalLength() override { return inner.getTotalLength(); }
    bool isExhausted() override { return inner.isExhausted(); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool setPosition (juce::int64 pos) override { return inner.setPosition (pos); }

    bool overrun = false;

private:
    juce::MemoryInputStream inner;
};

// Walks a blob in the value-tree stream form without building anything, and
// says whether it is small and plain enough to read: a host hands over whatever
// a session file holds, and JUCE's reader trusts the counts it finds (2^31
// properties, trees nested 50 000 deep). Our state is one tree of parameter
// children with a few numbers and strings each; the bounds leave ample room.
class StateBlobCheck
{
public:
    static constexpr int maxDepth = 4, maxProperties = 64, maxChildren = 1024, maxNodes = 4096;
    static constexpr int maxNameBytes = 256, maxStringBytes = 4096;
    // A head-related set: both ears of the ring at the longest responses
    // accepted, or of the sphere as large as a set keeps it.
    static constexpr int maxBinaryBytes = std::max (2 * hrtf::slotsPerRing * HrtfSet::maxTaps * (int) sizeof (float),
                                                    (int) HrtfSet::maxSphereStateBytes);

    StateBlobCheck (const void* data, size_t size) : bytes (static_cast<const juce::uint8*> (data)), end (size) {}

    bool isReadable() { return tree (0); }

private:
    bool tree (int depth)
    {
        if (depth > maxDepth || ++nodes > maxNodes || ! name())
            return false;
        int count = 0;
        if (! compressedInt (count) || count < 0 || count > maxProperties)
            return false;
        for (int i = 0; i < count; ++i)
            if (! name() || ! value())
                return false;
        if (! compressedInt (count) || count < 0 || count > maxChildren)
            return false;
        for (int i = 0; i < count; ++i)
            if (! tree (depth + 1))
                return false;
        return true;
    }

    // A non-empty, zero-terminated string (JUCE skips a value whose name is empty).
    bool name()
    {
        for (size_t i = at; i < end && i - at <= (size_t) maxNameBytes; ++i)
            if (bytes[i] == 0)
            {
                const bool empty = i == at;
                at = i + 1;
                return ! empty;
            }
        return false;
    }

    bool compressedInt (int& result)
    {
        if (at >= end)
            return false;
        const auto sizeByte = bytes[at++];
        const int count = sizeByte & 0x7f;
        if (count > 4 || end - at < (size_t) count)
            return false;
        juce::uint32 value = 0;
        for (int i = 0; i < count; ++i)
            value |= (juce::uint32) bytes[at++] << (8 * i);
        if (value > (juce::uint32) std::numeric_limits<int>::max())
            return false;
        result = (sizeByte & 0x80) != 0 ? -(int) value : (int) value;
        return true;
    }

    // Numbers, booleans and short strings: what parameter state holds; and one
    // head-related set's responses.
    bool value()
    {
        int size = 0;
        if (! compressedInt (size) || size < 0 || (size_t) size > end - at)
            return false;
        if (size == 0)
            return true;
        const auto marker = bytes[at];
        const bool fits = (marker == 1 && size == 5) || ((marker == 4 || marker == 6) && size == 9)
                          || ((marker == 2 || marker == 3) && size == 1) || (marker == 5 && size <= maxStringBytes)
                          || (marker == 8 && size <= maxBinaryBytes + 1);
        at += (size_t) size;
        return fits;
    }

    const juce::uint8* bytes;
    size_t end, at = 0;
    int nodes = 0;
};

bool hasOnlyFiniteValues (const juce::ValueTree& tree)
{
    for (const auto& child : tree)
    {
        const auto& value = child.getProperty ("value");
        if (! value.isVoid() && (! (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
                                 || ! std::isfinite ((double) value)))
            return false;
    }
    return true;
}
} // namespace

void ReverbAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (! StateBlobCheck (data, (size_t) sizeInBytes).isReadable())
        return;

    CheckedInput input (data, (size_t) sizeInBytes);
    auto tree = juce::ValueTree::readFromStream (input);

    if (! tree.isValid() || input.overrun || ! tree.hasType (apvts.state.getType()) || ! hasOnlyFiniteValues (tree))
        return;

    // A state without a set (as every one saved before sets existed) means the
    // built-in one; a damaged set refuses the whole state, like any damage.
    std::shared_ptr<const HrtfSet> set;
    const auto saved = tree.getChildWithName (HrtfSet::stateType);
    if (saved.isValid())
    {
        set = HrtfSet::fromState (saved);
        if (set == nullptr)
            return;
        tree.removeChild (saved, nullptr);
    }
    setHrtfSet (std::move (set));

    apvts.replaceState (tree);
    // The state skips a parameter whose snapped value already equals the saved
    // one, but a switch keeps the raw value a host set (0.68 stays 0.68, though
    // it means on): such a value is snapped, so it reads back as saved.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const float held = ranged->getValue();
            const float snapped = ranged->convertTo0to1 (ranged->convertFrom0to1 (held));
            if (! juce::exactlyEqual (held, snapped))
                ranged->setValueNotifyingHost (snapped);
        }
    // The state holds values, not a program: a session shows the room it still equals.
    currentProgram = juce::jmax (0, FactoryRooms::find (apvts));
}

bool ReverbAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono();
}

// With "Update" off the responses are left alone, except that a room never
// computed yet (say, a session saved with "Update" off) is computed once.
bool ReverbAudioProcessor::wantsRecompute() const
{
    return (updateEnabled && values.updateOn()) || ! roomIr.hasRequest();
}

void ReverbAudioProcessor::watchAudio()
{
    const auto blocks = blocksProcessed.load (std::memory_order_relaxed);
    ticksWithoutAudio = blocks != blocksSeen ? 0 : ticksWithoutAudio + 1;
    blocksSeen = blocks;
    // Before the first block nothing has run, however few ticks have passed.
    audioRunning.store (blocks > 0 && ticksWithoutAudio < 5, std::memory_order_relaxed);

    // The standalone application with no audio device is never prepared: it
    // computes the room anyway, so the window shows what a device would play.
    if (wrapperType == wrapperType_Standalone && ticksWithoutAudio >= 3 && ! roomIr.isPrepared())
        prepareToPlay (rateWithoutDevice, 512);
}

void ReverbAudioProcessor::timerCallback()
{
    watchAudio();
    // The response view measures what is heard: at the levels heard.
    roomIr.getAnalysis().setLevels (Parameters::decibelsToGain (values.directLevelDb()),
                                    Parameters::decibelsToGain (values.reflectionsLevelDb()));
    // Never block the message thread: an offline render or a prepare holding
    // the engine now just means this tick is skipped.
    // An offline render computes its rooms itself, in its own time.
    std::unique_lock<std::mutex> lock (engineControl, std::try_to_lock);
    if (lock.owns_lock() && ! isNonRealtime() && wantsRecompute())
        setIrLoader();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ReverbAudioProcessor();
}
