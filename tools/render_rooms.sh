#!/usr/bin/env bash
# Renders every factory room, its impulse response and the built-in test signal, at
# 44.1, 48 and 96 kHz, so that two builds can be compared with compare_renders.py.
# usage: tools/render_rooms.sh path/to/velmora-render out-folder [rates...]
set -euo pipefail
render="$1"; out="$2"; shift 2
rates=("$@"); [ ${#rates[@]} -gt 0 ] || rates=(44100 48000 96000)
mkdir -p "$out"
mapfile -t rooms < <("$render" --help | sed -n '/^rooms/,$p' | sed -n 's/^  "\(.*\)"$/\1/p')
for rate in "${rates[@]}"; do
    for room in "${rooms[@]}"; do
        name="$(echo "$room" | tr ' ,' '__')-$rate"
        "$render" --room "$room" --rate "$rate" --impulse --output "$out/$name-impulse.wav" >/dev/null &
        "$render" --room "$room" --rate "$rate" --output "$out/$name-signal.wav" >/dev/null
        wait
    done
done
echo "rendered ${#rooms[@]} rooms at ${rates[*]} Hz into $out"
