#!/usr/bin/env bash
# Runs inside the throw-away install root: installs the package with apt, runs
# OBS under Xvfb until the module has initialised and quits it, then removes
# the package. Leaves the logs and the package's states in OUT.
#   in_install_root.sh DEB OUT SOURCE_DIR
set -euo pipefail
deb=$1 out=$2 top=$3
export DEBIAN_FRONTEND=noninteractive

package_state() { dpkg-query -W -f='${db:Status-Status}\n' parlanta-obs 2>/dev/null || echo not-installed; }

apt-get update -q >"$out/apt.log" 2>&1
apt-get install -y -q "$deb" >>"$out/apt.log" 2>&1
echo "$(package_state)-before-remove" >"$out/state"
# The local service runs with what the package declares.
status=0
/usr/libexec/parlanta-obs/parlanta-devservice --help >"$out/service-help.log" 2>&1 || status=$?
echo "$status" >"$out/service-status"
# The module's folders are the ones this system's OBS owns for its own plug-ins.
dpkg -S /usr/lib/x86_64-linux-gnu/obs-plugins /usr/share/obs/obs-plugins >"$out/plugin-dir-owners"

Xvfb -displayfd 5 -screen 0 1280x720x24 -nolisten tcp 5>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT
for _ in $(seq 100); do
	[ -s "$out/display" ] && break
	sleep 0.1
done
export DISPLAY=":$(head -n1 "$out/display")" QT_QPA_PLATFORM=xcb
# No session bus or keyring here: this is the plain OBS of a user who has nothing else installed.
# run-obs.sh leaves OBS's exit status in OUT; the caller judges it.
PARLANTA_OBS_SESSION=1 "$top/tools/run-obs.sh" /tmp/home "$out" 1 || true

apt-get remove -y -q parlanta-obs >"$out/remove.log" 2>&1
package_state >"$out/status-after-remove"
