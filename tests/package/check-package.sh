#!/usr/bin/env bash
# Makes the Debian package of a build, unpacks it into a temporary root and runs the installed
# tools from there: the installed layout has to work without the build tree.
#
#   check-package.sh CPACK BUILD_DIR PRODUCT_DIR VERSION
set -euo pipefail
cpack="$1" build="$2" product="$3" version="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-package: $*" >&2
    exit 1
}

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/scanner-plugin_"$version"_*.deb)
[[ -f "${debs[0]}" ]] || fail "no scanner-plugin_${version}_*.deb in $(ls "$work/out")"
deb="${debs[0]}"
[[ "$(dpkg-deb --field "$deb" Package Version)" == $'Package: scanner-plugin\nVersion: '"$version" ]] ||
    fail "wrong control fields: $(dpkg-deb --field "$deb" Package Version)"

# Debian's own checker finds no error in it; tools and plug-in ship stripped, their debug
# symbols in the -dbgsym package.
dbgsym=("$work"/out/scanner-plugin-dbgsym_"$version"_*.ddeb)
[[ -f "${dbgsym[0]}" ]] || fail "no scanner-plugin-dbgsym_${version}_*.ddeb in $(ls "$work/out")"
if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
    if grep -q '^E: ' "$work/lintian.log"; then
        cat "$work/lintian.log" >&2
        fail "lintian reports errors"
    fi
else
    fail "lintian is missing: scripts/install-deps installs it"
fi

root="$work/root"
dpkg -x "$deb" "$root"
for file in usr/share/doc/scanner-plugin/copyright usr/share/doc/scanner-plugin/changelog.gz; do
    [[ -f "$root/$file" ]] || fail "$file is not in the package"
done
for file in usr/bin/qlsign usr/bin/mbhost usr/share/man/man1/qlsign.1.gz \
            usr/share/man/man1/mbhost.1.gz; do
    [[ -f "$root/$file" ]] || fail "$file is not in the package"
done
plugin_dir=""
for dir in "$root"/usr/lib/*/scanner-plugin "$root"/usr/lib/scanner-plugin; do
    [[ -d "$dir" ]] && plugin_dir="$dir" && break
done
[[ -n "$plugin_dir" ]] || fail "no scanner-plugin folder under usr/lib"
for library in libScannerPlugin.so libQuellonProductUtilities.so libQuellonSystemUtilities.so; do
    [[ -f "$plugin_dir/$library" ]] || fail "$library is not in the plug-in folder"
done

qlsign="$root/usr/bin/qlsign"
mbhost="$root/usr/bin/mbhost"
"$qlsign" --version | grep -qx "qlsign $version" || fail "qlsign --version: $("$qlsign" --version)"
"$qlsign" --version | grep -Eq '^built-in public key: SHA-256 [0-9a-f]{64}$' ||
    fail "qlsign --version names no key fingerprint"
[[ "$("$mbhost" --version)" == "mbhost $version" ]] || fail "mbhost --version: $("$mbhost" --version)"
gzip -dc "$root/usr/share/man/man1/qlsign.1.gz" | grep -q '^\.TH QLSIGN 1' ||
    fail "qlsign.1.gz is not a manual page"

for binary in usr/bin/qlsign usr/bin/mbhost; do
    [[ "$(readelf -S --wide "$root/$binary")" != *" .symtab "* ]] || fail "$binary is not stripped"
done

# Installing left the signed companions as they were signed.
"$qlsign" verify "$plugin_dir"/libQuellon*.so

# Their debug information was moved out before signing: what is hashed is what is loaded, and
# a debugger finds the rest in the build tree through the debug link.
for library in libQuellonProductUtilities.so libQuellonSystemUtilities.so; do
    sections="$(readelf -S --wide "$plugin_dir/$library")"
    [[ "$sections" != *" .debug_info "* ]] || fail "$library still carries its debug information"
    [[ "$sections" == *" .gnu_debuglink "* ]] || fail "$library has no debug link"
    readelf -S --wide "$build/lib/$library.debug" | grep -q " .debug_info " ||
        fail "$build/lib/$library.debug holds no debug information"
done

# The installed mbhost finds the installed plug-in, which loads its companions beside it.
reply="$("$mbhost" --product-dir "$product" scanner.getprofilelist 2>"$work/mbhost.err")" ||
    { cat "$work/mbhost.err" >&2; fail "the installed mbhost failed"; }
[[ "$reply" == *'"profiles"'* ]] || fail "unexpected reply: $reply"
echo "package $(basename "$deb") installs and runs"
