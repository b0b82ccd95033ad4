#!/usr/bin/env bash
# Every file the Windows package ships (the folder the installer and the .zip are made from)
# holds no path of the source or build tree, nor of the build machine's system folders below
# /usr (headers, the cross toolchain): no folder of the build machine that a program could be
# made to open on the machine it runs on, where a path starting with "/" names the root of the
# current drive.
#
#   check-no-build-folders.sh INSTALLER SOURCE_DIR BUILD_DIR
set -euo pipefail
installer="$1"
source_dir="$2"
build_dir="$3"
stage="${installer%-setup.exe}"
[ -d "$stage" ] || { echo "check-no-build-folders: no package folder $stage" >&2; exit 1; }
checked=0
failed=0
while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    for folder in "$build_dir" "$source_dir"; do
        found="$(strings -a "$file" | grep -F "$folder" | head -3 || true)"
        if [ -n "$found" ]; then
            echo "check-no-build-folders: ${file#"$stage"/} names $folder:" >&2
            echo "$found" >&2
            failed=1
        fi
    done
    # A path that starts at /usr/, not a folder named usr inside another path.
    found="$(strings -a "$file" | grep -E '(^|[^[:alnum:]._/-])/usr/' | head -3 || true)"
    if [ -n "$found" ]; then
        echo "check-no-build-folders: ${file#"$stage"/} names a system folder of the build" \
            "machine:" >&2
        echo "$found" >&2
        failed=1
    fi
done < <(find "$stage" -type f -print0 | sort -z)
[ "$checked" -gt 0 ] || { echo "check-no-build-folders: $stage holds no files" >&2; exit 1; }
[ "$failed" -eq 0 ] || exit 1
echo "check-no-build-folders: $checked files, none names $source_dir, $build_dir or /usr/"
