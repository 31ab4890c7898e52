# The packages on the fresh system that fresh_debian_test.sh made, after its
# run command steps (sourced by it: its system, `inside`, `step` and `fail`;
# the run packages are installed, all of them Build-Depends).
#   1. build-essential and the Build-Depends alone (`apt-get build-dep`), and
#      dpkg-buildpackage in a second folder of the sources;
#   2. the README's install and package commands, in order, as root in the
#      sources' folder, each shown with its output (they build the package a
#      second time, in the first folder);
#   3. the two builds' files the same, byte for byte (diffoscope's first lines
#      on a difference);
#   4. lintian on the .changes (source and binary): no error, no warning;
#      every tag shown, the pedantic, information, experimental and
#      overridden ones too;
#   5. the package installed (by the README), purged, installed as an
#      earlier version, upgraded, removed and purged, with what each leaves
#      of the unit's enable state.

sources=/src/netdetect
second=/var/tmp/second/netdetect
unit=netdetect-online.service
wants=/etc/systemd/system/multi-user.target.wants/$unit
jobs=${NETDETECT_JOBS:-$(nproc)}
# Inside the system as root, in the folder $1, through a shell.
as_root_in() {
  local folder=$1
  shift
  inside root:root env DEBIAN_FRONTEND=noninteractive DEB_BUILD_OPTIONS="parallel=$jobs" \
    sh -c 'cd "$1" && shift && eval "$*"' sh "$folder" "$@"
}

step "build-essential and the Build-Depends alone"
as_root_in "$sources" "apt-get install -y -qq build-essential && apt-get build-dep -y -qq ./" \
  >"$work/build-dep.log" 2>&1 || { tail -20 "$work/build-dep.log"; fail "apt-get build-dep failed"; }

step "dpkg-buildpackage -us -uc in $second"
mkdir -p "$system$second"
tar -C "$system$sources" --exclude=./build -cf - . | tar -C "$system$second" -xf -
as_root_in "$second" dpkg-buildpackage -us -uc >"$work/second.log" 2>&1 ||
  { tail -30 "$work/second.log"; fail "dpkg-buildpackage failed with the Build-Depends alone"; }

# The commands of the README's two sections, as written: each indented line
# of their code blocks.
readme_commands() {
  awk '/^## /{inside = ($0 == "## Installing" || $0 == "## The Debian package")}
       inside && /^    [^ ]/{sub(/^    /, ""); print}' "$src/README.md"
}
[[ -n $(readme_commands) ]] || fail "the README has no install or package commands"
while IFS= read -r command; do
  step "README, as root in $sources: $command"
  as_root_in "$sources" "$command" </dev/null 2>&1 | tee "$work/readme-command.log"
  status=${PIPESTATUS[0]}
  ((status == 0)) || fail "status $status: $command"
done < <(readme_commands)

step "the two builds compared"
different=0
for made in "$system$second"/../netdetect*.deb "$system$second"/../netdetect_*.tar.* "$system$second"/../netdetect_*.dsc; do
  name=$(basename "$made")
  first=$system$sources/../$name
  [[ -f $first ]] || fail "the README's build made no $name"
  if cmp -s "$made" "$first"; then
    echo "same: $name $(sha256sum <"$made" | cut -c1-16)"
  else
    echo "DIFFERENT: $name"
    if command -v diffoscope >/dev/null; then
      timeout 300 diffoscope --text - "$first" "$made" 2>&1 | head -40
    fi
    different=1
  fi
done
((different == 0)) || fail "two builds of the same sources differ"

step "lintian --pedantic -I --show-overrides --display-experimental on the .changes"
changes=$(cd "$system$sources/.." && ls netdetect_*.changes)
inside nobody:nogroup lintian --pedantic -I --show-overrides --display-experimental "/src/$changes" \
  >"$work/lintian.out" 2>&1
cat "$work/lintian.out"
grep -qE "^[EW]: " "$work/lintian.out" && fail "lintian: errors or warnings"
grep -qE "^[A-Z]: netdetect" "$work/lintian.out" || echo "(no tag)"

step "installed (by the README): enabled, not started (no systemd runs here)"
check=(netdetect check --config /dev/null --server "http://127.0.0.1:$port/" --probe connect)
inside root:root /usr/bin/"${check[@]}" | grep -q "^internet:  reachable: " || fail "the installed command did not answer"
[[ $(readlink "$system$wants") == /lib/systemd/system/$unit ]] || fail "$unit is not enabled"

step "purged, installed as an earlier version, and upgraded: the administrator's disable kept"
deb=$(cd "$system$sources/.." && ls netdetect_*.deb)
inside root:root dpkg -P netdetect >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P failed"; }
# The earlier version: this package's files under a lower version number.
rm -rf "$work/earlier"
dpkg-deb -R "$system/src/$deb" "$work/earlier" &&
  sed -i 's/^Version: .*/Version: 0.0.1/' "$work/earlier/DEBIAN/control" &&
  dpkg-deb --root-owner-group -b "$work/earlier" "$system/var/tmp/netdetect_0.0.1.deb" >/dev/null ||
  fail "cannot make the earlier version"
inside root:root dpkg -i /var/tmp/netdetect_0.0.1.deb >"$work/earlier.log" 2>&1 ||
  { cat "$work/earlier.log"; fail "dpkg -i of the earlier version failed"; }
[[ -L $system$wants ]] || fail "the install did not enable $unit"
# What `systemctl disable` does, offline: the unit's symlinks go.
rm "$system$wants" || fail "cannot disable $unit"
inside root:root dpkg -i "/src/$deb" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "the upgrade failed"; }
grep -q "over (0.0.1)" "$work/upgrade.log" || { cat "$work/upgrade.log"; fail "dpkg did not upgrade"; }
[[ ! -e $system$wants && ! -L $system$wants ]] || fail "the upgrade enabled $unit again"
ln -s "/lib/systemd/system/$unit" "$system$wants" || fail "cannot enable $unit"

step "removed: the files gone, the enable state kept for a later install"
inside root:root dpkg -r netdetect >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r failed"; }
[[ ! -e $system/usr/bin/netdetect && ! -e $system/lib/systemd/system/$unit ]] || fail "files left after remove"
[[ -L $system$wants ]] || fail "the remove forgot the enable state"

step "purged: nothing of it left"
inside root:root dpkg -P netdetect >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P failed"; }
left=$(find "$system/etc" "$system/var/lib/systemd" "$system/lib/systemd" "$system/usr" -name "*netdetect*" \
         -not -path "$system/usr/local/*" 2>/dev/null)
[[ -z $left ]] || fail "left after purge: $left"
[[ ! -e $system/usr/share/doc/netdetect ]] || fail "documentation left after purge"
inside root:root dpkg-query -W netdetect >/dev/null 2>&1 && fail "dpkg still knows netdetect"
true
