#!/usr/bin/env bash
# check-debs.sh - builds the Debian packages (cpack -G DEB, set up in
# cmake/VornlzwPackaging.cmake) and proves them on this machine:
#   1. builds the library and the tool for /usr with Debian's build flags
#      (dpkg-buildflags) and makes libvornlzw1, libvornlzw-dev, vornlzw-tools
#      (and python3-vornlzw once the python component exists);
#   2. checks each package's files and dependencies, and that together they
#      hold every file `cmake --install` installs, each exactly once;
#   3. runs lintian on them: no errors (warnings are printed; the README
#      lists the ones that remain);
#   4. installs them with apt-get, builds the consumers (tests/consumer, C
#      and C++, through find_package and pkg-config, and the C-only project)
#      against /usr, runs `vornlzw --version` and `man -w vornlzw`;
#   5. purges them again and checks that none of their files is left.
# Steps 4 and 5 need root and a system without vornlzw installed in /usr;
# they change this machine's system, which CI's fresh machine is for.
#
#   scripts/check-debs.sh             (JOBS=N limits the build, default 6;
#   CHECK_DEBS_INSTALL=0 scripts/check-debs.sh     only steps 1 to 3;
#   DEB_OUT=DIR scripts/check-debs.sh              also copies the packages to DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vornlzw-debs.XXXXXX")
installed=()
cleanup() {
    if [ ${#installed[@]} -gt 0 ]; then
        echo "check-debs: removing the packages after a failure" >&2
        apt-get purge -y -q "${installed[@]}" >/dev/null 2>&1 || dpkg --purge "${installed[@]}" >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
jobs=${JOBS:-6}
install_step=${CHECK_DEBS_INSTALL:-1}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

step() { echo "== check-debs: $*"; }
die() {
    echo "check-debs: FAILED: $*" >&2
    exit 1
}
version=$(sed -n 's/^#define VORNLZW_VERSION_STRING "\(.*\)"$/\1/p' "$root/include/vornlzw.h")
major=${version%%.*}
[ -n "$version" ] || die "no VORNLZW_VERSION_STRING in include/vornlzw.h"
lib_pkg=libvornlzw$major

for tool in dpkg-shlibdeps dpkg-buildflags file lintian man pkg-config readelf; do
    command -v "$tool" >/dev/null || die "$tool is missing: scripts/test.sh installs what this needs (scripts/packages/packaging.txt)"
done
if [ "$install_step" = 1 ]; then
    [ "$(id -u)" = 0 ] || die "installing the packages needs root (CHECK_DEBS_INSTALL=0 builds and checks them only)"
    for p in "$lib_pkg" libvornlzw-dev vornlzw-tools python3-vornlzw; do
        if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
            die "$p is installed already; remove it first (this check installs and removes the packages)"
        fi
    done
    [ ! -e /usr/include/vornlzw.h ] || die "/usr/include/vornlzw.h exists: vornlzw is installed in /usr already"
fi

step "build for /usr with dpkg-buildflags (all hardening)"
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
python=()
[ -f "$root/python/CMakeLists.txt" ] && python=(-DVORNLZW_BUILD_PYTHON=ON)
cmake -S "$root" -B "$tmp/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVORNLZW_BUILD_TESTS=OFF -DVORNLZW_BUILD_BENCH=OFF -DVORNLZW_BUILD_EXAMPLES=OFF "${python[@]}" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; die "configure"; }
cmake --build "$tmp/build" -j "$jobs" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; die "build"; }

step "cpack -G DEB"
(cd "$tmp/build" && cpack -G DEB -B "$tmp/packages") >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; die "cpack"; }
debs=$tmp/debs
mkdir "$debs"
mv "$tmp"/packages/*.deb "$debs/"
arch=$(dpkg --print-architecture)
expected=("$lib_pkg" libvornlzw-dev vornlzw-tools)
[ ${#python[@]} -gt 0 ] && expected+=(python3-vornlzw)
made=()
for deb in "$debs"/*.deb; do made+=("$(dpkg-deb -f "$deb" Package)"); done
[ "$(printf '%s\n' "${made[@]}" | sort)" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
    die "made the packages ${made[*]}, expected ${expected[*]}"
deb_of() { echo "$debs/${1}_${version}_$arch.deb"; }
for p in "${expected[@]}"; do
    [ -f "$(deb_of "$p")" ] || die "no $(basename "$(deb_of "$p")")"
    echo "   $p: Depends: $(dpkg-deb -f "$(deb_of "$p")" Depends)"
done
[ -n "${DEB_OUT:-}" ] && mkdir -p "$DEB_OUT" && cp "$debs"/*.deb "$DEB_OUT/"

step "package contents and dependencies"
contents() { dpkg-deb -c "$(deb_of "$1")" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$'; }
has() {
    local p=$1
    shift
    for f in "$@"; do contents "$p" | grep -qx -- "$f" || die "$p does not hold $f"; done
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
l=/usr/lib/$multiarch
has "$lib_pkg" "$l/libvornlzw.so.$version" "$l/libvornlzw.so.$major" "/usr/share/doc/$lib_pkg/copyright"
has libvornlzw-dev /usr/include/vornlzw.h /usr/include/vornlzw.hpp /usr/include/vornlzw_predictors.hpp \
    "$l/libvornlzw.a" "$l/libvornlzw.so" "$l/pkgconfig/vornlzw.pc" "$l/cmake/vornlzw/vornlzwConfig.cmake" \
    "$l/cmake/vornlzw/vornlzwConfigVersion.cmake" "$l/cmake/vornlzw/vornlzwTargets.cmake"
has vornlzw-tools /usr/bin/vornlzw /usr/share/man/man1/vornlzw.1.gz
for p in "${expected[@]}"; do has "$p" "/usr/share/doc/$p/copyright" "/usr/share/doc/$p/changelog.gz"; done
contents "$lib_pkg" | grep -q 'libvornlzw\.so$' && die "$lib_pkg holds the development link"
depends() { dpkg-deb -f "$(deb_of "$1")" Depends; }
depends "$lib_pkg" | grep -q 'libc6' || die "$lib_pkg does not depend on libc6"
depends libvornlzw-dev | grep -qF "$lib_pkg (= $version)" || die "libvornlzw-dev does not depend on $lib_pkg (= $version)"
depends vornlzw-tools | grep -q 'libc6' || die "vornlzw-tools does not depend on libc6"
depends vornlzw-tools | grep -q 'libstdc++6' || die "vornlzw-tools does not depend on libstdc++6"
if [ ${#python[@]} -gt 0 ]; then
    # The module holds the static library and is built for one Python
    # version, which its file name carries (cpython-311: 3.11): it depends
    # on python3 of that version, as dh_python3 has it, and on the C and
    # C++ runtime it links, but on no libvornlzw.
    so=$(contents python3-vornlzw | grep -E '/_vornlzw\.cpython-3[0-9]+-[^/]*\.so$') ||
        die "python3-vornlzw holds no _vornlzw.cpython-3*.so"
    minor=$(basename "$so" | sed -E 's/^_vornlzw\.cpython-3([0-9]+)-.*/\1/')
    want="python3 (>= 3.$minor~), python3 (<< 3.$((minor + 1)))"
    dpkg-deb -x "$(deb_of python3-vornlzw)" "$tmp/python-deb"
    needed=$(readelf -d "$tmp/python-deb$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    echo "$needed" | grep -q '^libvornlzw' && die "the Python module links $(echo "$needed" | grep '^libvornlzw')"
    depends python3-vornlzw | grep -q 'libvornlzw' && die "python3-vornlzw depends on libvornlzw, which its module does not link"
    depends python3-vornlzw | grep -qF "$want" || die "python3-vornlzw does not depend on $want"
    # The distribution's metadata, whose entry points let numcodecs find the codec.
    info=/usr/lib/python3/dist-packages/vornlzw-$version.dist-info
    has python3-vornlzw "$info/METADATA" "$info/entry_points.txt"
    grep -qx 'vornlzw_lzw = vornlzw.numcodecs:Lzw' "$tmp/python-deb$info/entry_points.txt" ||
        die "python3-vornlzw's entry_points.txt has no vornlzw_lzw codec"
    for lib in libc6 libstdc++6; do
        depends python3-vornlzw | grep -q "$lib" || die "python3-vornlzw does not depend on $lib"
    done
    # Debian's interpreter, which imports the installed module below, is in the range.
    py=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    [ "$py" = "3.$minor" ] || die "the module is for Python 3.$minor, /usr/bin/python3 is $py"
fi
dpkg-deb -I "$(deb_of "$lib_pkg")" shlibs | grep -qx "libvornlzw $major $lib_pkg (>= $version)" ||
    die "$lib_pkg has no shlibs entry for libvornlzw $major"
dpkg-deb -I "$(deb_of "$lib_pkg")" triggers | grep -q 'activate-noawait ldconfig' || die "$lib_pkg does not trigger ldconfig"
# Together the packages hold what a full install puts under /usr, once each.
DESTDIR=$tmp/staged cmake --install "$tmp/build" >/dev/null
(cd "$tmp/staged" && find . ! -type d | sed 's|^\.||' | sort) >"$tmp/installed.txt"
for p in "${expected[@]}"; do contents "$p"; done | grep -v '^/usr/share/doc/' | sort >"$tmp/packaged.txt"
[ -z "$(uniq -d "$tmp/packaged.txt")" ] || die "files in more than one package: $(uniq -d "$tmp/packaged.txt")"
diff -u "$tmp/installed.txt" "$tmp/packaged.txt" >&2 || die "the packages and cmake --install differ (above)"

step "lintian"
lintian_rc=0
lintian --fail-on error --tag-display-limit 0 "$debs"/*.deb >"$tmp/lintian.txt" 2>&1 || lintian_rc=$?
if [ -s "$tmp/lintian.txt" ]; then sed 's/^/   /' "$tmp/lintian.txt"; else echo "   (no tags)"; fi
grep -q '^E: ' "$tmp/lintian.txt" && die "lintian reports errors"
[ $lintian_rc = 0 ] || die "lintian failed ($lintian_rc)"

if [ "$install_step" != 1 ]; then
    step "packages built and checked (not installed: CHECK_DEBS_INSTALL=0)"
    exit 0
fi

step "apt-get install ./*.deb"
installed=("${expected[@]}")
files_before=$tmp/package-files.txt
for p in "${expected[@]}"; do contents "$p"; done >"$files_before"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$debs"/*.deb >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/apt.log"; die "apt-get install"; }

step "installed: tool, manual page, library cache"
[ "$(vornlzw --version)" = "vornlzw $version" ] || die "vornlzw --version says '$(vornlzw --version)'"
echo "   $(command -v vornlzw): $(vornlzw --version)"
[ "$(man -w vornlzw)" = /usr/share/man/man1/vornlzw.1.gz ] || die "man -w vornlzw says '$(man -w vornlzw 2>&1)'"
MANPAGER=cat MANWIDTH=80 man vornlzw 2>/dev/null | grep -q 'tiff-strips' || die "man vornlzw does not show the page"
echo "   man -w vornlzw: $(man -w vornlzw)"
ldconfig -p | grep -q "libvornlzw.so.$major " || die "libvornlzw.so.$major is not in the dynamic linker's cache"
[ "$(pkg-config --modversion vornlzw)" = "$version" ] || die "pkg-config --modversion vornlzw"
if [ ${#python[@]} -gt 0 ]; then
    module=$(contents python3-vornlzw | sed -n 's|.*-packages/\([A-Za-z_][A-Za-z0-9_]*\).*|\1|p' | head -n 1)
    # Debian's own interpreter: another python3 may come first on PATH.
    /usr/bin/python3 -c "import $module" || die "Debian's python3 cannot import $module"
    # numcodecs, where installed, loads the codec by its id through the entry point.
    if /usr/bin/python3 -c "import numcodecs" 2>/dev/null; then
        (cd / && /usr/bin/python3 -c "import numcodecs; c = numcodecs.get_codec({'id': 'vornlzw_lzw'}); assert c.decode(c.encode(b'ab' * 9)) == b'ab' * 9") ||
            die "numcodecs does not load the vornlzw_lzw codec from the installed package"
        echo "   numcodecs.get_codec({'id': 'vornlzw_lzw'}): found by entry point"
    fi
fi

step "consumers against /usr: find_package, pkg-config, C only, bare compiler"
consumer=$root/tests/consumer
run_all() {
    local dir=$1
    shift
    for p in "$@"; do "$dir/$p" >/dev/null || die "$p ($dir) failed"; done
}
cmake -S "$consumer" -B "$tmp/c-cmake" "${generator[@]}" >/dev/null || die "consumer configure (find_package)"
cmake --build "$tmp/c-cmake" -j "$jobs" >/dev/null || die "consumer build (find_package)"
run_all "$tmp/c-cmake" consumer_c consumer_cpp consumer_cpp_static
cmake -S "$consumer" -B "$tmp/c-pc" "${generator[@]}" -DVORNLZW_CONSUMER_FIND=pkg-config >/dev/null ||
    die "consumer configure (pkg-config)"
cmake --build "$tmp/c-pc" -j "$jobs" >/dev/null || die "consumer build (pkg-config)"
run_all "$tmp/c-pc" consumer_c consumer_cpp consumer_cpp_static
cmake -S "$consumer/c_only" -B "$tmp/c-only" "${generator[@]}" >/dev/null || die "C-only consumer configure"
cmake --build "$tmp/c-only" -j "$jobs" >/dev/null || die "C-only consumer build"
run_all "$tmp/c-only" c_only_vornlzw c_only_vornlzw_static
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror "$consumer/consumer.c" $(pkg-config --cflags --libs vornlzw) -o "$tmp/plain_c"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror "$consumer/consumer.cpp" $(pkg-config --cflags --libs vornlzw) -o "$tmp/plain_cpp"
"$tmp/plain_c" >/dev/null || die "plain_c failed"
"$tmp/plain_cpp" >/dev/null || die "plain_cpp failed"

step "apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${expected[@]}" >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/apt.log"; die "apt-get purge"; }
installed=()
while read -r f; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || die "$f is left after the purge"
done <"$files_before"
! ldconfig -p | grep -q libvornlzw || die "libvornlzw is still in the dynamic linker's cache"
! command -v vornlzw >/dev/null || die "vornlzw is still on the PATH"

step "all good"
