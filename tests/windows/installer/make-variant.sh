#!/usr/bin/env bash
# Makes the installer of another version of the product for the installer tests: the staged
# folder with a line appended to every file (so that each file tells the two versions apart),
# packed by the product's own installer script under another display version.
#
#   make-variant.sh MAKENSIS SCRIPT STAGE VARIANT_STAGE VARIANT_INSTALLER VERSION
set -euo pipefail
makensis="$1" script="$2" stage="$3" variant_stage="$4" variant_installer="$5" version="$6"
rm -rf "$variant_stage" "$variant_installer"
cp -r "$stage" "$variant_stage"
find "$variant_stage" -type f -print0 | while IFS= read -r -d '' file; do
    printf '\nthe variant installer %s\n' "$version" >>"$file"
done
# Quick to pack: only the tests install it.
"$makensis" -V1 -NOCD "-X SetCompressor /FINAL zlib" "-DSTAGE=$variant_stage" \
    "-DOUTFILE=$variant_installer" "-DDISPLAY_VERSION=$version" "$script"
