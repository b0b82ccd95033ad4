#!/usr/bin/env bash
# The installer and the uninstaller beside a running host, silently, under Wine. Installed
# version A into a folder two levels below a fresh one, a host keeps A's files in use (first
# mbhost.exe started suspended, then a process that loaded the plug-in and both companions):
# installing version B over it and uninstalling must each fail with exit code 32 and change
# nothing (every file, every name and the entry in the list of installed programs still A's);
# an install whose replacement fails halfway puts every file of A back (exit code 2).
# Once the host has stopped, the uninstall leaves nothing: no file, no folder the installer
# made, no entry. Then A again, B over A (every file B's), B again over itself, and one
# uninstall leaves nothing.
#
#   check-running-host.sh INSTALLER VERSION VARIANT_INSTALLER VARIANT_VERSION VARIANT_STAGE
#                         RUNNING_HOST SCRATCH
set -euo pipefail
installer="$1" version="$2" variant="$3" variant_version="$4" variant_stage="$5"
running_host="$6" scratch="$7"
work="$scratch/running-host.$$"
rm -rf "$work"
mkdir -p "$work"
host_pid=""
cleanup() {
    if [[ -n "$host_pid" ]]; then
        touch "$work/stop"
        wait "$host_pid" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
unset WINEPATH

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
fail() {
    echo "FAIL: $*"
    exit 1
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuellonScannerPlugin'
made="$work/Quellon"
target="$made/ScannerPlugin"

# Every name below the install folder, and every file's digest.
snapshot() { (cd "$target" && find . | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
entry_version() {
    wine reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' |
        sed -n 's/.*DisplayVersion[[:space:]]*REG_SZ[[:space:]]*//p'
}
# Runs a silent setup or uninstall and checks its exit code.
expect_exit() {
    local expected="$1" what="$2"
    shift 2
    local status=0
    wine "$@" || status=$?
    ((status == expected)) || fail "$what: exit code $status, expected $expected"
}
start_host() {
    rm -f "$work/ready" "$work/stop"
    wine "$running_host" "$(windows_path "$work/ready")" "$(windows_path "$work/stop")" "$@" &
    host_pid=$!
    for _ in $(seq 300); do
        [[ -f "$work/ready" ]] && return
        kill -0 "$host_pid" 2>/dev/null || fail "the running host did not start: $*"
        sleep 0.1
    done
    fail "the running host was not ready in 30 s"
}
stop_host() {
    touch "$work/stop"
    wait "$host_pid" || fail "the running host failed"
    host_pid=""
}

expect_exit 0 "installing A" "$installer" /S "/D=$(windows_path "$target")"
[[ "$(entry_version)" == "$version" ]] || fail "the entry names version '$(entry_version)'"
snapshot >"$work/a.txt"

# The suspended host holds mbhost.exe only; the loading one the plug-in, the companions and
# the runtime DLLs they import.
for host in "mbhost.exe" "plug-in and companions"; do
    if [[ "$host" == mbhost.exe ]]; then
        start_host "$(windows_path "$target/mbhost.exe")"
    else
        start_host - "$(windows_path "$target/ScannerPlugin.dll")" \
            "$(windows_path "$target/QuellonProductUtilities.dll")" \
            "$(windows_path "$target/QuellonSystemUtilities.dll")"
    fi
    expect_exit 32 "installing B while a host runs ($host)" "$variant" /S \
        "/D=$(windows_path "$target")"
    snapshot | cmp -s - "$work/a.txt" ||
        fail "installing B while a host runs ($host) changed the installed files:
$(snapshot | diff "$work/a.txt" - | head -20)"
    [[ "$(entry_version)" == "$version" ]] ||
        fail "installing B while a host runs ($host) changed the entry to '$(entry_version)'"
    # Run in place (_?=) so that its exit code is the uninstall's own.
    expect_exit 32 "uninstalling while a host runs ($host)" "$target/Uninstall.exe" /S \
        "_?=$(windows_path "$target")"
    snapshot | cmp -s - "$work/a.txt" ||
        fail "uninstalling while a host runs ($host) removed files:
$(snapshot | diff "$work/a.txt" - | head -20)"
    [[ "$(entry_version)" == "$version" ]] ||
        fail "uninstalling while a host runs ($host) removed the entry"
    stop_host
done

# A replacement that fails halfway puts every file back: the folder where replaced files wait is
# blocked for the demo product's files (a file of that name, held open), after the programs
# and libraries have been replaced.
mkdir -p "$target/.replaced"
echo blocked >"$target/.replaced/demo-product"
snapshot >"$work/blocked.txt"
start_host - "hold:$(windows_path "$target/.replaced/demo-product")"
expect_exit 2 "installing B when a file cannot be replaced" "$variant" /S \
    "/D=$(windows_path "$target")"
snapshot | cmp -s - "$work/blocked.txt" ||
    fail "a failed replacement left a mixture:
$(snapshot | diff "$work/blocked.txt" - | head -20)"
[[ "$(entry_version)" == "$version" ]] || fail "a failed replacement changed the entry"
stop_host
rm -r "$target/.replaced"

# Once the host has stopped, the uninstaller removes everything.
uninstall_all() {
    # The uninstaller runs from a copy of itself and returns at once.
    expect_exit 0 "uninstalling ($1)" "$target/Uninstall.exe" /S
    for _ in $(seq 300); do
        [[ -e "$made" ]] || break
        sleep 0.1
    done
    [[ ! -e "$made" ]] ||
        fail "the uninstaller left ($1): $(cd "$made" && find . | sort | tr '\n' ' ')"
    if wine reg query "$uninstall_key" >/dev/null 2>&1; then
        fail "the uninstaller left the entry in the list of installed programs ($1)"
    fi
}
uninstall_all "after the host stopped"

# Install A, upgrade to B, install B again, uninstall once.
expect_exit 0 "installing A again" "$installer" /S "/D=$(windows_path "$target")"
for round in upgrade again; do
    expect_exit 0 "installing B ($round)" "$variant" /S "/D=$(windows_path "$target")"
    (cd "$variant_stage" && find . -type f) | while read -r file; do
        cmp -s "$variant_stage/$file" "$target/$file" || fail "$file is not version B's ($round)"
    done
    [[ ! -e "$target/.installing" && ! -e "$target/.replaced" ]] ||
        fail "the install left its staging folders ($round)"
    [[ "$(entry_version)" == "$variant_version" ]] ||
        fail "the entry names version '$(entry_version)' ($round)"
done
uninstall_all "after the upgrade"
echo "a running host kept both installer and uninstaller from changing anything (exit 32);" \
    "a failed replacement put A back; uninstalled after the host stopped, then upgraded," \
    "installed again and uninstalled once: nothing left"
