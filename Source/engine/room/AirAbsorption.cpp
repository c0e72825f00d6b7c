/*
 * Evaluates the standard's absorption formula with temperature, humidity and pressure held as
 * constants, so only the frequency varies.
 */
#include "AirAbsorption.h"

#include <cmath>

double airAttenuationDb (double f)
{
    constexpr double T = 293.15, T0 = 293.15, T01 = 273.16, humidity = 50.0, pressure = 1.0;
    const double C = -6.8346 * std::pow (T01 / T, 1.261) + 4.6151;
    // h is the molar concentration of water vapour derived from the relative humidity.
    const double h = humidity * std::pow (10.0, C) / pressure;
    const double frO = pressure * (24.0 + 4.04e4 * h * (0.02 + h) / (0.391 + h));
    const double frN = pressure * std::pow (T / T0, -0.5) * (9.0 + 280.0 * h * std::exp (-4.170 * (std::pow (T / T0, -1.0 / 3.0) - 1.0)));
    // 8.686 converts nepers to decibels.
    return 8.686 * f * f
         * (1.84e-11 / pressure * std::sqrt (T / T0)
            + std::pow (T / T0, -2.5)
                  * (0.01275 * std::exp (-2239.1 / T) / (frO + f * f / frO) + 0.1068 * std::exp (-3352.0 / T) / (frN + f * f / frN)));
}
