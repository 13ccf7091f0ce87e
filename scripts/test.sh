#!/usr/bin/env bash
# Sets everything up and runs every test: installs the Debian packages,
# builds the sanitizer build (AddressSanitizer + UBSan) and runs ctest.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
werror=OFF
if [ "${CI:-}" = true ] || [ "${QUILLBOX_WERROR:-}" = 1 ]; then werror=ON; fi
cmake --preset asan -DQUILLBOX_WERROR="$werror" >/dev/null
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)"
