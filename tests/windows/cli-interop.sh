#!/usr/bin/env bash
# ferrolock.exe under Wine against the Linux ferrolock and the age tool: what
# one locks the others open, byte for byte, with names in Japanese and with
# an emoji; existing files are kept without --force; a wrong password leaves
# nothing behind; list writes names as UTF-8 bytes.
#   cli-interop.sh <folder with ferrolock.exe and its DLLs> <Linux ferrolock>
# Exits 77 (skipped) with "SKIPPED: <reason>" when something it needs is
# missing. The Wine prefix is $WINEPREFIX when set, otherwise one of its own
# in the temporary folder, made once per Wine version.
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[[ $# -eq 2 ]] || { echo "usage: $0 <folder with ferrolock.exe> <linux ferrolock>" >&2; exit 2; }
exe=$(cd "$1" 2>/dev/null && pwd)/ferrolock.exe || skip "no folder $1"
linux=$(realpath -e "$2" 2>/dev/null || echo "$2")
here=$(cd "$(dirname "$0")" && pwd)
age_pty=$here/../age/age_pty.py
# shellcheck source-path=SCRIPTDIR source=wine-common.sh
source "$here/wine-common.sh"

wine=$(command -v wine64 || command -v wine || true)
[[ -n $wine ]] || skip "Wine is not installed (scripts/install-deps installs wine64 and wine)"
command -v wineboot >/dev/null || skip "wineboot is not installed (package wine)"
[[ -f $exe ]] || skip "no ferrolock.exe in $1 (scripts/build-windows builds it)"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  [[ -f $(dirname "$exe")/$dll ]] || skip "$dll is missing beside ferrolock.exe"
done
[[ -x $linux ]] || skip "no Linux ferrolock at $linux"
command -v age >/dev/null || skip "the age tool is not installed (package age)"
command -v python3 >/dev/null || skip "python3 is not installed"

export WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=C.UTF-8
own_prefix=""
if [[ -z ${WINEPREFIX:-} ]]; then
  export WINEPREFIX=${TMPDIR:-/tmp}/ferrolock-wine-cli-$(id -u)
  own_prefix=1
fi
work=$(mktemp -d)
cleanup() {
  [[ -z $own_prefix ]] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ensure_wine_prefix cli-interop
# One Wine server for all the runs below instead of one per run.
[[ -n $own_prefix ]] && { wineserver -p 60 2>/dev/null || true; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
same() { # <what> <expected file> <actual file>
  if cmp -s "$2" "$3"; then pass "$1"; else fail "$1: $3 differs from $2"; fi
}
winlock() { "$wine" "$exe" "$@" </dev/null; }
# age asks for its passphrase only on a terminal.
age_with() { python3 "$age_pty" "$@"; }

password='Grüße 日本 correct horse'
printf '%s\n' "$password" >"$work/pw.txt"
names=("日本語.txt" "📄.txt")

# Windows locks; the Linux ferrolock and age open it.
for name in "${names[@]}"; do
  d=$work/win-lock-${#name}-$RANDOM
  mkdir -p "$d" && cd "$d"
  head -c 200000 /dev/urandom >"$name"
  cp "$name" original
  if winlock lock --passphrase-file ../pw.txt "$name"; then
    mv "$name" locked-source
    "$linux" unlock --passphrase-file ../pw.txt -o by-linux "$name.age" && same "Windows lock of $name, Linux unlock" original by-linux ||
      fail "Linux ferrolock could not unlock $name.age"
    age_with "$password" -d -o by-age "$name.age" && same "Windows lock of $name, age -d" original by-age ||
      fail "age could not decrypt $name.age"
  else
    fail "ferrolock.exe could not lock $name"
  fi
done

# The Linux ferrolock and age lock; Windows unlocks under the original name.
for case in "linux:日本語.txt" "age:📄.txt"; do
  locker=${case%%:*} name=${case#*:}
  d=$work/win-unlock-$locker && mkdir -p "$d" && cd "$d"
  printf 'line one\r\nline two\n%s\n' "$name" >"$name"
  head -c 100000 /dev/urandom >>"$name"
  cp "$name" original
  if [[ $locker == linux ]]; then
    "$linux" lock --passphrase-file ../pw.txt "$name"
  else
    age_with "$password" -p -o "$name.age" "$name"
  fi
  rm "$name"
  if winlock unlock --passphrase-file ../pw.txt "$name.age"; then
    same "$locker lock of $name, Windows unlock" original "$name"
  else
    fail "ferrolock.exe could not unlock the $locker lock of $name"
  fi
done

# The password typed on the console, twice, without echo; Wine gives the
# program a console when it runs on a terminal.
d=$work/console && mkdir -p "$d" && cd "$d"
printf 'typed\n' >typed.txt
if python3 - "$password" "$wine" "$exe" lock typed.txt <<'PY'; then
import os, pty, select, sys, time
password = sys.argv[1].encode()
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
seen, answered, deadline = b"", 0, time.monotonic() + 60
while time.monotonic() < deadline:
    if not select.select([fd], [], [], 0.2)[0]:
        continue
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    seen += data
    # Wine draws the prompt with cursor moves: "Password:" then its space.
    if seen.count(b"assword:") > answered:
        answered += 1
        time.sleep(0.2)
        os.write(fd, password + b"\r")
_, status = os.waitpid(pid, 0)
sys.exit(0 if os.waitstatus_to_exitcode(status) == 0 and answered == 2 and password not in seen else 1)
PY
  "$linux" unlock --passphrase-file ../pw.txt -o - typed.txt.age >unlocked 2>/dev/null &&
    [[ $(cat unlocked) == typed ]] && pass "password typed on the console without echo" ||
    fail "the lock made with the typed password does not open"
else
  fail "the console prompt (echo shown, a prompt missing or the lock failed)"
fi

# Existing files are kept without --force and replaced with it; a wrong
# password leaves no file, not even a temporary one.
d=$work/outputs && mkdir -p "$d" && cd "$d"
printf 'secret\n' >日本語.txt
"$linux" lock --passphrase-file ../pw.txt 日本語.txt
printf 'keep me\n' >kept && cp kept 日本語.txt
if winlock unlock --passphrase-file ../pw.txt 日本語.txt.age 2>err; then
  fail "an existing file was replaced without --force"
else
  grep -q "already exists; use --force to replace it." err && same "existing output kept" kept 日本語.txt ||
    fail "refusal without --force: $(cat err)"
fi
if winlock unlock --force --passphrase-file ../pw.txt 日本語.txt.age && [[ $(cat 日本語.txt) == secret ]]; then
  pass "--force replaces the existing output"
else
  fail "--force did not replace the existing output"
fi
rm 日本語.txt
winlock unlock --passphrase-file ../pw.txt -o - 日本語.txt.age >piped && printf 'secret\n' >expected-piped &&
  same "-o - writes the plaintext unchanged (no CR added)" expected-piped piped || fail "unlock -o -"
rm -f piped expected-piped
printf 'wrong password\n' >wrong.txt
if winlock unlock --passphrase-file wrong.txt 日本語.txt.age 2>/dev/null; then
  fail "a wrong password unlocked"
elif [[ $(ls -A | sort | tr '\n' ' ') == "err kept wrong.txt 日本語.txt.age " ]]; then
  pass "a wrong password leaves nothing behind"
else
  fail "left behind after a wrong password: $(ls -A | tr '\n' ' ')"
fi

# Ctrl-C while the output is written: the control handler removes the
# temporary file, nothing is left behind.
d=$work/interrupt && mkdir -p "$d" && cd "$d"
head -c 150000000 /dev/zero >big.bin
result=$(python3 - "$d" "$wine" "$exe" lock --passphrase-file ../pw.txt big.bin <<'PY'
import glob, os, pty, select, sys, time
folder = sys.argv[1]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
sent, deadline = False, time.monotonic() + 60
while time.monotonic() < deadline:
    if select.select([fd], [], [], 0.02)[0]:
        try:
            if not os.read(fd, 4096):
                break
        except OSError:
            break
    if not sent and glob.glob(os.path.join(folder, ".big.bin.age.*")):
        os.write(fd, b"\x03")  # Ctrl-C on the console
        sent = True
    if os.waitpid(pid, os.WNOHANG)[0]:
        break
print("sent" if sent else "not sent")
PY
)
sleep 1
if [[ -e big.bin.age ]]; then
  echo "note: the lock finished before Ctrl-C arrived; interruption not checked"
elif [[ $result == sent && $(ls -A) == big.bin ]]; then
  pass "Ctrl-C while writing leaves nothing behind"
else
  fail "after Ctrl-C ($result): $(ls -A | tr '\n' ' ')"
fi
rm -f big.bin

# The password from standard input (--passphrase-fd 0) with a byte order
# mark, as Notepad may save it; list prints the names of a locked ZIP as
# UTF-8, and --print0 exactly as stored, NUL-separated, with no line-end
# translation.
d=$work/list && mkdir -p "$d" && cd "$d"
printf 'a\n' >"日本語.txt" && printf 'b\r\n' >"📄.txt"
"$linux" lock --passphrase-file ../pw.txt --name 書類 "日本語.txt" "📄.txt"
if printf '\xef\xbb\xbf%s\r\n' "$password" | "$wine" "$exe" list --passphrase-fd 0 書類.zip.age >names; then
  printf '日本語.txt\n📄.txt\n' >expected && same "list through --passphrase-fd 0 with a byte order mark" expected names
else
  fail "list with the password on standard input"
fi
if winlock list --print0 --passphrase-file ../pw.txt 書類.zip.age >names0; then
  printf '日本語.txt\0📄.txt\0' >expected0 && same "list --print0 writes the stored bytes" expected0 names0
else
  fail "list --print0"
fi
# extract writes the files of the locked ZIP into a new folder named after
# it, with their Japanese and emoji names; a name that climbs out refuses the
# whole archive and writes nothing.
if winlock extract --passphrase-file ../pw.txt 書類.zip.age >extracted; then
  cmp -s 日本語.txt 書類/日本語.txt && cmp -s 📄.txt 書類/📄.txt && pass "extract into 書類" ||
    fail "extract wrote other files: $(ls -A 書類 | tr '\n' ' ')"
else
  fail "extract"
fi
# refused STEM ZIP-ENTRIES MESSAGE WHAT [ESCAPEE]: locks STEM.zip made of the
# Python ZIP-ENTRIES; extract must refuse it naming MESSAGE, with no folder
# STEM and no ESCAPEE left behind.
refused() {
  local stem=$1 entries=$2 message=$3 what=$4 escapee=${5:-}
  python3 -c "import zipfile; z = zipfile.ZipFile('$stem.zip', 'w'); $entries"
  "$linux" lock --passphrase-file ../pw.txt "$stem.zip"
  if winlock extract --passphrase-file ../pw.txt "$stem.zip.age" 2>err; then
    fail "extract did not refuse $what"
  elif grep -q "$message" err && [[ ! -e $stem && ( -z $escapee || ! -e $escapee ) ]]; then
    pass "extract refuses $what and writes nothing"
  else
    fail "extract of $what: $(cat err)"
  fi
}
refused climb 'z.writestr("ok.txt", "x"); z.writestr("..\\evil.txt", "x")' \
  'evil.txt: the name would write outside the folder.' "a name that climbs out" ../evil.txt
refused case 'z.writestr("Notes.txt", "1"); z.writestr("notes.txt", "2")' \
  'differ only in case' "names that differ only in case"
winlock info 書類.zip.age >info && [[ $(cat info) == 18 ]] && pass "info" || fail "info printed $(cat info)"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
