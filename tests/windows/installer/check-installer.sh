#!/usr/bin/env bash
# The Windows installer as a user runs it, silently, under Wine with no PATH or WINEPATH of the
# build: it refuses a folder that holds files of its own (exit code 2, nothing written), installs
# into a fresh folder with a complete entry in the list of installed programs, the installed
# files carry both signatures, the installed mbhost runs both commands on the installed demo
# product from a current directory full of planted DLLs (none of which may ever run), and the
# silent uninstaller leaves nothing.
#
#   check-installer.sh INSTALLER OSSLSIGNCODE CERTIFICATE PLANTED_DLL SCRATCH
set -euo pipefail
installer="$1" osslsigncode="$2" certificate="$3" planted="$4" scratch="$5"
work="$scratch/installer.$$"
rm -rf "$work"
mkdir -p "$work/cwd"
trap 'rm -rf "$work"' EXIT
unset WINEPATH

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
fail() {
    echo "FAIL: $*"
    exit 1
}
signed() {
    "$osslsigncode" verify -CAfile "$certificate" -in "$1" >/dev/null 2>&1
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuellonScannerPlugin'

signed "$installer" || fail "the installer carries no valid Authenticode signature"

# The installer sets the permissions of its folder, so it does not take one that holds files of
# its own, even beside a copy of the product.
mkdir "$work/occupied"
echo "someone else's" >"$work/occupied/notes.txt"
echo "a copy" >"$work/occupied/ScannerPlugin.dll"
status=0
wine "$installer" /S "/D=$(windows_path "$work/occupied")" || status=$?
((status == 2)) || fail "installing into a folder of other files: exit code $status, expected 2"
[[ "$(cd "$work/occupied" && find . | sort | tr '\n' ' ')" == ". ./ScannerPlugin.dll ./notes.txt " ]] ||
    fail "installing into a folder of other files wrote: $(cd "$work/occupied" && find . | sort)"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then
    fail "installing into a folder of other files made an entry in the list of installed programs"
fi

# What an install cut short leaves is no obstacle, and goes.
target="$work/installed"
mkdir -p "$target/.installing"
echo "cut short" >"$target/.installing/mbhost.exe"
wine "$installer" /S "/D=$(windows_path "$target")"
[[ ! -e "$target/.installing" ]] || fail "the install left what an earlier one cut short left"
for file in mbhost.exe qlsign.exe ScannerPlugin.dll QuellonProductUtilities.dll \
            QuellonSystemUtilities.dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll \
            Uninstall.exe demo-product/avscan demo-product/texts.json demo-product/profiles.json; do
    [[ -f "$target/$file" ]] || fail "not installed: $file"
done
for file in Uninstall.exe QuellonProductUtilities.dll QuellonSystemUtilities.dll \
            demo-product/avscan; do
    signed "$target/$file" || fail "$file carries no valid Authenticode signature"
done
(cd "$target" && wine ./qlsign.exe verify QuellonProductUtilities.dll QuellonSystemUtilities.dll \
     demo-product/avscan) || fail "the installed files' QLSign signatures do not verify"
for value in DisplayName DisplayVersion Publisher InstallLocation UninstallString \
             QuietUninstallString DisplayIcon EstimatedSize; do
    wine reg query "$uninstall_key" /v "$value" >/dev/null 2>&1 ||
        fail "the entry in the list of installed programs has no $value"
done
# In KiB; the files alone are more than 4 MiB.
size="$(wine reg query "$uninstall_key" /v EstimatedSize | tr -d '\r' |
        sed -n 's/.*REG_DWORD[[:space:]]*0x\([0-9a-f]*\).*/\1/p')"
(( 16#${size:-0} > 4096 )) || fail "EstimatedSize is 0x${size:-?} KiB"

# Planted under every name that the host, the plug-in or the companions import or load.
for dll in libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll ScannerPlugin.dll \
           QuellonProductUtilities.dll QuellonSystemUtilities.dll; do
    cp "$planted" "$work/cwd/$dll"
done
export QUELLON_PLANTED_MARKER
QUELLON_PLANTED_MARKER="$(windows_path "$work/planted-ran.txt")"
product="$(windows_path "$target/demo-product")"
(cd "$work/cwd" && wine "$target/mbhost.exe" --product-dir "$product" scanner.getprofilelist) \
    >"$work/profiles.txt" 2>&1 || { cat "$work/profiles.txt"; fail "scanner.getprofilelist"; }
grep -q '"name": "Whole computer"' "$work/profiles.txt" ||
    { cat "$work/profiles.txt"; fail "the profile list is not the demo product's"; }
(cd "$work/cwd" && wine "$target/mbhost.exe" --product-dir "$product" scanner.startscan) \
    >"$work/scan.txt" 2>&1 || { cat "$work/scan.txt"; fail "scanner.startscan"; }
for _ in $(seq 300); do
    [[ -f "$target/demo-product/last-scan.txt" ]] && break
    sleep 0.1
done
[[ -f "$target/demo-product/last-scan.txt" ]] || fail "the installed scanner did not run"
[[ ! -e "$work/planted-ran.txt" ]] || fail "planted code ran: $(cat "$work/planted-ran.txt")"

# The uninstaller runs from a copy of itself and returns at once.
wine "$target/Uninstall.exe" /S
for _ in $(seq 300); do
    [[ -e "$target" ]] || break
    sleep 0.1
done
[[ ! -e "$target" ]] || fail "the uninstaller left: $(cd "$target" && find . | sort | tr '\n' ' ')"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then
    fail "the uninstaller left the entry in the list of installed programs"
fi
echo "installed, ran both commands from a folder of planted DLLs, uninstalled: nothing left"
