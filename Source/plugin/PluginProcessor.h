#pragma once

#include "Parameters.h"
#include "engine/BoxRoomIR.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <mutex>
#include <thread>

class ReverbAudioProcessor : public juce::AudioProcessor,
                             public juce::Timer
{
public:
    ReverbAudioProcessor();
    ~ReverbAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void timerCallback() override;

    // The binaural receiver's head-related responses: a listener's own set from
    // a SOFA file, or the built-in KEMAR set. Not on the audio thread. A file
    // that cannot serve changes nothing and says why in `error`.
    bool loadHrtfFile (const juce::File& file, juce::String& error);
    // The same on a thread of its own, so that the editor stays responsive
    // while a file is read (a damaged one takes up to HrtfSet::loadTimeoutMs);
    // done is called on the message thread. False (and done never called) if
    // a file is being read already.
    bool loadHrtfFileAsync (const juce::File& file, std::function<void (bool loaded, const juce::String& error)> done);
    void useBuiltInHrtf();
    // The set in use, by name, for the editor.
    juce::String getHrtfName() const;
    static constexpr const char* builtInHrtfName = "KEMAR (built in)";

    // Builds a request from the parameters and offers it to the engine.
    void setIrLoader();
    IrBoxCalculatorParams makeRequest() const;
    // Whether the settings describe another room than the one computed last
    // (what "Update: off" leaves behind). Message thread; false when it cannot tell.
    bool settingsDifferFromTheRoom() const;

    // False while no audio has come for a second or more: the standalone
    // application with no device, or a host that stopped processing.
    bool isAudioRunning() const { return audioRunning.load (std::memory_order_relaxed); }
    // What the standalone application computes the room at until a device runs.
    static constexpr double rateWithoutDevice = 48000.0;

    // Written by the editor; read where recomputation is decided, also on an offline audio thread.
    std::atomic<bool> updateEnabled { true };
    BoxRoomIR roomIr;
    juce::dsp::ProcessSpec processSpec { 0.0, 0, 0 };
    juce::AudioProcessorValueTreeState apvts;

    // Input samples beyond this magnitude are taken as silence.
    static constexpr float largestInput = 1.0e30f;

    // Longest an offline render waits for the responses of the current settings.
    static constexpr int offlineWaitMs = 60000;

private:
    bool wantsRecompute() const;

    Parameters::Values values { apvts };

    std::atomic<int> currentProgram { 0 };

    void watchAudio();
    std::atomic<juce::uint32> blocksProcessed { 0 };
    std::atomic<bool> audioRunning { false };
    juce::uint32 blocksSeen = 0;
    int ticksWithoutAudio = 0;

    void setHrtfSet (std::shared_ptr<const HrtfSet> set);
    // The set saved with the state; guarded, as hosts save from any thread.
    mutable std::mutex hrtfLock;
    std::shared_ptr<const HrtfSet> hrtfSet;

    // Serialises engine control between the timer, prepareToPlay and offline
    // rendering; the real-time audio path never takes it.
    mutable std::mutex engineControl;

    std::thread hrtfLoading;
    std::atomic<bool> hrtfLoadingDone { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbAudioProcessor)
};
