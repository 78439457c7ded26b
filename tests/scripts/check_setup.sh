#!/usr/bin/env bash
# Runs scripts/setup.sh against a made-up package database in which the machine is amd64: a
# table of what dpkg knows of one package, and whether setup must then install it. apt-get
# only records what it was asked.
#
#   check_setup.sh SETUP_SCRIPT
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# The fakes read the database: one line per installed instance, "name arch status".
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
format=${2#-f=} name=$3 found=0
while read -r package arch status; do
    [[ $package == "$name" ]] || continue
    found=1
    line=${format//'${Architecture}'/$arch}
    line=${line//'${Status}'/${status//_/ }}
    printf '%b' "$line"
done <"$FAKE_DATABASE"
[[ $found == 1 ]] || { echo "dpkg-query: no packages found matching $name" >&2; exit 1; }
FAKE
cat >"$work/bin/dpkg" <<'FAKE'
#!/usr/bin/env bash
[[ $1 == --print-architecture ]] && echo amd64
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_APT_LOG"
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/usr/bin/env bash
echo 0
FAKE
chmod +x "$work/bin"/*

# One case a row: what it is, the package asked for (one of the list's, or one named as an
# argument for another architecture), its instances in the database ("-" for none), and
# whether setup must install it.
installed=install_ok_installed
cases=(
    "only the machine's architecture|cmake|amd64 $installed|no"
    "installed for two architectures|cmake|amd64 $installed;arm64 $installed|no"
    "an architecture-independent package|cmake|all $installed|no"
    "installed for the other architecture only|cmake|arm64 $installed|yes"
    "unpacked, not configured|cmake|amd64 install_ok_unpacked|yes"
    "removed, its configuration kept|cmake|amd64 deinstall_ok_config-files|yes"
    "unknown to dpkg|cmake|-|yes"
    "asked for another architecture, installed for it|libasound2-dev:arm64|amd64 $installed;arm64 $installed|no"
    "asked for another architecture, installed for ours|libasound2-dev:arm64|amd64 $installed|yes"
)

# Every package of the list, installed for amd64 unless a case says otherwise.
listed=$(sed -n '/^packages=(/,/^)/p' "$setup" | grep -v '^packages=(\|^)\|"\$@"' | tr -s ' \n' '\n\n' |
             grep -v '^$')

failures=0
for row in "${cases[@]}"; do
    IFS='|' read -r what asked rows wanted <<<"$row"
    name=${asked%%:*}
    arguments=()
    grep -qx "$asked" <<<"$listed" || arguments=("$asked")
    : >"$work/database"
    for package in $listed; do
        [[ $package == "$name" ]] || echo "$package amd64 $installed" >>"$work/database"
    done
    if [[ $rows != - ]]; then
        IFS=';' read -ra instances <<<"$rows"
        for instance in "${instances[@]}"; do echo "$name $instance" >>"$work/database"; done
    fi
    : >"$work/apt.log"
    if ! FAKE_DATABASE="$work/database" FAKE_APT_LOG="$work/apt.log" PATH="$work/bin:$PATH" \
        bash "$setup" "${arguments[@]}" >"$work/out" 2>&1; then
        echo "FAIL ($what): setup failed: $(cat "$work/out")"
        failures=$((failures + 1))
        continue
    fi
    installs=$(grep -o 'install .*' "$work/apt.log" | tr ' ' '\n' | grep -v '^install$\|^-' || true)
    if grep -qx "$asked" <<<"$installs"; then got=yes; else got=no; fi
    others=$(grep -vx "$asked" <<<"$installs" || true)
    if [[ $got != "$wanted" || -n $others ]]; then
        echo "FAIL ($what): installs $asked: $got, wanted $wanted; apt-get calls: $(tr '\n' ';' <"$work/apt.log")"
        failures=$((failures + 1))
    fi
done
[[ $failures == 0 ]] || exit 1
echo "setup: ${#cases[@]} package states read right"
