#!/usr/bin/env bash
# Fails on any C++ file that the repository's .clang-format would change.
set -uo pipefail
top=${1:-$(dirname "$0")/..}
cd "$top"
status=0
while IFS= read -r -d '' file; do
	if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
		echo "format: $file is not formatted (clang-format -i $file)" >&2
		status=1
	fi
done < <(find src tests bench devservice \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null)
[ $status -eq 0 ] && echo "format: every file follows .clang-format"
exit $status
