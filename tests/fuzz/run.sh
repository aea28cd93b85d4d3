#!/usr/bin/env bash
# Builds the settings fuzzer (libFuzzer, with AddressSanitizer and UndefinedBehaviorSanitizer)
# with clang and runs it for a bounded time from the inputs in corpus/: each input is a write of
# one value into a settings file, checked against settings_invariants.h. Usage:
#   tests/fuzz/run.sh [seconds [runs]]
# The run is the same from one time to the next (a fixed seed, a fresh working corpus) up to
# the time bound; a broken invariant fails it, and the input is kept in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
runs=${2:-2000000}
out=${VRK_FUZZ_OUT:-build-fuzz}
mkdir -p "$out"
sources=(tests/fuzz/settings_fuzzer.cpp files/modini.cpp files/profile_encoding.cpp
  platform/failure.cpp platform/system_error_posix.cpp platform/text_encoding.cpp
  platform/text_encoding_posix.cpp)
clang++ -std=c++20 -g -O1 -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I. -Itests/fuzz "${sources[@]}" -o "$out/settings_fuzzer"
# New inputs go to a working copy, never into the repository's corpus.
rm -rf "$out/corpus"
mkdir "$out/corpus"
"$out/settings_fuzzer" -seed=1 -max_total_time="$seconds" -runs="$runs" -max_len=4096 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" \
  "$out/corpus" tests/fuzz/corpus
