#include "BoxRoomIR.h"
#include "engine/room/DiffuseTail.h"
#include "Diagnostics.h"

#include <iostream>

BoxRoomIR::BoxRoomIR() = default;

BoxRoomIR::~BoxRoomIR()
{
    stopAllWorkers (false);
}

void BoxRoomIR::stopAllWorkers (bool printLines)
{
    std::array<juce::Thread*, maxCalculators + 3> workers {};
    for (size_t k = 0; k < calculators.size(); ++k)
        workers[k] = &calculators[k];
    workers[maxCalculators] = &directCalculator;
    workers[maxCalculators + 1] = &boxTransfer;
    workers[maxCalculators + 2] = &directTransfer;

    std::array<bool, maxCalculators + 3> wasRunning {};
    for (size_t k = 0; k < workers.size(); ++k)
        wasRunning[k] = workers[k]->isThreadRunning();

    // A calculation cut short must run again: forget its request.
    if (getCalculatingState() || directCalculating.load() || boxTransfer.isThreadRunning()
        || directTransfer.isThreadRunning())
        currentParams = {};

    // Transfers first, so that none of them loads a half-computed response;
    // everyone is asked at once so they wind down in parallel.
    boxTransfer.signalThreadShouldExit();
    directTransfer.signalThreadShouldExit();
    boxTransfer.notify();
    directTransfer.notify();
    for (auto* worker : workers)
        worker->signalThreadShouldExit();

    // A worker finishes at most one row after the request, so waiting for it
    // is always short; it is never killed.
    const auto stop = [&] (size_t index, const std::string& running, const std::string& stopped)
    {
        const bool report = printLines && wasRunning[index];
        if (report)
            printLine (running);
        workers[index]->waitForThreadToExit (-1);
        if (report)
            printLine (stopped);
    };

    for (int k = 0; k < maxCalculators; ++k)
        stop ((size_t) k, "Thread no " + std::to_string (k) + " running",
              "Thread no " + std::to_string (k) + " stopped");
    stop (maxCalculators, "Thread direct running", "Thread direct stopped");
    stop (maxCalculators + 1, "Box IR thread running", "Thread box IR stopped");
    stop (maxCalculators + 2, "Thread direct running", "Thread direct IR stopped");
}

void BoxRoomIR::initialize()
{
    const int physical = juce::SystemStats::getNumPhysicalCpus();
    printLine ("Number of CPUs : ", juce::SystemStats::getNumCpus());
    printLine ("Number of physical CPUs : ", juce::SystemStats::getNumPhysicalCpus());
    initialize (physical);
}

void BoxRoomIR::initialize (int physicalCpus)
{
    // Rewiring under running workers would pull their buffers away.
    stopAllWorkers (false);

    threadsNum = juce::jlimit (0, maxCalculators, physicalCpus);

    for (int k = 0; k < threadsNum; ++k)
    {
        auto& calculator = calculators[(size_t) k];
        calculator.setCalculateDirectPath (false);
        calculator.setHrtfVars (&hrtf.size, &hrtf.sampleRate, &hrtf.exactRing);
        calculator.setCalculatingBool (&calculating[(size_t) k]);
        calculator.setBuffer (&irBuffers[(size_t) k]);
        calculator.setTransfer (&boxTransfer);
    }

    boxTransfer.setBuffer (irBuffers.data());
    boxTransfer.setIr (&boxIr);
    boxTransfer.setCalculatingBool (calculating.data());
    boxTransfer.setThreadsNum (threadsNum);
    boxTransfer.setCutAtEnergyEnd (true);
    boxTransfer.setOnHandOver ([this] (IrTransfer::Shared r, double rate, int calculation)
                               { analysis.offerReflections (std::move (r), rate, calculation); });

    directCalculator.setCalculatingBool (&directCalculating);
    directCalculator.setBuffer (&directBuffer);
    directCalculator.setCalculateDirectPath (true);
    directCalculator.setHrtfVars (&hrtf.size, &hrtf.sampleRate, &hrtf.exactRing);
    directCalculator.setTransfer (&directTransfer);

    directTransfer.setBuffer (&directBuffer);
    directTransfer.setIr (&directIr);
    directTransfer.setCalculatingBool (&directCalculating);
    directTransfer.setThreadsNum (1);
    directTransfer.setOnHandOver ([this] (IrTransfer::Shared r, double rate, int calculation)
                                  { analysis.offerDirect (std::move (r), rate, calculation); });

    directIr.reset();
}

