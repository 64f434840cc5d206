#!/usr/bin/env bash
# The Debian package as a person gets it: scripts/package builds it, then fresh_root_test.sh
# installs it in a fresh Debian 12 root and starts, uses and removes it there (as root, through
# sudo when the caller is not root).
#
# Usage: tests/package/install_test.sh [--prebuilt]
#   --prebuilt  use the package that build/package already holds instead of building it
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"

if [ "${1:-}" != "--prebuilt" ]; then
  start=$SECONDS
  scripts/package
  echo "install-test: the package was built in $((SECONDS - start)) s"
fi
debs=(build/package/plenfold_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "install-test: build/package holds not one package" >&2; exit 1; }

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo -n); fi
exec "${SUDO[@]}" "$src/tests/package/fresh_root_test.sh" "$src/${debs[0]}" "$src/build/package"
