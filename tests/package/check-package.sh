#!/usr/bin/env bash
# Makes the Debian packages of a build (the .deb and its -dbgsym .ddeb), checks them with
# Debian's own tools, installs both into a temporary root and runs the installed tools and the
# installed demo product from there: the installed layout has to work without the build tree.
#
#   check-package.sh CPACK BUILD_DIR VERSION HARDENED
#
# HARDENED: ON when the build is one with the release's hardening flags (optimised, no
# sanitizer); then every ELF file in the package must pass hardening-check.
set -euo pipefail
cpack="$1" build="$2" version="$3" hardened="$4"
work="$(mktemp -d)"
lintian_pid=""
# A check that fails stops the lintian run it started, before its files go.
trap '[[ -z "$lintian_pid" ]] || kill "$lintian_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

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

dbgsym=("$work"/out/scanner-plugin-dbgsym_"$version"_*.ddeb)
[[ -f "${dbgsym[0]}" ]] || fail "no scanner-plugin-dbgsym_${version}_*.ddeb in $(ls "$work/out")"
dbgsym="${dbgsym[0]}"

# Debian's own checker finds no error and no warning in either package (informational and
# pedantic notes are shown but allowed). It takes seconds, so it runs beside the checks below
# and is waited for at the end.
command -v lintian >/dev/null || fail "lintian is missing: scripts/install-deps installs it"
lintian -EvIL +pedantic --tag-display-limit 0 --fail-on error,warning "$deb" "$dbgsym" \
    >"$work/lintian.log" 2>&1 &
lintian_pid=$!

# Installed with dpkg into a root of its own (its dependencies are the machine's own).
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
as_user=()
[[ $(id -u) -eq 0 ]] || as_user=(--force-not-root)
dpkg_root() { dpkg --root="$root" --log=/dev/null "${as_user[@]}" "$@"; }
dpkg_root --force-depends -i "$deb" "$dbgsym" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg could not install the packages"; }
# Each package's md5sums name the installed files, and they match.
for package in scanner-plugin scanner-plugin-dbgsym; do
    [[ -s "$root/var/lib/dpkg/info/$package.md5sums" ]] || fail "$package has no md5sums"
    if grep -v '^[0-9a-f]\{32\}  usr/' "$root/var/lib/dpkg/info/$package.md5sums" >&2; then
        fail "$package: md5sums lines that do not name an installed file (above)"
    fi
    verify="$(dpkg_root --verify "$package" 2>&1)"
    [[ -z "$verify" ]] || fail "dpkg --verify $package:"$'\n'"$verify"
done

for file in usr/share/doc/scanner-plugin/copyright usr/share/doc/scanner-plugin/changelog.gz \
            usr/share/doc/scanner-plugin-dbgsym/copyright usr/share/doc/scanner-plugin-dbgsym/changelog.gz; do
    [[ -f "$root/$file" ]] || fail "$file is not installed"
done
for file in usr/bin/qlsign usr/bin/mbhost usr/share/man/man1/qlsign.1.gz \
            usr/share/man/man1/mbhost.1.gz usr/share/scanner-plugin/demo-product/texts.json \
            usr/share/scanner-plugin/demo-product/profiles.json \
            usr/share/scanner-plugin/demo-product/avscan; do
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
# Outputs are read whole before they are searched: with pipefail, a `grep -q` that stops at its
# first match would fail the pipeline whenever the writer still had more to write (SIGPIPE).
qlsign_version="$("$qlsign" --version)" || fail "qlsign --version failed"
grep -qx "qlsign $version" <<<"$qlsign_version" || fail "qlsign --version: $qlsign_version"
grep -Eq '^built-in public key: SHA-256 [0-9a-f]{64}$' <<<"$qlsign_version" ||
    fail "qlsign --version names no key fingerprint"
[[ "$("$mbhost" --version)" == "mbhost $version" ]] || fail "mbhost --version: $("$mbhost" --version)"
manual="$(gzip -dc "$root/usr/share/man/man1/qlsign.1.gz")" || fail "qlsign.1.gz does not unpack"
grep -q '^\.TH QLSIGN 1' <<<"$manual" || fail "qlsign.1.gz is not a manual page"

# Installing left the signed companions and the demo scanner as they were signed.
product="$root/usr/share/scanner-plugin/demo-product"
"$qlsign" verify "$plugin_dir"/libQuellon*.so "$product/avscan"

