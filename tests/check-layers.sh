#!/usr/bin/env bash
# The service's folders use only those below them (announce -> printer ->
# table -> spool -> render -> net -> job -> ipp -> http -> raster -> log), never the top (PrintService, PrintServer, StatusPage), ui/ or app/;
# the service links no widgets. Prints every include that breaks the order.
set -euo pipefail
service=${1:?usage: check-layers.sh SERVICE_DIR}
order=(announce printer table spool render net job ipp http raster log)
bad=0
for i in "${!order[@]}"; do
    folder=${order[$i]}
    allowed=("${order[@]:$i}")
    while IFS= read -r line; do
        file=${line%%:*}
        included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
        dir=${included%%/*}
        ok=0
        if [[ $included == */* ]]; then
            for a in "${allowed[@]}"; do [[ $dir == "$a" ]] && ok=1; done
        fi
        if [[ $ok -eq 0 ]]; then
            echo "layers: $file includes \"$included\", outside ${allowed[*]}"
            bad=1
        fi
    done < <(grep -H '^#include "' "$service/$folder"/*.h "$service/$folder"/*.cpp || true)
done
if grep -rn '#include <Q\(Widget\|Application\|MainWindow\|Dialog\|MessageBox\)' "$service"; then
    echo "layers: the service includes widgets"
    bad=1
fi
exit $bad
