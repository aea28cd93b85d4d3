#!/usr/bin/env bash
# Builds the program and starts it. It keeps "settings.ini" and "errorlog.txt" beside the
# executable, here in build/app/qt/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake ninja-build g++ libgtest-dev qt6-base-dev libssl-dev libsqlite3-dev pkg-config libfuse3-dev \
  fonts-dejavu-core
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target vrk-auto-backup
exec build/app/qt/vrk-auto-backup
