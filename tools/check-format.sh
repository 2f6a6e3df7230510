#!/usr/bin/env bash
# Fails on any C++ file that the repository's .clang-format would change.
# Another major version of clang-format lays the same file out differently,
# so the check runs clang-format 19, the one of Debian 13 (in every build root).
set -uo pipefail
top=${1:-$(dirname "$0")/..}
cd "$top"
major=19
format=
for candidate in clang-format-$major clang-format; do
	command -v "$candidate" >/dev/null 2>&1 || continue
	if "$candidate" --version | grep -q "version $major\."; then
		format=$candidate
		break
	fi
done
if [ -z "$format" ]; then
	echo "format: clang-format $major is needed (the build root has it: ./dev shell -c tools/check-format.sh)" >&2
	exit 1
fi
status=0
while IFS= read -r -d '' file; do
	if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then
		echo "format: $file is not formatted ($format -i $file)" >&2
		status=1
	fi
done < <(find src tests bench devservice \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null)
[ $status -eq 0 ] && echo "format: every file follows .clang-format"
exit $status
