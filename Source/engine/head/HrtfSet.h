#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

struct MYSOFA_HRTF;

//==============================================================================
// A listener's own head-related responses, read from an AES69 (SOFA) file:
// the horizontal plane at the built-in ring's 72 directions and, where the file
// measured above and below it, the whole sphere at the built-in set's measured
// directions, at the file's rate, level-matched to the built-in set so that
// switching sets keeps the loudness. The engine resamples it to the host's rate.
struct HrtfSet
{
    // Responses longer than this are refused: it bounds a session's state to
    // 72 directions x 2 ears x 2048 taps x 4 bytes, 1.2 MB.
    static constexpr int maxTaps = 2048;
    static constexpr int maxMeasurements = 100000;
    static constexpr juce::int64 maxFileBytes = 256 * 1024 * 1024;
    // A direction farther than this from every measured one means the file has
    // no horizontal plane to speak of.
    static constexpr double maxAngleDegrees = 10.0;
    // Longest libmysofa may take to read a file before it counts as damaged.
    static constexpr int loadTimeoutMs = 5000;
    // +60 dB.
    static constexpr double maxLevelGain = 1000.0;

    juce::String name;
    double sampleRate = 0.0;
    int taps = 0;
    // Slot-major, slot k at 5 k degrees clockwise from straight ahead (the built-in ring's order).
    std::vector<float> left, right;
    // The sphere, in the built-in table's layout (hrtf::numSlots slots, ring by
    // ring from -40 degrees up; a slot the built-in set never measured stays
    // silent), `taps` each; empty where the file holds the horizontal plane
    // alone, or a session kept the ring only.
    std::vector<float> sphereLeft, sphereRight;
    bool hasSphere() const noexcept { return ! sphereLeft.empty(); }
    // Why a sphere the file or session held was left out (empty if none was).
    juce::String sphereDropped;
    // No direction of the sphere may hold more than 100 times (20 dB) the ring's
    // mean energy per direction, nor less than a hundredth of it.
    static constexpr double maxSphereEnergyRatio = 100.0;
    // A sphere is kept in a session's state up to this size; a larger one is
    // read from the file again only, and a reopened session hears the ring.
    static constexpr size_t maxSphereStateBytes = 8 * 1024 * 1024;

    // The set in a file, or null with the reason in `error` (one sentence for the user).
    static std::shared_ptr<const HrtfSet> fromSofaFile (const juce::File& file, juce::String& error);

    // The horizontal ring of a loaded SOFA set as measured: nearest measured
    // direction, delays applied, no level matching. Null with `error` if the set
    // has none. Separate from the file so that tests can feed it damaged sets.
    static std::shared_ptr<HrtfSet> extractHorizontalRing (const MYSOFA_HRTF& sofa, juce::String& error);
    // Fills the sphere from a loaded set whose ring was taken: each of the
    // built-in set's measured directions by the file's nearest. Leaves it
    // empty if the file's measurements stay within 10 degrees of the horizontal.
    void extractSphere (const MYSOFA_HRTF& sofa);

    // Leaves out a sphere that cannot serve beside the ring (values that are not
    // numbers, or a direction 20 dB louder or quieter than the ring's mean),
    // saying why in sphereDropped; the ring alone then serves the 3-D room.
    void checkSphere();
    // Scales the set so that its mean energy over its directions (the sphere's,
    // where it has one; else the ring's) equals the built-in set's over the
    // same; false (and unchanged) if that would take a boost over maxLevelGain:
    // such a set holds almost no energy, and matching would only raise noise.
    bool matchLevelToBuiltIn();
    // Drops the last taps when together they hold under -60 dB of the set's
    // energy: they cost every binaural computation and are not heard.
    void trimSilentTail();

    // For a session's state, and back. fromState refuses anything malformed or over the bounds.
    juce::ValueTree toState() const;
    static std::shared_ptr<const HrtfSet> fromState (const juce::ValueTree& tree);

    static const juce::Identifier stateType;

    // Every value a number, and none beyond +-1000 (+60 dB over full scale).
    static bool isFiniteAndBounded (const std::vector<float>& values);

    bool operator== (const HrtfSet& other) const
    {
        return name == other.name && juce::exactlyEqual (sampleRate, other.sampleRate) && taps == other.taps
            && left == other.left && right == other.right && sphereLeft == other.sphereLeft && sphereRight == other.sphereRight;
    }
};
