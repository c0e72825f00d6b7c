#pragma once

// Sound's attenuation by air (ISO 9613-1) at 20 °C, 50 % relative humidity and
// sea-level pressure, in dB per metre at a frequency.
double airAttenuationDb (double frequency);