void BoxRoomIR::setHrtfSet (std::shared_ptr<const HrtfSet> set)
{
    // The calculators read the ring while they run.
    stopAllWorkers (false);
    customHrtf = std::move (set);
    if (prepared)
        hrtf.choose (preparedSpec.sampleRate, customHrtf.get());
    // The binaural room in use was heard through the old set: compute it again.
    if (currentParams.receiver() == Receiver::binaural)
        currentParams = {};
}

void BoxRoomIR::prepare (juce::dsp::ProcessSpec setup)
{
    stopAllWorkers (false);

    const int maxBlock = (int) juce::jmax (1u, setup.maximumBlockSize);
    if (dryBuffer.getNumSamples() != maxBlock || dryBuffer.getNumChannels() != 2)
        dryBuffer.setSize (2, maxBlock);
    setup.maximumBlockSize = (juce::uint32) maxBlock;
    setup.numChannels = 2;

    printLine ("Actual sampleRate : ", setup.sampleRate, " Hz.");

    hrtf.choose (setup.sampleRate, customHrtf.get());

    boxTransfer.setSampleRate (setup.sampleRate);
    directTransfer.setSampleRate (setup.sampleRate);

    if (spareBuffer.getNumSamples() != maxBlock)
        spareBuffer.setSize (1, maxBlock);

    // Until a room is computed each path must pass the signal unchanged.
    const auto loadUnitImpulseUnlessLoaded = [] (convolution::ResponseSink& path, const IrTransfer& transfer)
    {
        if (transfer.hasLoaded())
            return;
        juce::AudioBuffer<float> unit (2, 1);
        unit.setSample (0, 0, 1.0f);
        unit.setSample (1, 0, 1.0f);
        path.loadImpulseResponse (std::move (unit));
    };
    loadUnitImpulseUnlessLoaded (boxIr, boxTransfer);
    loadUnitImpulseUnlessLoaded (directIr, directTransfer);

    // Preparing also puts the newest loaded response in use at once.
    // Sized for the longest head-related responses, so that any set fits later.
    const auto largest = IrWorkPlan::largest (setup.sampleRate, maxHrtfTaps);
    boxIr.prepare (setup.sampleRate, largest.reflectionsLength, (int) setup.maximumBlockSize);
    directIr.prepare (largest.directLength);
    DiffuseTail::prepare (setup.sampleRate);

    for (auto& filter : highPassFilters)
    {
        filter.prepare (setup.sampleRate, 15.0);
        filter.reset();
    }

    safetyCeiling.prepare (setup.sampleRate);

    renderPace.restart();
    samplesSincePrepare = 0;
    preparedSpec = setup;
    calculationInUse = startedCalculations;
    offlineInstallAt = -1;
    offlineTakesNow = false;
    appliedDirectGain = appliedReflectionsGain = -1.0f;
    prepared = true;
    std::cout << "BoxRoomIR::prepare has finished. \n";
}

bool BoxRoomIR::setIrCaclulatorsParams (const IrBoxCalculatorParams& request)
{
    if (request == currentParams)
        return false;

    currentParams = request;
    for (int k = 0; k < threadsNum; ++k)
        calculators[(size_t) k].setParams (request);
    directCalculator.setParams (request);
    return true;
}

