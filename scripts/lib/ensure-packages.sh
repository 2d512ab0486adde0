# ensure-packages.sh - sourced by scripts/test.sh and scripts/demo.sh:
# ensure_packages PKG... makes sure the Debian packages are installed.  As
# root it installs the missing ones with apt-get (after apt-get update); as
# another user it prints the one `sudo apt-get install ...` line and returns
# non-zero, so the calling script stops before a confusing build error.
ensure_packages() {
    local missing=() pkg status
    for pkg in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
        [ "$status" = "install ok installed" ] || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "== installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        apt-get install -y -q --no-install-recommends "${missing[@]}"
    elif command -v apt-get >/dev/null; then
        echo "$(basename "$0"): this needs packages this machine lacks; install them with" >&2
        echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
        return 1
    else
        echo "$(basename "$0"): this needs what these Debian packages hold: ${missing[*]}" >&2
        return 1
    fi
}
