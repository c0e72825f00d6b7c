#pragma once

#include "ResponseMeasures.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

// Measures each response the engine puts in use, on a thread of its own, for
// whoever shows it: per-band decay curves, reverberation times, clarity and
// the direct-to-reverberant ratio of the direct sound and reflections together,
// each at its level, as they are heard (and as the render tool's report
// measures them).
class ResponseAnalysis : private juce::Thread
{
public:
    struct Result
    {
        responseMeasures::Figures figures;
        double sampleRate = 0.0;
        int generation = 0; // counts results; 0 is none yet
    };
    static constexpr int curvePoints = 240;

    ResponseAnalysis();
    ~ResponseAnalysis() override;

    // From the threads that hand responses over: each response is kept (shared,
    // not copied) and measured once the other half of the same calculation has
    // come too, so that no result mixes two rooms.
    using Shared = std::shared_ptr<const juce::AudioBuffer<float>>;
    void offerDirect (Shared response, double rate, int calculation);
    void offerReflections (Shared response, double rate, int calculation);

    // The levels (linear gains) the direct sound and the reflections are heard
    // at; a change is measured anew. From a control thread.
    void setLevels (float directGain, float reflectionsGain);

    // The newest result, or null before the first. Not for the audio thread.
    std::shared_ptr<const Result> latest() const;

    // Measuring costs a thread's time: it is done only while someone shows the
    // result (an editor is open). Watching starts with the response in use.
    void watch (bool watching);

private:
    struct Half
    {
        Shared response;
        int calculation = 0;
    };
    void offer (Half& into, Shared response, double rate, int calculation);
    // Starts the measuring thread if need be and lets it look.
    void wake();
    void run() override;

    mutable std::mutex lock;
    Half direct, reflections;
    double rate = 0.0;
    float directLevel = 1.0f, reflectionsLevel = 1.0f;
    bool fresh = false;
    int watchers = 0;
    int generation = 0;
    std::shared_ptr<const Result> newest;

    JUCE_DECLARE_NON_COPYABLE (ResponseAnalysis)
};
