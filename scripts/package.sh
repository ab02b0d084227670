#!/usr/bin/env bash
# package.sh [--prebuilt BUILD] [OUT]: builds the Debian packages (zepho7, zepho7-sim) with
# dpkg-buildpackage -us -uc -b into OUT (default build/packages) and checks them with lintian
# (no errors allowed). --prebuilt packages the programs of an existing build folder (configured
# and built, e.g. the tested release build) instead of compiling everything again: the installed
# programs find their files relative to themselves, so that build's install prefix does not
# matter. The sources are copied to a temporary folder first, as dpkg-buildpackage writes
# beside the source folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
prebuilt=
if [[ ${1:-} == --prebuilt ]]; then
  prebuilt=$(cd "$2" && pwd)
  shift 2
fi
out=$(mkdir -p "${1:-$top/build/packages}" && cd "${1:-$top/build/packages}" && pwd)

# One version: the changelog's must be the project's.
version=$(sed -n 's/^project(Zepho7 VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
changelog=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
if [[ $changelog != "$version" ]]; then
  echo "package.sh: debian/changelog says $changelog, CMakeLists.txt $version" >&2
  exit 1
fi

work=$(mktemp -d /tmp/zepho7-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
src=$work/zepho7-$version
mkdir "$src"
# The sources without build folders or version control.
(cd "$top" && git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' |
  xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$src"

# A package of a prebuilt folder is for checking and trying: no debug symbol packages (they
# would take most of the step's time to compress).
options=${DEB_BUILD_OPTIONS:-}
[[ -n $prebuilt ]] && options="$options noautodbgsym"
(cd "$src" && ZEPHO7_PREBUILT=$prebuilt DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b) \
  >"$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed" >&2
  exit 1
}
changes=$(ls "$work"/zepho7_*.changes)
lintian --fail-on error "$changes" | tee "$work/lintian.log" || {
  echo "package.sh: lintian found errors" >&2
  exit 1
}
rm -f "$out"/zepho7*.deb "$out"/zepho7*.ddeb
cp "$work"/*.deb "$out"/
ls "$out"/*.deb
