#pragma once

// What every output block passes last: a high-pass below hearing, then a safety ceiling.

// Removes what lies below hearing from one output channel. Its poles sit next to
// 1, where single-precision state adds rounding noise of about -80 dB relative
// to the signal: the state is kept in double.
struct HighPass
{
    void prepare (double sampleRate, double frequency);
    void reset() noexcept { s1 = s2 = 0.0; }
    void process (float* samples, int numSamples) noexcept;

    // Transposed direct form II; until prepared, it passes everything.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
};

//==============================================================================
// Holds both output channels below a ceiling far above any normal level: a
// resonant room or a source on the listener cannot make a speaker-damaging
// peak. Below the ceiling its gain is exactly 1; above it the gain drops at
// once (no look-ahead, no latency) and recovers over about 100 ms.
struct SafetyCeiling
{
    static constexpr float ceilingDecibels = 18.0f;

    void prepare (double sampleRate) noexcept;
    void process (float* left, float* right, int numSamples) noexcept;

    float ceiling = 7.943282f; // +18 dBFS
    float release = 0.0f;
    float envelope = 0.0f;
};