void BoxRoomIR::calculate (const IrBoxCalculatorParams& request)
{
    // Before prepare the thread count, table and rate mean nothing yet.
    if (! prepared || request == currentParams)
        return;

    // A calculation under way is never thrown away: it finishes and is heard,
    // and the newest request is offered again by the next tick (latest wins).
    // So a drag or an automation ramp is heard as it moves, and this call never
    // waits for workers to stop.
    if (! isIdle())
        return;

    stopAllWorkers (true); // all finished: this only joins them
    setIrCaclulatorsParams (request);

    const auto plan = IrWorkPlan::make (request, threadsNum, hrtf.size);
    for (int k = 0; k < threadsNum; ++k)
    {
        auto& calculator = calculators[(size_t) k];
        calculator.order = plan.order;
        calculator.rowBegin = plan.rowBegin[(size_t) k];
        calculator.rowEnd = plan.rowEnd[(size_t) k];
        // A calculator with no rows sizes no buffer, except the first, whose
        // buffer is what the transfer loads.
        calculator.irLength = k == 0 || plan.rowBegin[(size_t) k] < plan.rowEnd[(size_t) k] ? plan.reflectionsLength : 0;
        calculator.resetProgress();
    }
    directCalculator.order = 1;
    directCalculator.rowBegin = 0;
    directCalculator.rowEnd = 1;
    directCalculator.irLength = plan.directLength;
    directCalculator.resetProgress();

    boxTransfer.lendSpareFor (plan.reflectionsLength);

    ++startedCalculations;

    // Every calculation draws the same arrival offsets: the same settings always
    // give the same room, so a session renders alike after a reload and a bounce
    // can be repeated.
    for (size_t k = 0; k < calculators.size(); ++k)
        calculators[k].setRandomSeed (randomSeed + (juce::int64) k);
    directCalculator.setRandomSeed (randomSeed + (juce::int64) calculators.size());

    // Raised here rather than by the calculators themselves, so no transfer
    // worker can look before a calculator has started and think it finished.
    for (int k = 0; k < threadsNum; ++k)
        calculating[(size_t) k].store (true);
    directCalculating.store (true);

    for (int k = 0; k < threadsNum; ++k)
    {
        printLine ("Start box thread no ", k);
        if (! calculators[(size_t) k].startThread (juce::Thread::Priority::low))
            calculating[(size_t) k].store (false);
    }
    printLine ("Start direct path thread");
    if (! directCalculator.startThread (juce::Thread::Priority::low))
        directCalculating.store (false);
    boxTransfer.setCalculation (startedCalculations);
    directTransfer.setCalculation (startedCalculations);
    boxTransfer.startThread (juce::Thread::Priority::low);
    directTransfer.startThread (juce::Thread::Priority::low);
}

bool BoxRoomIR::isIdle() const
{
    for (const auto& calculator : calculators)
        if (calculator.isThreadRunning())
            return false;
    return ! (directCalculator.isThreadRunning() || boxTransfer.isThreadRunning() || directTransfer.isThreadRunning());
}

bool BoxRoomIR::makeCurrent (const IrBoxCalculatorParams& request, int timeoutMs)
{
    if (! prepared)
        return false;

    // A calculation already running finishes first; then this request's runs.
    const auto deadline = deadlineIn (timeoutMs);
    if (! waitUntilIdle (deadline))
        return false;
    if (request != currentParams)
    {
        calculate (request);
        if (! waitUntilIdle (deadline))
            return false;
    }

    // In use at once; a real-time swap would cross-fade from the old response instead.
    if (calculationInUse != startedCalculations)
    {
        boxIr.installPendingWithoutFade();
        directIr.installPendingWithoutFade();
        calculationInUse = startedCalculations;
    }
    return true;
}

juce::uint32 BoxRoomIR::deadlineIn (int timeoutMs)
{
    return juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
}

