#!/usr/bin/env bash
# Installs the package in a fresh Debian 12 root (debootstrap minbase) with apt-get and only the
# dependencies it declares, starts the program from its desktop entry on a private X server,
# sees the launcher window, opens a plenfold: link through xdg-open and sees it handed over to
# the running program, then purges the package and finds nothing of it left.
#
# Beside the package's own dependencies the root gets what the test itself needs and what every
# desktop has: dbus (a session bus), xdg-utils (xdg-open) and desktop-file-utils (the trigger
# that registers desktop entries' link handlers). The X server (Xvfb) and the window lookups
# (xdotool) run outside the root, so nothing they pull in can stand in for a missing dependency.
#
# Usage (as root): fresh_root_test.sh <package.deb> <work directory>
# The minbase root is kept as build/package/cache/<name>.tar beside the work directory, so a
# rerun unpacks it instead of bootstrapping again.
set -euo pipefail

deb=${1:?usage: fresh_root_test.sh <package.deb> <work directory>}
out=${2:?usage: fresh_root_test.sh <package.deb> <work directory>}
[ "$(id -u)" -eq 0 ] || { echo "install-test: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
for t in debootstrap chroot Xvfb xdotool dpkg-deb; do
  command -v "$t" >/dev/null 2>&1 || { echo "install-test: $t is missing (scripts/install-deps installs it)" >&2; exit 1; }
done
deb=$(readlink -f "$deb")
out=$(readlink -f "$out")

suite=bookworm
extras=(dbus xdg-utils desktop-file-utils)
person=person
uid=1000
link_slug=notes

log() { echo "install-test: $*"; }
fail() { echo "install-test: FAIL: $*" >&2; exit 1; }

# The Debian archive this machine's apt uses (deb822 or one-line sources), for the root's own
# sources too. The security archive carries the current WebKitGTK, so it is needed as well.
archive_of() {  # <suite> <default>
  local found
  found=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v s="$1" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { if ($(i + 1) == s) print $i; break } }' | head -n1)
  if [ -z "$found" ]; then
    found=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v s="$1" '
      /^[[:space:]]*$/ { if (uri != "" && has) { print uri; exit } uri = ""; has = 0; next }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) has = 1 }
      END { if (uri != "" && has) print uri }' | head -n1)
  fi
  echo "${found:-$2}"
}
mirror=$(archive_of "$suite" http://deb.debian.org/debian)
security=$(archive_of "$suite-security" http://deb.debian.org/debian-security)
log "archive $mirror, security archive $security"

work=$out/test
root=$work/root
cache_dir=$out/cache
key=$(printf '%s\n' "$suite" "$mirror" "$security" "${extras[@]}" | md5sum | cut -c1-12)
base_tar=$cache_dir/$suite-minbase-$key.tar

# ---------------------------------------------------------------------------------------------
# Mounts and processes in the root are undone on every exit, and before the root is replaced.
xvfb_pid=

mounts_under() {  # deepest first
  awk -v r="$1" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}

stop_root_processes() {
  local pid pids=()
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null || true)" = "$root" ] && pids+=("${pid#/proc/}")
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    local alive=()
    for pid in "${pids[@]}"; do [ -d "/proc/$pid" ] && alive+=("$pid"); done
    [ ${#alive[@]} -gt 0 ] || return 0
    sleep 0.1
  done
  kill -KILL "${alive[@]}" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  set +e
  [ -d "$root" ] && stop_root_processes
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  for m in $(mounts_under "$root"); do umount "$m" || umount -l "$m"; done
  if [ -n "$(mounts_under "$root")" ]; then
    echo "install-test: mounts are left under $root" >&2
    rc=1
  fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"; }
apt_in_root() { in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 "$@"; }

fresh_root() {
  [ -z "$(mounts_under "$root")" ] || fail "mounts under $root from an earlier run are still there"
  rm -rf --one-file-system "$root"
  mkdir -p "$root"
}

mount_root() {
  mount -t proc proc "$root/proc"
  # Private, so that what is mounted below the root's /dev never shows in the machine's /dev.
  mount --bind /dev "$root/dev"
  mount --make-private "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  # The X server outside the root is reached through its socket directory.
  mkdir -p "$root/tmp/.X11-unix"
  mkdir -p /tmp/.X11-unix
  chmod 1777 /tmp/.X11-unix
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  mount --make-private "$root/tmp/.X11-unix"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# ---------------------------------------------------------------------------------------------
# 1. The fresh root: debootstrap minbase, the root's apt sources, the test's own packages and a
#    person to run the program as. Kept as a tarball for reruns.
start=$SECONDS
if [ -f "$base_tar" ]; then
  log "unpacking the kept root $base_tar"
  fresh_root
  tar -C "$root" -xpf "$base_tar"
else
  log "bootstrapping Debian $suite (minbase)"
  fresh_root
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; fail "debootstrap failed"; }
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
  mount_root
  apt_in_root update
  apt_in_root install --no-install-recommends "${extras[@]}"
  apt_in_root clean
  in_root useradd --create-home --uid "$uid" --shell /bin/sh "$person"
  for m in $(mounts_under "$root"); do umount "$m"; done
  mkdir -p "$cache_dir"
  rm -f "$cache_dir"/"$suite"-minbase-*.tar
  tar -C "$root" --one-file-system -cpf "$base_tar.part" . && mv "$base_tar.part" "$base_tar"
fi
mount_root
log "the root is ready after $((SECONDS - start)) s"

# ---------------------------------------------------------------------------------------------
# Every path of the root outside the person's data, the runtime and dpkg's and apt's own records
# (dpkg's per-package lists are kept: a purged package must leave none).
snapshot() {
  (cd "$root" && find . \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
      -o -path ./home -o -path ./root -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/apt \
      -o -path ./var/lib/dpkg/triggers -o -path ./var/lib/dpkg/updates -o -name '*-old' \) -prune \
      -o -print | LC_ALL=C sort)
}

# 2. Install with apt-get and only the declared dependencies: first those (apt-get satisfy with
#    the package's own Depends line), so that the root can be compared with itself before the
#    package came and after it went, then the package file itself.
start=$SECONDS
mkdir -p "$root/tmp/package"
cp "$deb" "$root/tmp/package/"
apt_in_root update
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package declares no dependencies"
apt_in_root satisfy --no-install-recommends "$depends"
snapshot >"$work/before.list"
in_root sh -c "cd /tmp/package && DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 \
  install --no-install-recommends ./$(basename "$deb")"
log "installed in $((SECONDS - start)) s"
in_root dpkg-query -L plenfold | LC_ALL=C sort >"$work/package-files.list"
in_root dpkg-query -W -f='${Installed-Size} KiB installed, depends: ${Depends}\n' plenfold

# The triggers registered the desktop entry as the handler of plenfold: links.
grep -q '^x-scheme-handler/plenfold=.*plenfold\.desktop' "$root/usr/share/applications/mimeinfo.cache" ||
  fail "installing did not register plenfold.desktop for x-scheme-handler/plenfold"

# 3. Start it from its desktop entry's Exec line on a private X server, as the person.
display=$((100 + RANDOM % 800))
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -S "/tmp/.X11-unix/X$display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$display"

mkdir -p "$root/run/user/$uid"
in_root chown "$person:$person" "/run/user/$uid"
chmod 0700 "$root/run/user/$uid"
as_person() {
  chroot "$root" /usr/sbin/runuser -u "$person" -- /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
    HOME="/home/$person" USER="$person" DISPLAY=":$display" XDG_RUNTIME_DIR="/run/user/$uid" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" PLENFOLD_TRACE=1 "$@"
}

exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/plenfold.desktop" | head -n1)
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
# Started from the menu there is no link: the field codes go.
command_line=$(printf '%s' "$exec_line" | sed 's/ *%[fFuUik]//g')
log "starting the desktop entry's command: $command_line"
as_person dbus-daemon --session --address="unix:path=/run/user/$uid/bus" --nofork --nopidfile \
  >"$work/dbus.log" 2>&1 &
for _ in $(seq 100); do [ -S "$root/run/user/$uid/bus" ] && break; sleep 0.1; done
as_person sh -c "exec $command_line" >"$work/shell.log" 2>&1 &

# Bounded polls on the X server and on the program's own trace.
wait_for() {  # <seconds> <description> <command...>
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || { echo "--- program output:"; cat "$work/shell.log"; fail "no $what after $limit s"; }
    sleep 0.25
  done
}
visible_windows() { xdotool search --onlyvisible --class '^plenfold$' 2>/dev/null | wc -l; }
launcher_shown() {
  local w
  for w in $(xdotool search --onlyvisible --class '^plenfold$' 2>/dev/null); do
    case $(xdotool getwindowname "$w" 2>/dev/null) in Plenfold | "Plenfold "*) return 0 ;; esac
  done
  return 1
}
wait_for 120 "launcher window" launcher_shown
log "the launcher window is shown"
[ "$(visible_windows)" -eq 1 ] || fail "expected the launcher alone, saw $(visible_windows) windows"

# 4. A plenfold: link through xdg-open: the desktop runs the entry again with the link, and that
#    second start hands it over to the running program (their trace lines, which the
#    framework's README names) instead of starting a second launcher. The root has no catalog
#    and no service, so the running program cannot open the app itself: it takes the link in.
as_person xdg-open "plenfold://open/$link_slug" >"$work/xdg-open.log" 2>&1 ||
  { cat "$work/xdg-open.log"; fail "xdg-open plenfold://open/$link_slug failed"; }
grep -q '^handed over to the running instance$' "$work/xdg-open.log" ||
  { cat "$work/xdg-open.log"; fail "the start through xdg-open did not hand the link over"; }
link_taken() {
  grep -qx "second launch: plenfold://open/$link_slug" "$work/shell.log" &&
    grep -qx "deep links: plenfold://open/$link_slug" "$work/shell.log"
}
wait_for 60 "hand-over of the link to the running program" link_taken
[ "$(visible_windows)" -eq 1 ] || fail "expected the one launcher after the link, saw $(visible_windows) windows"
log "the link reached the running program"

# 5. End the program, then purge the package and compare what is left.
stop_root_processes
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
apt_in_root purge plenfold
snapshot >"$work/purged.list"

left=$(LC_ALL=C comm -12 "$work/package-files.list" <(sed 's|^\.||' "$work/purged.list") |
  while read -r path; do
    # A directory another installed package also has stays.
    if [ -d "$root$path" ] && [ ! -L "$root$path" ] && in_root dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
    echo "$path"
  done)
[ -z "$left" ] || fail "purging left files of the package: $left"
# The root is as it was before the package came: nothing added (by its maintainer scripts, by
# running it, by purging it) and nothing of others' taken away.
added=$(LC_ALL=C comm -13 "$work/before.list" "$work/purged.list")
[ -z "$added" ] || fail "installing, running and purging left new files outside the person's data: $added"
removed=$(LC_ALL=C comm -23 "$work/before.list" "$work/purged.list")
[ -z "$removed" ] || fail "installing, running and purging removed files that were there before: $removed"
! grep -q 'plenfold' "$root/usr/share/applications/mimeinfo.cache" ||
  fail "the plenfold: link handler is still registered after purging"
log "purged: nothing of the package is left"
log "PASS"
