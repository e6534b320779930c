#!/usr/bin/env bash
# The Debian package of the release build, end to end: made from the build as
# it is (cpack), checked (lintian, desktop-file-validate, appstreamcli),
# installed with apt, used (the command locks and unlocks; the window opens a
# locked file given as its argument in Unlock mode), asked for the type of
# .age files, and removed again without leaving a file behind.
#
#   deb-package-test.sh BUILD_DIR UI_PROBE_LIBRARY
#
# Installing needs root and dpkg; without them the test is skipped (exit 77).
set -euo pipefail
build=$(realpath "$1")
probe=$(realpath "$2")
app_id=example.orvane.Ferrolock
age_type=application/x-age-encrypted

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

[[ $(id -u) -eq 0 ]] || skip "installing a package needs root"
for tool in dpkg dpkg-deb dpkg-architecture apt-get cpack lintian desktop-file-validate appstreamcli xvfb-run xdg-mime gio setsid; do
    command -v "$tool" > /dev/null || skip "$tool is not available (scripts/install-deps installs it)"
done
if dpkg-query -W -f='${Status}' ferrolock 2> /dev/null | grep -q 'ok installed'; then
    skip "a ferrolock package is installed on this machine; the test would replace and remove it"
fi

work=$(mktemp -d)
installed=false
gui_group=
cleanup() {
    if [[ -n $gui_group ]]; then kill -TERM -- "-$gui_group" 2> /dev/null || true; fi
    if $installed; then apt-get purge -y -q -o DPkg::Lock::Timeout=300 ferrolock > /dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
# A home of its own: no settings of the machine's user take part.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"; }

step "package from $build"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/package/ferrolock_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no single ferrolock_*.deb in $work/package"
deb=${debs[0]}
dpkg-deb --info "$deb"

step "lintian (errors fail, warnings are listed)"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

step "install with apt"
apt_get install --no-install-recommends "$deb"
installed=true
dpkg-query -W -f='${Status}\n' ferrolock | grep -q 'ok installed' || fail "not installed"
depends=$(dpkg-query -W -f='${Depends}' ferrolock)
for library in libqt6widgets6 libqt6keychain1 libssl3 zlib1g; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# Korean (and Chinese and Japanese) need a font that few systems bring.
recommends=$(dpkg-query -W -f='${Recommends}' ferrolock)
[[ $recommends == *fonts-noto-cjk* ]] || fail "Recommends lacks a font for Korean: $recommends"
# The private folder: /usr/lib/<multiarch>/ferrolock.
private=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2> /dev/null)/ferrolock
[[ $(readlink -f /usr/bin/ferro_lock) == "$private/ferro_lock" ]] || fail "/usr/bin/ferro_lock does not lead to $private"
for path in /usr/bin/ferrolock "$private/ferro_lock" "$private/libferro_engine.so" \
            "$private/data/app.so" "$private/data/app_assets/assets/l10n/de.json" \
            /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
            /usr/share/mime/packages/$app_id.xml /usr/share/icons/hicolor/48x48/apps/$app_id.png \
            /usr/share/icons/hicolor/scalable/apps/$app_id.svg \
            /usr/share/man/man1/ferrolock.1.gz /usr/share/man/man1/ferro_lock.1.gz; do
    [[ -e $path ]] || fail "$path is missing"
done
dpkg-query -L ferrolock | sort > "$work/files"

step "desktop entry and AppStream data"
desktop-file-validate /usr/share/applications/$app_id.desktop
appstreamcli validate --no-net /usr/share/metainfo/$app_id.metainfo.xml

step "the installed command locks and unlocks"
cd "$work"
printf 'correct horse battery staple\n' > pw
printf 'The treasure is under the old oak.\n' > treasure.txt
cp treasure.txt original.txt
ferrolock lock --passphrase-file pw treasure.txt
[[ -s treasure.txt.age ]] || fail "no treasure.txt.age"
rm treasure.txt
[[ $(ferrolock info treasure.txt.age) == *18* ]] || fail "info does not report work factor 18"
ferrolock unlock --passphrase-file pw treasure.txt.age
cmp treasure.txt original.txt || fail "the unlocked file differs from the original"

step "the installed window opens the locked file in Unlock mode"
# The probe (a test library, preloaded) writes the window's accessibility
# tree to ui.txt twice a second. No session bus: the stored language is
# absent and English (LANGUAGE) is used.
setsid env LANGUAGE=en LANG=C.UTF-8 LC_ALL=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    xvfb-run -a -s '-screen 0 1600x1200x24' \
    env FERRO_UI_PROBE_OUT="$work/ui.txt" LD_PRELOAD="$probe" ferro_lock "$work/treasure.txt.age" \
    > "$work/gui.log" 2>&1 &
gui_group=$!
shows_unlock() {
    [[ -f $work/ui.txt ]] || return 1
    grep -qP '^\w+\tUnlock\t.*checked' "$work/ui.txt" \
        && grep -qP '^\w+\ttreasure\.txt\.age · ' "$work/ui.txt" \
        && grep -qP '^\w+\tUnlock and save(\t|$)' "$work/ui.txt" \
        && ! grep -qP '^\w+\tLock and save(\t|$)' "$work/ui.txt"
}
for _ in $(seq 120); do
    shows_unlock && break
    kill -0 "$gui_group" 2> /dev/null || break
    sleep 0.5
done
if ! shows_unlock; then
    echo "--- window:"; cat "$work/ui.txt" 2> /dev/null || echo "(nothing written)"
    echo "--- log:"; cat "$work/gui.log"
    fail "the window does not show Unlock with treasure.txt.age chosen"
fi
grep -P '\t(Lock|Unlock)(\t|$)|treasure|and save' "$work/ui.txt"
kill -TERM -- "-$gui_group" 2> /dev/null || true
wait "$gui_group" 2> /dev/null || true
gui_group=

step "the desktop knows .age files by name and by content, with Ferrolock as handler"
{
    printf -- '-----BEGIN AGE ENCRYPTED FILE-----\n'
    base64 -w 64 treasure.txt.age
    printf -- '-----END AGE ENCRYPTED FILE-----\n'
} > armored.age
cp treasure.txt.age binary-without-suffix
cp armored.age armored-without-suffix
# GNOME's way (gio and shared-mime-info), as a file manager asks.
query() { XDG_CURRENT_DESKTOP=GNOME xdg-mime query "$@"; }
for file in treasure.txt.age armored.age binary-without-suffix armored-without-suffix; do
    type=$(query filetype "$file")
    echo "$file: $type"
    [[ $type == "$age_type" ]] || fail "$file is $type, not $age_type"
done
handler=$(query default "$age_type")
echo "handler: $handler"
[[ $handler == "$app_id.desktop" ]] || fail "the handler of $age_type is '$handler'"

step "remove"
apt_get purge ferrolock
installed=false
! dpkg-query -W -f='${Status}' ferrolock 2> /dev/null | grep -q 'ok installed' || fail "still installed"
while read -r path; do
    [[ -d $path ]] && continue
    [[ -e $path || -L $path ]] && fail "$path is left behind"
done < "$work/files"
[[ ! -e $private ]] || fail "$private is left behind"
type=$(query filetype treasure.txt.age)
[[ $type != "$age_type" ]] || fail "the age type is still known after the removal"
echo "package test passed"