bool BoxRoomIR::waitUntilIdle (juce::uint32 deadline) const
{
    while (! isIdle())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

bool BoxRoomIR::followOffline (const IrBoxCalculatorParams& request, bool recompute, int timeoutMs)
{
    offlineTakesNow = false;
    if (! prepared)
        return false;

    // Nothing has been heard yet: the render starts on its own room, at once.
    if (samplesSincePrepare == 0 || ! hasRequest())
    {
        offlineInstallAt = -1;
        return ! recompute || makeCurrent (request, timeoutMs);
    }

    if (offlineInstallAt >= 0)
    {
        if (samplesSincePrepare < offlineInstallAt)
            return true;
        if (! waitUntilIdle (deadlineIn (timeoutMs)))
            return false;
        offlineTakesNow = true;
        offlineInstallAt = -1;
        calculationInUse = startedCalculations;
    }
    else if (isIdle() && (boxIr.hasPendingResponse() || directIr.hasPendingResponse()))
        offlineTakesNow = true; // computed before the render went offline

    if (recompute && request != currentParams && isIdle())
    {
        calculate (request);
        const auto plan = IrWorkPlan::make (request, 0, hrtf.size);
        offlineInstallAt = samplesSincePrepare + juce::jmax (2 * convolution::fadeLength, plan.reflectionsLength / 8);
    }
    return true;
}

float BoxRoomIR::getProgress() const
{
    if (! getCalculatingState() && boxTransfer.getBufferTransferState())
        return 1.0f;
    if (threadsNum <= 0)
        return 0.0f;

    float sum = 0.0f;
    for (int k = 0; k < threadsNum; ++k)
        sum += calculators[(size_t) k].getProgress();
    return sum / (float) threadsNum;
}

bool BoxRoomIR::getCalculatingState() const
{
    for (int k = 0; k < threadsNum; ++k)
        if (calculating[(size_t) k].load (std::memory_order_relaxed))
            return true;
    return false;
}

void BoxRoomIR::setRandomSeed (juce::int64 seed)
{
    randomSeed = seed;
}

void BoxRoomIR::process (juce::AudioBuffer<float>& block, bool hostRendersOffline)
{
    if (! prepared)
        return;

    // A host may hand over more than it announced: take it in prepared-size pieces.
    const int maxBlock = dryBuffer.getNumSamples();
    for (int start = 0; start < block.getNumSamples(); start += maxBlock)
    {
        const int numSamples = juce::jmin (maxBlock, block.getNumSamples() - start);
        renderPace.update (samplesSincePrepare, preparedSpec.sampleRate, RenderPace::now());
        const auto pace =
            hostRendersOffline || renderPace.isAhead() ? convolution::Pace::offline : convolution::Pace::live;
        // Offline, new rooms come into use only where followOffline says.
        const bool hold = hostRendersOffline && ! (offlineTakesNow && start == 0);
        boxIr.holdNewResponses (hold);
        directIr.holdNewResponses (hold);
        processChunk (block, start, numSamples, pace);
        samplesSincePrepare += numSamples;
    }
}

void BoxRoomIR::processChunk (juce::AudioBuffer<float>& block, int start, int numSamples, convolution::Pace pace)
{
    const int channels = juce::jmin (2, block.getNumChannels());
    if (channels == 0 || numSamples <= 0)
        return;

    // The input is mono: channel 0 holds it (the processor copies it to both).
    float* left = block.getWritePointer (0, start);
    float* right = channels > 1 ? block.getWritePointer (1, start) : spareBuffer.getWritePointer (0);
    float* dryLeft = dryBuffer.getWritePointer (0);
    float* dryRight = dryBuffer.getWritePointer (1);
    juce::FloatVectorOperations::copy (dryLeft, left, numSamples);

    boxIr.process (left, left, right, numSamples, pace);
    directIr.process (dryLeft, dryLeft, dryRight, numSamples);

    // A level that moved glides to its new value over the block: a step in it
    // would be a click.
    const auto glide = [numSamples] (float* l, float* r, float from, float to)
    {
        const float step = (to - from) / (float) numSamples;
        for (int i = 0; i < numSamples; ++i)
        {
            const float g = from + step * (float) (i + 1);
            l[i] *= g;
            r[i] *= g;
        }
    };

    if (appliedReflectionsGain >= 0.0f && ! juce::exactlyEqual (appliedReflectionsGain, reflectionsGain))
        glide (left, right, appliedReflectionsGain, reflectionsGain);
    else if (nearlyEqual (reflectionsGain, 0.0f))
    {
        juce::FloatVectorOperations::clear (left, numSamples);
        juce::FloatVectorOperations::clear (right, numSamples);
    }
    else if (! nearlyEqual (reflectionsGain, 1.0f))
    {
        juce::FloatVectorOperations::multiply (left, reflectionsGain, numSamples);
        juce::FloatVectorOperations::multiply (right, reflectionsGain, numSamples);
    }
    appliedReflectionsGain = reflectionsGain;

    if (appliedDirectGain >= 0.0f && ! juce::exactlyEqual (appliedDirectGain, directGain))
    {
        glide (dryLeft, dryRight, appliedDirectGain, directGain);
        juce::FloatVectorOperations::add (left, dryLeft, numSamples);
        juce::FloatVectorOperations::add (right, dryRight, numSamples);
    }
    else if (! nearlyEqual (directGain, 0.0f))
    {
        const float gain = nearlyEqual (directGain, 1.0f) ? 1.0f : directGain;
        juce::FloatVectorOperations::addWithMultiply (left, dryLeft, gain, numSamples);
        juce::FloatVectorOperations::addWithMultiply (right, dryRight, gain, numSamples);
    }
    appliedDirectGain = directGain;

    highPassFilters[0].process (left, numSamples);
    highPassFilters[1].process (right, numSamples);
    safetyCeiling.process (left, right, numSamples);
}
