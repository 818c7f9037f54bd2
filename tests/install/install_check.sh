#!/usr/bin/env bash
# Installs the build into a temporary prefix, runs the installed program, and
# builds the Debian package and reads its control data.
# install_check.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/prefix" "$work/folder" "$work/package"
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prog=$work/prefix/bin/MmsScheduler
[ -x "$prog" ] || fail "no program at $prog"
for f in share/applications/mmsscheduler.desktop share/man/man1/MmsScheduler.1 \
         share/icons/hicolor/scalable/apps/mmsscheduler.svg lib/systemd/user/mmsscheduler.service \
         share/icons/hicolor/16x16/apps/mmsscheduler.png share/icons/hicolor/32x32/apps/mmsscheduler.png \
         share/icons/hicolor/48x48/apps/mmsscheduler.png; do
  [ -s "$work/prefix/$f" ] || fail "missing $f"
done
ls "$work"/prefix/lib*/MmsScheduler/mmsscheduler-window.so >/dev/null 2>&1 || fail "no window module under lib/MmsScheduler"
grep -q '^Exec=MmsScheduler --user-dir$' "$work/prefix/share/applications/mmsscheduler.desktop" || fail "desktop Exec line"
grep -q "ExecStart=.*/MmsScheduler --headless --dir" "$work/prefix/lib/systemd/user/mmsscheduler.service" || fail "unit ExecStart"

version=$("$prog" --version)
[[ $version == "MmsScheduler "* ]] || fail "--version printed: $version"
listing=$("$prog" --dir "$work/folder" list)
for title in Orvan_Drill Ketrim Zonami Pelurin; do
  grep -q "$title" <<<"$listing" || fail "list lacks $title"
done
[ -z "$(ls -A "$work/folder")" ] || fail "list wrote into the folder"
mkdir -p "$work/home"
HOME=$work/home "$prog" --user-dir list >/dev/null || fail "--user-dir list"
[ -d "$work/home/MmsScheduler" ] || fail "--user-dir did not make ~/MmsScheduler"

# The installed program finds its window module in its own library folder.
mkdir -p "$work/window"
QT_QPA_PLATFORM=offscreen "$prog" --dir "$work/window" >"$work/window.out" 2>"$work/window.err" &
pid=$!
for _ in $(seq 1 100); do [ -s "$work/window/MmsScheduler.cfg" ] && break; sleep 0.1; done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the installed window exited $status: $(cat "$work/window.err")"
if grep -q "running headless" "$work/window.err"; then fail "the installed program did not load its window: $(cat "$work/window.err")"; fi

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack"
deb=$(ls "$work"/package/*.deb | head -n 1)
info=$(dpkg-deb -I "$deb")
grep -q '^ Package: mmsscheduler$' <<<"$info" || fail "package name: $info"
grep -q '^ Depends: .*libc6' <<<"$info" || fail "no shared-library dependencies: $info"
grep -q '^ Depends: .*libqt6widgets6' <<<"$info" || fail "no Qt dependency for the window module: $info"
dpkg-deb -c "$deb" | grep './usr/bin/MmsScheduler$' >/dev/null || fail "package lacks /usr/bin/MmsScheduler"
echo "install check: passed ($(basename "$deb"))"
