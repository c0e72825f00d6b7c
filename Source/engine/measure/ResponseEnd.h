#pragma once

#include "engine/IrRequest.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Where a response ends: the point after which it holds less than this share
// of its energy (-90 dB).
inline constexpr double responseEndShare = 1.0e-9;

// Frames of `response` up to its end (at least 1 while it holds anything).
int energyEnd (const juce::AudioBuffer<float>& response, double share = responseEndShare);

// An estimate, from the image sources' energies and arrival times alone, of
// where a floor-plan response of `order` ends, with kernels of `taps`. It errs
// long: the images' sum is taken as incoherent and the share is ten times
// smaller, so the computed response is then cut exactly by energyEnd.
int predictedFloorPlanEnd (const IrBoxCalculatorParams& request, int order, int taps);
