#pragma once

#include <vector>

struct HrtfSet;

// Longest head-related response the calculators take (at 384 kHz), and so the size of every scratch array.
inline constexpr int maxHrtfTaps = 1115;

// The horizontal ring of head-related responses the binaural receiver uses:
// slotsPerRing directions, `taps` each, slot-major, for both ears.
struct HrtfRing
{
    const float* left = nullptr;
    const float* right = nullptr;
    int taps = 0;
    // The compiled set's whole measured sphere (hrtf::numSlots slots, same
    // layout), or null where only the horizontal ring is known.
    const float* sphereLeft = nullptr;
    const float* sphereRight = nullptr;
};

// Head-related taps at a rate: the measured 128 at 44.1 kHz, scaled.
int hrtfTapsAt (double sampleRate);

// Band-limited periodic interpolation of an m-tap response to n taps, times
// gain: how the compiled tables were made from the measured ones, for any n.
void resampleResponse (const float* input, int m, float* output, int n, double gain);

// The compiled horizontal ring of a tabled rate (44.1 kHz for any other).
HrtfRing compiledHorizontalRing (float sampleRate);

// The ring's nearest direction to an azimuth in [0, 360) by the calculator's
// proximity rule (plain distance, first of equals).
int nearestHorizontalSlot (float azimuth) noexcept;

// The compiled set's nearest measured direction, as a slot of the whole
// table, to an azimuth (degrees in [0, 360), as above) and an elevation
// (degrees): the nearest of its elevation rings (-40 to 90 degrees; anything
// lower takes -40), then the nearest azimuth around that ring.
int nearestSphereSlot (float azimuth, float elevation) noexcept;

//==============================================================================
// The head-related responses the calculators use at one rate: a compiled table
// where the rate has one, else a ring, and the sphere where there is one,
// resampled to the rate (from a listener's own set, or from the 44.1 kHz table).
struct HrtfInUse
{
    int size = 128;
    float sampleRate = 44100.0f;
    // Set when the ring was resampled; the calculators then read it instead of a table.
    HrtfRing exactRing;

    // Prints what it chose, one diagnostic line or two.
    void choose (double rate, const HrtfSet* custom);

private:
    // exactRing from a slot-major ring (`stride` taps apart, the first `used` of each) resampled to `size` taps.
    void resampleRing (const float* left, const float* right, int stride, int used, double gain);
    // exactRing's sphere likewise, from a table of hrtf::numSlots slots (the measured ones).
    void resampleSphere (const float* left, const float* right, int stride, int used, double gain);

    std::vector<float> exactRingTaps, exactSphereTaps;
};
