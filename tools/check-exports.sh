#!/usr/bin/env bash
# Fails when the module exports anything into the host process beyond its
# entry points (and the linker's own section markers).
set -uo pipefail
module=$1
expected='^(obs_current_module|obs_module_(load|unload|post_load|name|description|set_locale|free_locale|get_string|text|set_pointer|ver|author)|_edata|_end|__bss_start)$'
extra=$(nm -D --defined-only "$module" | awk '{ print $NF }' | grep -Ev "$expected")
if [ -n "$extra" ]; then
	echo "exports: the module exports more than its entry points:" >&2
	echo "$extra" | head -20 >&2
	exit 1
fi
nm -D --defined-only "$module" | awk '{ print $NF }' | grep -q '^obs_module_load$' ||
	{ echo "exports: obs_module_load is missing" >&2; exit 1; }
echo "exports: only the entry points"
