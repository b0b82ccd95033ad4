#!/usr/bin/env bash
# The build's signed PE files carry both signatures, QLSign's first and Authenticode's after it,
# and both verify: QLSign with the built-in key, Authenticode with the build's certificate.
#
#   check-both-signatures.sh WINE_RUN DLL_DIR QLSIGN_EXE OSSLSIGNCODE CERTIFICATE FILE...
set -euo pipefail
wine_run="$1" dlls="$2" qlsign="$3" osslsigncode="$4" certificate="$5"
shift 5

status=0
for file in "$@"; do
    if ! "$osslsigncode" verify -CAfile "$certificate" -in "$file" >/dev/null 2>&1; then
        echo "FAIL $file: no valid Authenticode signature"
        "$osslsigncode" verify -CAfile "$certificate" -in "$file" 2>&1 | tail -3 || true
        status=1
    fi
    if ! "$wine_run" "$dlls" "$qlsign" verify "$file"; then
        echo "FAIL $file: its QLSign signature does not verify"
        status=1
    fi
done
exit "$status"
