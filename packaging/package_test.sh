#!/usr/bin/env bash
# Builds the Debian package from a finished build folder, unpacks it into a
# temporary root and runs the unpacked kinepost-cli demo from there, with
# the source and build trees out of reach; lintian must report no error.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/out/kinepost_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends Section

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libqt6widgets6 libqt6svg6; do
  case "$depends" in *"$lib"*) ;; *) echo "FAIL: Depends lacks $lib: $depends"; exit 1 ;; esac
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kinepost usr/bin/kinepost-cli usr/bin/kinepost-sim \
         usr/share/man/man1/kinepost.1.gz usr/share/man/man1/kinepost-cli.1.gz \
         usr/share/man/man1/kinepost-sim.1.gz \
         usr/share/applications/kinepost.desktop \
         usr/share/icons/hicolor/scalable/apps/kinepost.svg \
         usr/share/doc/kinepost/copyright usr/share/doc/kinepost/changelog.Debian.gz \
         usr/share/doc/kinepost/README.md \
         usr/share/bash-completion/completions/kinepost-cli; do
  [ -e "$root/$f" ] || { echo "FAIL: the package lacks /$f"; exit 1; }
done

# No installed program may point into the build or source tree.
for exe in "$root"/usr/bin/*; do
  if readelf -d "$exe" | grep -Eq 'R(UN)?PATH'; then
    echo "FAIL: $exe carries a run path: $(readelf -d "$exe" | grep -E 'R(UN)?PATH')"; exit 1
  fi
  if grep -qa "$build" "$exe"; then echo "FAIL: $exe names the build folder $build"; exit 1; fi
done

# The manual page says what --help says.
zcat "$root/usr/share/man/man1/kinepost-cli.1.gz" | grep -q 'elmask' ||
  { echo "FAIL: kinepost-cli.1 lacks the options"; exit 1; }

# The demo from the unpacked tree, run from an empty folder.
mkdir "$work/run"
(cd "$work/run" && env -i PATH=/usr/bin:/bin HOME="$work" "$root/usr/bin/kinepost-cli" demo "$work/run/demo") \
  >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; echo "FAIL: the installed demo failed"; exit 1; }
cat "$work/demo.log"
for f in solution.pos solution.kml; do
  [ -s "$work/run/demo/$f" ] || { echo "FAIL: the installed demo wrote no $f"; exit 1; }
done
grep -q '^fix rate: ' "$work/demo.log" || { echo "FAIL: the demo printed no fix rate"; exit 1; }
"$root/usr/bin/kinepost-cli" --help >/dev/null
"$root/usr/bin/kinepost-sim" --help >/dev/null
QT_QPA_PLATFORM=offscreen "$root/usr/bin/kinepost" --version

if command -v lintian >/dev/null; then
  # lintian refuses to run as root unless told to; it only reads the package.
  lintian_log="$work/lintian.log"
  lintian --allow-root --no-tag-display-limit "$deb" >"$lintian_log" 2>&1 || true
  cat "$lintian_log"
  if grep -q '^E:' "$lintian_log"; then echo "FAIL: lintian reports errors"; exit 1; fi
else
  echo "lintian not installed: not run"
fi
echo "PASS"
