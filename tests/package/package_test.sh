#!/usr/bin/env bash
# Builds the Debian package with cpack and checks it as a distribution would: its contents,
# its computed dependencies (and that apt can satisfy them here), the menu entry and the
# software-centre data with the Debian-packaged validators, the man page and the catalogs.
#   package_test.sh <cpack> <build folder> <source folder> <version> <application id>
set -euo pipefail
cpack=$1 build=$2 source=$3 version=$4 app_id=$5
out=$(mktemp -d "${TMPDIR:-/tmp}/orv-package-XXXXXX")
trap 'rm -rf "$out"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
deb="$out/orvanta_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls -l "$out" >&2; echo "FAIL: no $deb" >&2; exit 1; }

# Contents: exactly these files, all under /usr.
expected=(
  ./usr/bin/orvanta
  "./usr/share/applications/$app_id.desktop"
  "./usr/share/metainfo/$app_id.metainfo.xml"
  ./usr/share/icons/hicolor/scalable/apps/orvanta.svg
  ./usr/share/man/man1/orvanta.1.gz
  ./usr/lib/systemd/system/orvanta-render.service
)
for po in "$source"/po/*.po; do
  language=$(basename "$po" .po)
  expected+=("./usr/share/locale/$language/LC_MESSAGES/orvanta.mo"
             "./usr/share/locale/$language/LC_MESSAGES/default.mo")
done
listing=$(dpkg-deb --contents "$deb")
files=$(awk '$1 ~ /^-/ {print $6}' <<<"$listing" | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$files" != "$want" ]; then
  fail "package contents differ (- expected, + packaged):"
  diff <(echo "$want") <(echo "$files") >&2 || true
fi
awk '$1 ~ /^-..x/ && $6 == "./usr/bin/orvanta" {found = 1} END {exit !found}' <<<"$listing" ||
  fail "/usr/bin/orvanta is not executable"

# Dependencies: the linked libraries with versions as dpkg-shlibdeps computes them, the
# platform plugins named by hand, Qt's translations recommended.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = orvanta ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
depends=$(field Depends)
# One line a dependency, "name (>= version)" or "name".
entries=$(sed 's/, */\n/g' <<<"$depends")
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6webenginecore6 \
  libqt6webenginewidgets6 libqt6svg6 libqt6httpserver6 libjpeg62-turbo zlib1g libtiff6 libgeotiff5; do
  awk -v lib="$lib" '$1 == lib && $2 == "(>=" {found = 1} END {exit !found}' <<<"$entries" ||
    fail "Depends lacks a computed $lib: $depends"
done
awk '$1 == "qt6-qpa-plugins" {found = 1} END {exit !found}' <<<"$entries" ||
  fail "Depends lacks qt6-qpa-plugins: $depends"
[ "$(field Recommends)" = qt6-translations-l10n ] || fail "Recommends: $(field Recommends)"
if ! apt-get install --simulate --no-install-recommends "$deb" >"$out/apt.log" 2>&1; then
  cat "$out/apt.log" >&2
  fail "apt cannot satisfy the dependencies"
fi

# What the desktop reads, checked as installed.
root="$out/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
report=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$report" ] ||
  fail "desktop-file-validate: $report"
grep -qx 'Exec=orvanta' "$desktop" || fail "the menu entry does not start orvanta"
grep -qx 'Icon=orvanta' "$desktop" || fail "the menu entry's icon is not the installed one"
appstreamcli validate --no-net --strict "$metainfo" >&2 || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$root" >&2 || fail "appstreamcli validate-tree"
grep -q "<release version=\"$version\"" "$metainfo" ||
  fail "the metainfo has no release entry for $version"

# (Whole outputs are read first: grep -q stopping early would break the pipe.)
man=$(zcat "$root/usr/share/man/man1/orvanta.1.gz")
grep -q '^\.TH ORVANTA 1 ' <<<"$man" || fail "man page"
for mo in "$root"/usr/share/locale/de/LC_MESSAGES/{orvanta,default}.mo; do
  catalog=$(msgunfmt "$mo")
  grep -qx 'msgstr "Speichern"' <<<"$catalog" || fail "$mo does not translate Save Image"
done

[ "$failures" -eq 0 ] || exit 1
echo "package $(basename "$deb") checked"
