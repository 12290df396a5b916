#!/usr/bin/env bash
# The bus module sits at the bottom of the tool: it includes nothing of the project above
# pkg/text, and no other code of the tool includes sd-bus.
#
#   layering_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: layering_test.sh SOURCE_DIR}
cd "$src"
status=0

upward=$(grep -n '#include "' pkg/bus/*.h pkg/bus/*.cpp | grep -v '"pkg/bus/\|"pkg/text/' || true)
if [ -n "$upward" ]; then
  echo "pkg/bus includes code above it:"
  echo "$upward"
  status=1
fi

outside=$(grep -rn '#include <systemd/' main.cpp cmd pkg | grep -v '^pkg/bus/' || true)
if [ -n "$outside" ]; then
  echo "sd-bus included outside pkg/bus:"
  echo "$outside"
  status=1
fi

exit "$status"
