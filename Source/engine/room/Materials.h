#pragma once

#include <array>
#include <vector>

// Surfaces by their absorption and scattering in octave bands, 125 Hz to 8 kHz.
namespace materials
{
inline constexpr int bands = 7;
inline constexpr std::array<double, bands> bandCentres { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

using Absorption = std::array<double, bands>;
// The share of a reflection's energy sent off in other directions than the
// mirror's (the random-incidence scattering coefficient).
using Scattering = std::array<double, bands>;

struct Material
{
    const char* name;
    Absorption absorption;
    Scattering scattering;
};

// The surfaces a room can be made of, in the order of the "Walls" (after
// "Damping"), "Floor" and "Ceiling" choices.
const std::vector<Material>& table();

// Indices in table(), in its order (the choices' order is the parameters').
inline constexpr int smoothConcrete = 0, brick = 1, plaster = 2, plasterboard = 3, ceramicTiles = 4, glass = 5,
                     woodPanelling = 6, woodenFloor = 7, linoleum = 8, thinCarpet = 9, thickCarpet = 10,
                     heavyCurtains = 11, acousticTiles = 12, plasterboardCeiling = 13;

// What stands in a room: per octave band, the absorption area it adds per
// square metre of floor, and the share of energy it scatters off a reflection.
struct Furnishing
{
    const char* name;
    Absorption areaPerFloorArea;
    Scattering scattering;
};

// In the order of the "Furnishing" choices; the first ("Empty") adds nothing.
const std::vector<Furnishing>& furnishings();

// The floor plan's two knobs as absorption: the energy a reflection keeps is
// (1 - damping)^2, less exp(-hfDamping f / 1 kHz) above that.
Absorption fromDamping (double damping, double hfDamping);
// Walls set by those knobs scatter like plastered masonry.
Scattering dampingScattering();
} // namespace materials
