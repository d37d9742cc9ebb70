#!/usr/bin/env bash
# Fails when any of the programs given needs a display library: the toolkit's GUI or widgets,
# X11 or xcb, EGL or GL, fontconfig, freetype, libcanberra. It reads each program's dynamic
# section (readelf -d), which names every library the loader will map for it, and then what
# the loader maps for those in turn (ldd), so that none comes in by way of another library.
set -euo pipefail
display='libQt6Gui|libQt6Widgets|libX11|libxcb|libEGL|libGL|libOpenGL|libfontconfig|libfreetype|libcanberra'
status=0
for program in "$@"; do
  if ! needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); then
    echo "cannot read the dynamic section of $program" >&2
    exit 1
  fi
  if [ -z "$needed" ]; then
    echo "$program: no NEEDED entries at all (not a dynamic program?)" >&2
    exit 1
  fi
  if ! loaded=$(ldd "$program" | sed -n 's/^[[:space:]]*\([^[:space:]]*\).*/\1/p'); then
    echo "ldd cannot list what $program loads" >&2
    exit 1
  fi
  bad=$( (grep -E "^($display)" <<<"$needed"; grep -E "(^|/)($display)" <<<"$loaded") |
    sed 's,.*/,,' | sort -u || true)
  if [ -n "$bad" ]; then
    echo "$(basename "$program") needs display libraries:" $bad >&2
    status=1
  else
    echo "$(basename "$program"): $(tr '\n' ' ' <<<"$needed")"
  fi
done
exit $status
