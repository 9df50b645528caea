#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh put into dist/, as an
# installation would see them but without installing anything: their fields
# and contents, the desktop entries and AppStream metadata, the programs run
# from the packages unpacked into a temporary root, and lintian.
# Needs dpkg-dev, desktop-file-utils, appstream and lintian (scripts/setup.sh).
# Usage: tests/packaging/check_packages.sh [folder of the packages]
set -uo pipefail
cd "$(dirname "$0")/../.."
DIST=${1:-dist}

VERSION=$(sed -n 's/^project(Ostrel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ROOT=$WORK/root
LOG=$WORK/log
passed=0
failed=0

# check WHAT COMMAND...: runs the command, counts it, shows its output on failure.
check() {
  local what=$1
  shift
  if "$@" >"$LOG" 2>&1; then
    passed=$((passed + 1))
    echo "ok      $what"
  else
    failed=$((failed + 1))
    echo "FAILED  $what"
    sed 's/^/        /' "$LOG"
  fi
}

# Text checks on the output of a command.
prints_exactly() { # EXPECTED COMMAND...
  local expected=$1 got
  shift
  got=$("$@") || { echo "exit status $?"; return 1; }
  [ "$got" = "$expected" ] || { echo "printed: $got"; echo "wanted:  $expected"; return 1; }
}
prints_all() { # COMMAND... -- TEXT...
  local command=() got
  while [ "$1" != -- ]; do command+=("$1"); shift; done
  shift
  got=$("${command[@]}") || { echo "exit status $?"; return 1; }
  for text in "$@"; do
    grep -qF -- "$text" <<<"$got" || { echo "no \"$text\" in:"; echo "$got"; return 1; }
  done
}
refused_with() { # TEXT COMMAND...: the command fails and says TEXT on standard error
  local text=$1 got
  shift
  if got=$("$@" 2>&1); then echo "exit status 0: $got"; return 1; fi
  grep -qF -- "$text" <<<"$got" || { echo "printed: $got"; return 1; }
}
# With no display at all: no X server, no Wayland, no platform chosen.
without_display() { (unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; "$@"); }

deb_of() { ls "$DIST/$1"_*.deb 2>/dev/null; }
one_deb() { [ "$(ls "$DIST/$1"_*.deb 2>/dev/null | wc -l)" -eq 1 ]; }
contains() { # PACKAGE PATH...
  local listing
  listing=$(dpkg-deb -c "$(deb_of "$1")" | awk '{print $6}') || return 1
  shift
  for path in "$@"; do
    grep -qx -- "./$path" <<<"$listing" || { echo "missing: /$path"; return 1; }
  done
}
only_under_usr() { # PACKAGE [PATH...]: the paths named may be outside /usr, with their folders
  local listing outside allowed=(-e '^\./$' -e '^\./usr/') path
  listing=$(dpkg-deb -c "$(deb_of "$1")" | awk '{print $6}') && [ -n "$listing" ] || return 1
  shift
  for path in "$@"; do
    while [ "$path" != . ]; do
      allowed+=(-e "^\./$path/\?\$")
      path=$(dirname "$path")
    done
  done
  outside=$(grep -v "${allowed[@]}" <<<"$listing")
  [ -z "$outside" ] || { echo "outside /usr: $outside"; return 1; }
  ! grep -e '^\./usr/local/' -e '/udev/rules\.d/' <<<"$listing"
}
field_is() { # PACKAGE FIELD PATTERN
  local value
  value=$(dpkg-deb -f "$(deb_of "$1")" "$2")
  grep -qE -- "$3" <<<"$value" || { echo "$2: $value"; return 1; }
}
png_size_is() { # FILE SIZE: width and height from the PNG header
  local got
  got=$(od -An -tu1 -j16 -N8 "$1" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$got" = "$2x$2" ] || { echo "$1 is $got"; return 1; }
}
entry_has() { grep -qx -- "$2" "$1" || { echo "no line $2 in $1"; return 1; }; }
metainfo_has() { grep -qF -- "$2" "$1" || { echo "no $2 in $1"; return 1; }; }
icon_exists() { # ENTRY: the icon it names, in both sizes
  local icon
  icon=$(sed -n 's/^Icon=//p' "$1")
  [ -f "$ROOT/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] \
    && [ -f "$ROOT/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || { echo "icon $icon not installed"; return 1; }
}
exec_exists() { # ENTRY: the program it starts
  local program
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$1")
  [ -x "$ROOT/usr/bin/$program" ] || { echo "Exec=$program not in /usr/bin"; return 1; }
}

echo "Packages of version $VERSION in $DIST"
check "version found in CMakeLists.txt" test -n "$VERSION"

for package in ostrel-varkon ostrel-tesmark ostrel-emulators; do
  check "$package: one package" one_deb "$package"
  check "$package: version $VERSION" field_is "$package" Version "^$VERSION-[0-9]+$"
  check "$package: section, maintainer, description" eval \
    "field_is $package Section '^[a-z]+$' && field_is $package Maintainer '^.+ <.+@.+>$' && field_is $package Description '.'"
  check "$package: libraries from dpkg-shlibdeps" field_is "$package" Depends 'libqt6core6 \(>= '
  check "$package: documentation" contains "$package" \
    "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.Debian.gz" "usr/share/doc/$package/README.Debian"
  if [ "$package" = ostrel-varkon ]; then
    check "$package: everything under /usr but the service's unit and settings, no active udev rule" \
      only_under_usr "$package" lib/systemd/system/ostrel-varkon.service etc/ostrel/varkon.conf
  else
    check "$package: everything under /usr, no active udev rule" only_under_usr "$package"
  fi
done

check "ostrel-varkon: program, entry, icons, metainfo, manual page" contains ostrel-varkon \
  usr/bin/Varkon usr/share/applications/ru.ostrel.Varkon.desktop \
  usr/share/icons/hicolor/scalable/apps/ru.ostrel.Varkon.svg usr/share/icons/hicolor/48x48/apps/ru.ostrel.Varkon.png \
  usr/share/metainfo/ru.ostrel.Varkon.metainfo.xml usr/share/man/man1/Varkon.1.gz
check "ostrel-varkon: udev rule template and limits examples" contains ostrel-varkon \
  usr/share/doc/ostrel-varkon/examples/60-ostrel-modem.rules \
  usr/share/doc/ostrel-varkon/examples/90-ostrel-varkon-somaxconn.conf \
  usr/share/doc/ostrel-varkon/examples/90-ostrel-varkon-nofile.conf \
  usr/share/doc/ostrel-varkon/examples/ostrel-varkon-nofile-systemd.conf
check "ostrel-varkon: default sounds, beside the program's share folder" contains ostrel-varkon \
  usr/share/ostrel-varkon/sounds/alarm.wav usr/share/ostrel-varkon/sounds/event.wav
# The receiver as a service: a unit that is not enabled (no link into a
# .wants folder), its settings as a conffile, the scripts that make its user.
control_has() { # PACKAGE FILE TEXT...: a control file of the package holds each text
  local file=$WORK/control/$1/$2 text
  mkdir -p "$WORK/control/$1" && dpkg-deb -e "$(deb_of "$1")" "$WORK/control/$1" || return 1
  shift 2
  for text in "$@"; do grep -qF -- "$text" "$file" || { echo "no \"$text\" in $(basename "$file")"; return 1; }; done
}
check "ostrel-varkon: service unit and settings under /etc" contains ostrel-varkon \
  lib/systemd/system/ostrel-varkon.service etc/ostrel/varkon.conf
check "ostrel-varkon: no unit enabled by the package" eval \
  "! dpkg-deb -c '$(deb_of ostrel-varkon)' | awk '{print \$6}' | grep -e '\.wants/' -e '/etc/systemd/'"
check "ostrel-varkon: settings file is a conffile" control_has ostrel-varkon conffiles /etc/ostrel/varkon.conf
check "ostrel-varkon: postinst makes the system user and guards the settings" control_has ostrel-varkon postinst \
  "adduser --system --group --home /var/lib/ostrel-varkon" "chmod 0640 /etc/ostrel/varkon.conf"
check "ostrel-tesmark: program, entry, icons, metainfo, manual page" contains ostrel-tesmark \
  usr/bin/Tesmark usr/share/applications/ru.ostrel.Tesmark.desktop \
  usr/share/icons/hicolor/scalable/apps/ru.ostrel.Tesmark.svg usr/share/icons/hicolor/48x48/apps/ru.ostrel.Tesmark.png \
  usr/share/metainfo/ru.ostrel.Tesmark.metainfo.xml usr/share/man/man1/Tesmark.1.gz
check "ostrel-emulators: programs and manual pages" contains ostrel-emulators \
  usr/bin/ostrel-controller usr/bin/ostrel-gprs \
  usr/share/man/man1/ostrel-controller.1.gz usr/share/man/man1/ostrel-gprs.1.gz

mkdir -p "$ROOT"
for deb in "$DIST"/ostrel-*.deb; do
  check "unpack $(basename "$deb")" dpkg-deb -x "$deb" "$ROOT"
done

for id in ru.ostrel.Varkon ru.ostrel.Tesmark; do
  entry=$ROOT/usr/share/applications/$id.desktop
  metainfo=$ROOT/usr/share/metainfo/$id.metainfo.xml
  check "$id: desktop-file-validate" desktop-file-validate "$entry"
  check "$id: entry in Russian too" eval "grep -q '^Name\[ru\]=' '$entry' && grep -q '^Comment\[ru\]=' '$entry'"
  check "$id: entry names its icon and program" eval "entry_has '$entry' 'Icon=$id' && icon_exists '$entry' && exec_exists '$entry'"
  check "$id: 48x48 icon" png_size_is "$ROOT/usr/share/icons/hicolor/48x48/apps/$id.png" 48
  check "$id: appstreamcli validate" appstreamcli validate --no-net "$metainfo"
  check "$id: metainfo names the entry, Russian, release $VERSION" eval \
    "metainfo_has '$metainfo' '<launchable type=\"desktop-id\">$id.desktop</launchable>' \
     && metainfo_has '$metainfo' '<name xml:lang=\"ru\">' && metainfo_has '$metainfo' '<summary xml:lang=\"ru\">' \
     && metainfo_has '$metainfo' '<release version=\"$VERSION\"'"
done

unit=$ROOT/lib/systemd/system/ostrel-varkon.service
check "ostrel-varkon.service: a notify service with a watchdog, restarted on failure, as its own user" eval \
  "entry_has '$unit' 'Type=notify' && entry_has '$unit' 'WatchdogSec=30' && entry_has '$unit' 'Restart=on-failure' \
   && entry_has '$unit' 'User=ostrel-varkon' && entry_has '$unit' 'StateDirectory=ostrel-varkon' \
   && entry_has '$unit' 'ExecStart=/usr/bin/Varkon --service --settings /etc/ostrel/varkon.conf'"
check "ostrel-varkon.service: its program is in the package" test -x "$ROOT/usr/bin/Varkon"
# systemd's own reading of the unit, with the program from the unpacked
# package; a key it does not know is only a message, so any message fails.
unit_verifies() { # UNIT
  local copy out
  copy=$WORK/unit/$(basename "$1")
  mkdir -p "$WORK/unit" && sed "s|/usr/bin/Varkon|$ROOT/usr/bin/Varkon|" "$1" >"$copy" || return 1
  out=$(systemd-analyze verify --man=no "$copy" 2>&1) || { echo "$out"; return 1; }
  [ -z "$out" ] || { echo "$out"; return 1; }
}
if command -v systemd-analyze >/dev/null; then
  check "ostrel-varkon.service: systemd-analyze verify" unit_verifies "$unit"
fi
# The shipped settings are read: the base folder of the service, where nothing runs.
check "Varkon --status with the service's settings" without_display prints_exactly "stopped" \
  sh -c "'$ROOT/usr/bin/Varkon' --status --settings '$ROOT/etc/ostrel/varkon.conf'; [ \$? -eq 3 ]"
check "Varkon --console without a station database is refused" without_display refused_with \
  "база данных станции не настроена" "$ROOT/usr/bin/Varkon" --console --settings "$ROOT/etc/ostrel/varkon.conf"
check "Varkon --version without a display" without_display prints_exactly "Varkon $VERSION" "$ROOT/usr/bin/Varkon" --version
check "Varkon --help without a display" without_display prints_all "$ROOT/usr/bin/Varkon" --help -- \
  "Usage: " "monitoring server" "--help" "--version" "--service" "--console" "--status" "--settings <file>"
check "Tesmark --help without a display" without_display prints_all "$ROOT/usr/bin/Tesmark" --help -- \
  "Usage: " "setup tool" "--help" "--version"
check "Tesmark --version without a display" without_display prints_exactly "Tesmark $VERSION" "$ROOT/usr/bin/Tesmark" --version
# Every program, the emulators too (whichever this version builds), has its
# manual page and answers --help.
for program in "$ROOT"/usr/bin/*; do
  name=$(basename "$program")
  check "$name: manual page" test -s "$ROOT/usr/share/man/man1/$name.1.gz"
  check "$name --help" without_display prints_all "$program" --help -- "Usage: " "--help"
done

check "lintian: no errors, no warnings without a written reason" \
  lintian --fail-on error,warning "$DIST"/ostrel-varkon_*.deb "$DIST"/ostrel-tesmark_*.deb "$DIST"/ostrel-emulators_*.deb

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
