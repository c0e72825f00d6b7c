// The factory rooms' 3-D responses measured as ISO 3382-1 says (mid = the mean
// of 500 Hz and 1 kHz), and rooms at 20 random placements and at the
// parameters' default one: early decay against the decay, clarity and late
// level against Barron's revised theory, echo density by the mixing time.
// Prints figures. "rooms" as the argument: the factory rooms alone; a number:
// the furnishing of the placement rooms (default: theirs).
#include "../tests/TestRooms3d.h"
#include "engine/room/Room3d.h"
#include "plugin/FactoryRooms.h"
#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <string>

using namespace testrooms3d;

namespace
{
void print (const std::string& what, const IrBoxCalculatorParams& p, const MidFigures& m)
{
    const auto eyring = room3d::eyringTimes (p), uneven = room3d::arauPuchadesTimes (p);
    std::printf ("%-30s T30 %5.2f (Eyring %5.2f, Arau-Puchades %5.2f) EDT/T30 %4.2f C50 %+5.1f (Barron %+5.1f) "
                 "density %4.2f late %+5.1f (Barron %+5.1f) | T30 per band:",
                 what.c_str(), m.t30, 0.5 * (eyring[2] + eyring[3]), 0.5 * (uneven[2] + uneven[3]), m.edt / m.t30, m.c50,
                 m.barronC50, m.echoDensity, m.lateDb, m.barronLateDb);
    for (double t : m.t30PerBand)
        std::printf (" %5.2f", t);
    std::printf ("\n");
}
} // namespace

int main (int argc, char** argv)
{
    const std::string argument = argc > 1 ? argv[1] : "";
    for (int i = 0; i < FactoryRooms::count(); ++i)
    {
        ReverbAudioProcessor processor;
        processor.setCurrentProgram (i);
        auto p = processor.makeRequest();
        p.sampleRate = rate;
        // The room's own figures: two omnis in the same place.
        p.reverbType = (int) Receiver::msOmni, p.stereoWidth = 0.0f;
        if (p.is3d())
            print (FactoryRooms::name (i).toStdString(), p, midFigures (p));
    }
    if (argument == "rooms")
        return 0;

    auto rooms = placementRooms();
    for (const auto& r : uniformRooms())
        rooms.push_back (r);
    for (auto [name, room] : rooms)
    {
        if (! argument.empty())
            room.furnishing = std::stoi (argument);
        const auto atDefault = defaultPlacement (room);
        print (name + ", default", atDefault, midFigures (atDefault));
        double c50 = 0.0, ratio = 0.0, density = 1.0e9, late = 0.0;
        const auto places = randomPlacements (room, 20, 2024);
        for (size_t n = 0; n < places.size(); ++n)
        {
            const auto m = midFigures (places[n]);
            print (name + " " + std::to_string (n + 1), places[n], m);
            c50 += (m.c50 - m.barronC50) / 20.0, ratio += m.edt / m.t30 / 20.0, late += (m.lateDb - m.barronLateDb) / 20.0;
            density = std::min (density, m.echoDensity);
        }
        std::printf ("%-30s mean EDT/T30 %.2f, C50 - Barron %+.2f dB, late - Barron %+.2f dB; least echo density %.2f\n",
                     name.c_str(), ratio, c50, late, density);
    }
    return 0;
}
