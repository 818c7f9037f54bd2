#!/usr/bin/env bash
# Installs the build into ~/.local of a temporary home, runs the installed
# program and checks its user unit with systemd's own tools; then builds the
# Debian package, checks it with lintian and desktop-file-validate, and reads
# what it holds.
# install_check.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
home=$work/home
prefix=$home/.local
mkdir -p "$prefix" "$work/folder" "$work/package" "$work/runtime"
chmod 700 "$work/runtime"
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
prog=$prefix/bin/MmsScheduler
[ -x "$prog" ] || fail "no program at $prog"
unit=$prefix/share/systemd/user/mmsscheduler.service
for f in share/applications/mmsscheduler.desktop share/man/man1/MmsScheduler.1.gz \
         share/icons/hicolor/scalable/apps/mmsscheduler.svg share/systemd/user/mmsscheduler.service \
         share/icons/hicolor/16x16/apps/mmsscheduler.png share/icons/hicolor/32x32/apps/mmsscheduler.png \
         share/icons/hicolor/48x48/apps/mmsscheduler.png share/doc/mmsscheduler/copyright; do
  [ -s "$prefix/$f" ] || fail "missing $f"
done
[ "$(readlink "$prefix/bin/mmsscheduler")" = MmsScheduler ] || fail "bin/mmsscheduler is not a link to MmsScheduler"
[ "$(readlink "$prefix/share/man/man1/mmsscheduler.1.gz")" = MmsScheduler.1.gz ] || fail "no manual page link mmsscheduler.1.gz"
modules=$(ls "$prefix"/lib/*/MmsScheduler/mmsscheduler-window.so "$prefix"/lib/MmsScheduler/mmsscheduler-window.so 2>/dev/null || true)
[ -n "$modules" ] || fail "no window module under lib"
web_modules=$(ls "$prefix"/lib/*/MmsScheduler/mmsscheduler-web.so "$prefix"/lib/MmsScheduler/mmsscheduler-web.so 2>/dev/null || true)
[ -n "$web_modules" ] || fail "no web recorder module under lib"
tidy_helpers=$(ls "$prefix"/lib/*/MmsScheduler/mmsscheduler-tidy "$prefix"/lib/MmsScheduler/mmsscheduler-tidy 2>/dev/null || true)
[ -n "$tidy_helpers" ] && [ -x "$tidy_helpers" ] || fail "no tidy helper under lib"
# The installed program opens its web recorder: a refused connection is the
# recorder's own reason, not a module that cannot be loaded.
mkdir -p "$work/web"
if "$prog" --dir "$work/web" record url http://127.0.0.1:9/none.mp3 --seconds 1 >"$work/web.out" 2>"$work/web.err"; then
  fail "record url of a closed port exited 0"
fi
if grep -q "cannot be loaded\|no url recorder" "$work/web.err"; then fail "the installed program did not load its web recorder: $(cat "$work/web.err")"; fi
grep -q "127.0.0.1" "$work/web.err" || fail "record url gave no reason naming the server: $(cat "$work/web.err")"
# The desktop entry, the unit and the autostart entry name no folder: each
# opens the user folder, as every command does without --dir.
desktop=$prefix/share/applications/mmsscheduler.desktop
grep -q '^Exec=MmsScheduler$' "$desktop" || fail "desktop Exec line"
grep -q '^Comment=.*internet radio' "$desktop" || fail "the desktop entry's Comment names no internet radio"
grep -qxF "ExecStart=$prog --headless" "$unit" || fail "unit ExecStart: $(grep ExecStart= "$unit")"

# The unit as the user's systemd would take it, from where it looks.
export XDG_RUNTIME_DIR=$work/runtime
HOME=$home systemd-analyze --user verify --man=no "$unit" || fail "systemd-analyze verify of $unit"
unit_paths=$(HOME=$home systemd-analyze --user unit-paths)
grep -qx "$prefix/share/systemd/user" <<<"$unit_paths" || fail "$prefix/share/systemd/user is not among the user unit paths: $unit_paths"
# Ordering only after units a user's manager has.
for after in $(sed -n 's/^After=//p' "$unit"); do
  found=0
  while read -r dir; do [ -e "$dir/$after" ] && found=1; done <<<"$unit_paths"
  [ $found -eq 1 ] || fail "After=$after names no user unit"
done

version=$("$prog" --version)
[[ $version == "MmsScheduler "* ]] || fail "--version printed: $version"
# The window's title (UTF-16 in the module) names the same version as -V.
strings -el "$(head -n 1 <<<"$modules")" | grep -qF "V${version#MmsScheduler }" ||
  fail "the window's title does not say ${version#MmsScheduler }"
[ "$("$prefix/bin/mmsscheduler" --version)" = "$version" ] || fail "the lowercase name is not the program"
listing=$("$prog" --dir "$work/folder" list)
for title in Orvan_Drill Ketrim Zonami Pelurin; do
  grep -q "$title" <<<"$listing" || fail "list lacks $title"
done
[ -z "$(ls -A "$work/folder")" ] || fail "list wrote into the folder"
(cd "$home" && HOME=$home "$prog" list >/dev/null) || fail "list in the user folder"
[ -d "$home/MmsScheduler" ] || fail "list did not make the user folder ~/MmsScheduler"
[ "$(ls -A "$home" | grep -v '^\.')" = MmsScheduler ] || fail "list wrote into ~: $(ls -A "$home")"

# The autostart entry names the installed program and is a valid desktop entry.
HOME=$home XDG_CONFIG_HOME= "$prog" --install-autostart >/dev/null || fail "--install-autostart"
autostart=$home/.config/autostart/mmsscheduler.desktop
grep -qxF "Exec=$prog" "$autostart" || fail "autostart Exec: $(grep Exec= "$autostart")"
desktop-file-validate "$autostart" || fail "desktop-file-validate $autostart"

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
grep -q '^ Depends: .*libcurl4' <<<"$info" || fail "no libcurl dependency for the web recorder: $info"
grep -q '^ Depends: .*libsystemd0' <<<"$info" || fail "no libsystemd dependency for the sleep lock: $info"
[ "$(dpkg-deb -f "$deb" Recommends)" = "fonts-nanum | fonts-noto-cjk, xdg-utils" ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Version)" = "${version#MmsScheduler }" ] || fail "package version $(dpkg-deb -f "$deb" Version), $version"
dpkg-deb -f "$deb" Description | grep -q 'internet radio' || fail "the package's description names no internet radio"
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
if grep -Eq '(pre|post)(inst|rm)$' <<<"$control_files"; then fail "the package has maintainer scripts: $control_files"; fi

# One lintian run: no error, no warning, and (with --pedantic) no hardening tag
# of any level: the build takes Debian's hardening flags.
lintian --pedantic --fail-on error,warning "$deb" 2>"$work/lintian.err" | tee "$work/lintian.out" >&2 ||
  fail "lintian: $(cat "$work/lintian.out" "$work/lintian.err")"
if grep -q 'hardening-' "$work/lintian.out"; then fail "lintian: $(grep 'hardening-' "$work/lintian.out")"; fi

unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
[ -x "$unpacked/usr/bin/MmsScheduler" ] || fail "package lacks /usr/bin/MmsScheduler"
[ "$(readlink "$unpacked/usr/bin/mmsscheduler")" = MmsScheduler ] || fail "package lacks the link /usr/bin/mmsscheduler"
packaged_unit=$unpacked/usr/lib/systemd/user/mmsscheduler.service
exec_program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$packaged_unit")
[ "$exec_program" = /usr/bin/MmsScheduler ] || fail "the packaged unit runs '$exec_program'"
man=$unpacked/usr/share/man/man1/MmsScheduler.1.gz
gzip -t "$man" || fail "the manual page is not gzip"
zcat "$man" | grep -q '^\.TH MMSSCHEDULER 1' || fail "the manual page's title line"
[ "$(readlink "$unpacked/usr/share/man/man1/mmsscheduler.1.gz")" = MmsScheduler.1.gz ] || fail "package lacks the manual page link"
desktop-file-validate "$unpacked/usr/share/applications/mmsscheduler.desktop" || fail "desktop-file-validate"
echo "install check: passed ($(basename "$deb"))"
