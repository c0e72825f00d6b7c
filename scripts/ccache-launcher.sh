#!/usr/bin/env bash
# Compiler launcher: ccache with paths taken relative to the clone, so that a
# fresh clone in another folder still hits the cache. The sanitizer builds carry
# debug information, which ccache otherwise keys by the working folder too.
CCACHE_BASEDIR="$(cd "$(dirname "$0")/.." && pwd)" CCACHE_NOHASHDIR=true exec ccache "$@"
