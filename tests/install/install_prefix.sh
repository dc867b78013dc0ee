#!/bin/bash
# Installs this build into PREFIX, afresh: the one install that the tests
# of an installed vantrel share (they read it and write nothing into it).
#   install_prefix.sh BUILD_DIR PREFIX
set -euo pipefail
rm -rf "$2"
cmake --install "$1" --prefix "$2" > /dev/null
echo "installed in $2"
