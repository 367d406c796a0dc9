# Sourced by the archive scripts: files taken from Debian packages, which are
# fetched with apt-get download into a cache folder and unpacked there, never
# installed. A package whose .deb is in the cache is not downloaded again.
# Each function prints one line "$me: ..." on stderr and returns 1 on failure.

# deb_cached CACHE PATTERN: the newest .deb in CACHE whose name matches
# PATTERN (a shell pattern such as "busybox-static_*.deb"); empty if none.
deb_cached() {
  ls -1 "$1" 2>/dev/null | grep -v '^\.' | while read -r f; do
    case "$f" in $2) echo "$f" ;; esac
  done | sort -V | tail -n 1 | sed "s|^|$1/|"
}

# deb_fetch CACHE PACKAGE: prints the path of PACKAGE's .deb in CACHE,
# downloading it only when no .deb of that package is there yet.
deb_fetch() {
  f=$(deb_cached "$1" "$2_*.deb")
  [ -n "$f" ] && { echo "$f"; return 0; }
  mkdir -p "$1" || { echo "$me: cannot make the package cache $1" >&2; return 1; }
  # A fresh folder per download, so a broken one never passes for cached.
  d=$(mktemp -d "$1/.download.XXXXXX") || { echo "$me: cannot write to $1" >&2; return 1; }
  chmod 755 "$d"
  if ! (cd "$d" && apt-get download -q -o Acquire::Retries=0 -o Acquire::http::Timeout=30 \
          -o Acquire::https::Timeout=30 "$2") > "$1/apt-download.log" 2>&1 \
     || [ -z "$(deb_cached "$d" "$2_*.deb")" ]; then
    rm -rf "$d"
    if grep -qi 'unable to locate\|has no installation candidate' "$1/apt-download.log"; then
      echo "$me: the package lists do not know $2 (run apt-get update); apt's output: $1/apt-download.log" >&2
    elif grep -q '404' "$1/apt-download.log"; then
      echo "$me: the Debian archive no longer has this version of $2 (run apt-get update); apt's output: $1/apt-download.log" >&2
    else
      echo "$me: cannot download $2: the Debian archive cannot be reached; apt's output: $1/apt-download.log" >&2
    fi
    return 1
  fi
  f=$(deb_cached "$d" "$2_*.deb")
  mv -f "$f" "$1/" && rm -rf "$d" || { echo "$me: cannot move the download into $1" >&2; return 1; }
  deb_cached "$1" "$2_*.deb"
}

# deb_extract DEB DEST MEMBER...: unpacks the MEMBERs (tar patterns such as
# "./boot/vmlinuz-*") of DEB's file tree into DEST, like dpkg-deb -x limited
# to those files (a kernel package's modules are not written out).
deb_extract() {
  deb=$1 dest=$2
  shift 2
  mkdir -p "$dest" || return 1
  # tar fails on a missing member, and on a cut stream if dpkg-deb fails.
  dpkg-deb --fsys-tarfile "$deb" 2>/dev/null | tar -x -C "$dest" --wildcards "$@" 2>/dev/null \
    || { echo "$me: cannot unpack $* from $deb" >&2; return 1; }
}

# package_file PACKAGE PATH CACHE DEST: copies PATH of PACKAGE to DEST: from
# the system when PACKAGE is installed, else from its downloaded .deb.
package_file() {
  if dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' && [ -f "$2" ]; then
    cp "$2" "$4" || { echo "$me: cannot copy $2" >&2; return 1; }
    return 0
  fi
  pf_deb=$(deb_fetch "$3" "$1") || return 1
  pf_tmp=$(mktemp -d "$3/.unpack.XXXXXX") || return 1
  if deb_extract "$pf_deb" "$pf_tmp" ".$2" 2>/dev/null && cp "$pf_tmp$2" "$4"; then
    rm -rf "$pf_tmp"
    return 0
  fi
  rm -rf "$pf_tmp"
  echo "$me: cannot take $2 from $pf_deb" >&2
  return 1
}
