#!/usr/bin/env bash
# Installs a built module and its data where OBS looks for a user's plug-ins.
#   install-module.sh MODULE.so DATA_DIR HOME
set -euo pipefail
module=$1 data=$2 home=$3
plugin="$home/.config/obs-studio/plugins/parlanta-obs"
mkdir -p "$plugin/bin/64bit" "$plugin/data"
install -m 0644 "$module" "$plugin/bin/64bit/parlanta-obs.so"
cp -r "$data/." "$plugin/data/"
echo "$plugin"