# Every ELF file installed is stripped, and its debug information is in the -dbgsym package
# under its build ID, a file debuggers read and nobody runs. The companions and the scanner
# carry a debug link from before they were signed.
elf_files=()
while IFS= read -r -d '' file; do
    [[ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" == 177ELF ]] && elf_files+=("$file")
done < <(find "$root/usr/bin" "$root/usr/lib" "$root/usr/share" -type f -not -path '*/usr/lib/debug/*' -print0)
[[ ${#elf_files[@]} -eq 6 ]] || fail "expected 6 ELF files in the package, found ${#elf_files[@]}: ${elf_files[*]}"
for file in "${elf_files[@]}"; do
    name="${file#"$root/"}"
    sections="$(readelf -S --wide "$file")"
    [[ "$sections" != *" .debug_info "* && "$sections" != *" .symtab "* ]] || fail "$name is not stripped"
    [[ "$sections" == *" .gnu_debuglink "* ]] || fail "$name has no debug link"
    id="$(readelf --notes --wide "$file" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')"
    [[ -n "$id" ]] || fail "$name has no build ID"
    debug="$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    [[ -f "$debug" ]] || fail "the debug information of $name (build ID $id) is not in the -dbgsym package"
    debug_sections="$(readelf -S --wide "$debug" 2>/dev/null)" || fail "readelf cannot read ${debug#"$root/"}"
    [[ "$debug_sections" == *" .debug_info "* ]] || fail "${debug#"$root/"} holds no debug information"
    [[ "$(stat -c %a "$debug")" == 644 ]] || fail "${debug#"$root/"} has mode $(stat -c %a "$debug"), not 644"
done

# The hardening Debian asks of every program and library, as hardening-check sees it: position
# independence, stack protector, checked C library functions, full RELRO. Two of its checks
# cannot speak here, and say so:
# - control flow protection: the build compiles with it, but the linker marks a program only
#   when every object in it is marked, and Debian 12's C library start files (Scrt1.o, crti.o,
#   crtn.o) are not, so no program linked on Debian 12 carries the mark (/bin/ls neither);
# - checked functions: a file in which the compiler could prove every call's size (the demo
#   scanner) has no call to check, which hardening-check reports as "only unprotected
#   functions". That such a file was still compiled with _FORTIFY_SOURCE, the compile
#   commands of the build show.
if [[ "$hardened" == ON ]]; then
    command -v hardening-check >/dev/null || fail "hardening-check is missing: scripts/install-deps installs devscripts"
    for file in "${elf_files[@]}"; do
        report="$(hardening-check --nocfprotection "$file" 2>&1)" && continue
        remaining="$(grep -v 'Fortify Source functions: no, only unprotected functions found!' <<<"$report" |
                     grep -E ': no|: unknown' | grep -v -e 'Stack clash protection: unknown' -e '(ignored)$' || true)"
        [[ -z "$remaining" && "$report" == *"only unprotected functions found"* ]] ||
            fail "hardening-check ${file#"$root/"}:"$'\n'"$report"
    done
    unfortified="$(grep '"command"' "$build/compile_commands.json" | grep -v -- '-D_FORTIFY_SOURCE=2' || true)"
    if [[ -n "$unfortified" ]]; then
        fail "compile commands without -D_FORTIFY_SOURCE=2 in $build/compile_commands.json"
    fi
    echo "hardening-check: every ELF file passes (control flow protection not checked: Debian 12's start files)"
else
    echo "hardening-check: not run, this build is not built with the release's hardening flags"
fi

# The installed mbhost finds the installed plug-in, which loads its companions beside it; the
# examples of its manual page run as they are written, on the installed demo product.
examples="$(gzip -dc "$root/usr/share/man/man1/mbhost.1.gz" | sed -n '/^\.SH EXAMPLES/,/^\.SH/p' |
            grep '^mbhost ' | sed 's/\\-/-/g')"
[[ $(grep -c . <<<"$examples") -ge 2 ]] || fail "mbhost.1 has no examples"
while IFS= read -r example; do
    eval "arguments=(${example#mbhost })"
    [[ " ${arguments[*]} " == *" /usr/share/scanner-plugin/demo-product "* ]] ||
        fail "the mbhost.1 example does not use the installed demo product: $example"
    arguments=("${arguments[@]//\/usr\/share\/scanner-plugin/$root/usr/share/scanner-plugin}")
    rm -f "$product/last-scan.txt"
    reply="$("$mbhost" "${arguments[@]}" 2>"$work/mbhost.err")" ||
        { cat "$work/mbhost.err" >&2; fail "the mbhost.1 example failed: $example"; }
    case "$example" in
    *scanner.getprofilelist*)
        [[ "$reply" == *'"profiles"'*'"Quick scan"'* ]] || fail "$example: unexpected reply: $reply" ;;
    *scanner.startscan*)
        # The scanner runs detached and records its arguments beside itself.
        for _ in $(seq 50); do [[ -s "$product/last-scan.txt" ]] && break; sleep 0.1; done
        grep -q "^/CFG=" "$product/last-scan.txt" 2>/dev/null ||
            fail "$example: the installed demo scanner recorded no scan" ;;
    esac
    echo "mbhost.1 example runs: $example"
done <<<"$examples"
status=0
wait "$lintian_pid" || status=$?
lintian_pid=""
if ((status)) || grep -Eq '^[EW]: ' "$work/lintian.log"; then
    cat "$work/lintian.log" >&2
    fail "lintian reports errors or warnings (exit status $status)"
fi
echo "lintian: no error or warning in either package"
echo "package $(basename "$deb") and $(basename "$dbgsym") install and run"
