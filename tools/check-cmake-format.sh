#!/usr/bin/env bash
# Fails on any CMake file that cmake-format, with the repository's
# .cmake-format.py, would change. The build roots have Debian's cmake-format.
set -uo pipefail
top=${1:-$(dirname "$0")/..}
cd "$top"
if ! command -v cmake-format >/dev/null 2>&1; then
	echo "cmake-format: cmake-format is needed (the build root has it: ./dev shell -c tools/check-cmake-format.sh)" >&2
	exit 1
fi
status=0
while IFS= read -r -d '' file; do
	if ! cmake-format -c .cmake-format.py --check -- "$file" >/dev/null 2>&1; then
		echo "cmake-format: $file is not formatted (cmake-format -i $file)" >&2
		status=1
	fi
done < <(find CMakeLists.txt cmake src tests bench devservice \( -name CMakeLists.txt -o -name '*.cmake' \) -print0 2>/dev/null)
[ $status -eq 0 ] && echo "cmake-format: every CMake file follows .cmake-format.py"
exit $status
