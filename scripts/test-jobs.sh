#!/usr/bin/env bash
# How many tests run side by side: one per core, at most 8 (the live voice tests each run
# a media server, an engine and bots; more at once starve their real-time threads).
# TWC_TEST_JOBS overrides it.
cores="$(nproc)"
echo "${TWC_TEST_JOBS:-$(( cores < 8 ? cores : 8 ))}"
