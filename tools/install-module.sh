#!/usr/bin/env bash
# Installs a built module and its data where OBS looks for a user's plug-ins,
# and the local service beside the module, where the plug-in finds it.
#   install-module.sh MODULE.so DATA_DIR HOME [SERVICE]
set -euo pipefail
module=$1 data=$2 home=$3 service=${4:-}
plugin="$home/.config/obs-studio/plugins/parlanta-obs"
mkdir -p "$plugin/bin/64bit" "$plugin/data"
install -m 0644 "$module" "$plugin/bin/64bit/parlanta-obs.so"
[ -z "$service" ] || install -m 0755 "$service" "$plugin/bin/64bit/parlanta-devservice"
cp -r "$data/." "$plugin/data/"
echo "$plugin"
