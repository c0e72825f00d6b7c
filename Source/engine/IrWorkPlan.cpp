/*
 * Sizes the buffers for one impulse-response request and splits its reflection rows over the
 * calculators. make takes one of two paths: a 3-D room takes its lengths from room3d and gives all
 * of its work to the first calculator, while the floor-plan model derives a reflection order from
 * the damping and its lengths from the floor diagonal and the rate. largest calls make, sizes
 * only, for a few placements at low damping, keeps each field's maximum, adds margin and folds in
 * the 3-D bounds.
 */
#include "IrWorkPlan.h"
#include "engine/measure/ResponseEnd.h"
#include "engine/room/Room3d.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

IrWorkPlan IrWorkPlan::largest (double sampleRate, int hrtfTaps)
{
    // The largest room at the least "Damping" and "HF Damping" rings longest;
    // where source and listener stand moves its end a little, so the longest
    // of a few placements is taken, with some room to spare.
    IrWorkPlan plan;
    // Placements: both centred, a quarter apart, opposite corners, and opposite wall midpoints,
    // each as a fraction of the 10 m side.
    for (const auto [listenerX, listenerY, sourceX, sourceY] :
         { std::array<float, 4> { 0.5f, 0.5f, 0.5f, 0.5f }, { 0.5f, 0.25f, 0.5f, 0.75f }, { 0.01f, 0.01f, 0.99f, 0.99f },
           { 0.5f, 0.01f, 0.5f, 0.99f } })
    {
        IrBoxCalculatorParams largest;
        largest.roomX = largest.roomY = 10.0f;
        largest.listenerX = listenerX * largest.roomX;
        largest.listenerY = listenerY * largest.roomY;
        largest.sourceX = sourceX * largest.roomX;
        largest.sourceY = sourceY * largest.roomY;
        largest.damping = 0.005f;
        largest.hfDamping = 0.01f;
        largest.sampleRate = sampleRate;
        // threads 0 sizes only and leaves the rows unset; at damping 0.005 the order is 780, since
        // log10(0.02) / log10(0.995) ≈ 780.4.
        const auto candidate = make (largest, 0, hrtfTaps);
        plan.order = std::max (plan.order, candidate.order);
        plan.reflectionsLength = std::max (plan.reflectionsLength, candidate.reflectionsLength);
        plan.directLength = std::max (plan.directLength, candidate.directLength);
    }
    // One eighth more: 8000 samples become 9000.
    plan.reflectionsLength += plan.reflectionsLength / 8;

    // A 3-D room rings at most room3d::longestSeconds.
    IrBoxCalculatorParams box;
    box.model = (int) RoomModel::box3d;
    box.roomX = box.roomY = box.roomZ = 10.0f;
    box.sampleRate = sampleRate;
    // This is the bound room3d::reflectionsLength caps itself at, so for non-negative hrtfTaps no
    // 3-D request at this rate exceeds it.
    plan.reflectionsLength = std::max (plan.reflectionsLength, (int) std::ceil (room3d::longestSeconds * sampleRate) + hrtfTaps + 1);
    plan.directLength = std::max (plan.directLength, room3d::directLength (box, hrtfTaps));
    return plan;
}

IrWorkPlan IrWorkPlan::make (const IrBoxCalculatorParams& request, int threads, int hrtfTaps)
{
    IrWorkPlan plan;

    // The 3-D room is computed by the first calculator alone.
    if (request.is3d())
    {
        plan.order = 1;
        plan.reflectionsLength = room3d::reflectionsLength (request, hrtfTaps);
        plan.directLength = room3d::directLength (request, hrtfTaps);
        if (threads > 0)
        {
            // Later calculators get rowBegin = rowEnd = 1, an empty span.
            plan.chunk = 1;
            for (int k = 0; k < juce::jmin (threads, maxCalculatorThreads); ++k)
                plan.rowBegin[(size_t) k] = k == 0 ? 0 : 1, plan.rowEnd[(size_t) k] = 1;
        }
        return plan;
    }

    // Reflections until (1 - damping)^N has fallen to 2 % (34 dB).
    const double quotient = -1.6989700043360187 / (double) std::log10 (1.0f - request.damping);
    plan.order =
        std::isfinite (quotient) && quotient > 0.0 ? (int) juce::jmin (quotient, (double) maxReflectionOrder) : 0;

    const float diagonal = std::sqrt (request.roomX * request.roomX + request.roomY * request.roomY);
    const double rate = std::isfinite (request.sampleRate) ? juce::jmax (0.0, request.sampleRate) : 0.0;
    // 48 at 48 kHz; a non-finite or negative rate counts as 0, leaving only the taps.
    const double oneMs = std::trunc (rate * (double) 0.001f);
    const float longestPath = (float) (plan.order + 1) * (diagonal * 0.0029411765f);
    plan.reflectionsLength = (int) (std::ceil ((double) longestPath * rate) + oneMs + hrtfTaps);
    // The response ends where its energy does.
    plan.reflectionsLength = std::min (plan.reflectionsLength, predictedFloorPlanEnd (request, plan.order, hrtfTaps));
    plan.directLength = (int) (oneMs + hrtfTaps + std::ceil ((double) (diagonal * 0.005882353f) * rate));

    if (threads > 0)
    {
        // Order 10 over 3 threads gives chunk 6: rows start at -9, -3 and 3, each where the
        // previous ends, and the last ends at order, taking the remainder.
        plan.chunk = (int) std::floor ((float) (2 * plan.order) / (float) threads);
        for (int k = 0; k < juce::jmin (threads, maxCalculatorThreads); ++k)
        {
            plan.rowBegin[(size_t) k] = 1 - plan.order + k * plan.chunk;
            plan.rowEnd[(size_t) k] = k == threads - 1 ? plan.order : plan.rowBegin[(size_t) k] + plan.chunk;
        }
    }
    return plan;
}
