#!/usr/bin/env bash
# Installs, only when missing, every Debian package the build, the tests and the tools need,
# and any further packages named as arguments.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgl-dev libgtk-3-dev
    libflac-dev libvorbis-dev libogg-dev
    fonts-dejavu-core
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang clang-format libclang-rt-14-dev
    lilv-utils liblilv-dev serdi lv2-dev jalv xvfb xauth sox
    "$@"
)

# A package is there when it is installed for the architecture asked for ("name:arch"), by
# default the machine's own, or for all of them. With a second architecture enabled dpkg lists
# a package once for each architecture it is installed for.
native=$(dpkg --print-architecture)
installed() {
    local name=${1%%:*} arch=$native
    [[ $1 == *:* ]] && arch=${1#*:}
    local listed
    listed=$(dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null || true)
    grep -qx -e "$arch install ok installed" -e "all install ok installed" <<<"$listed"
}

missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
    run=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    run=(sudo)
else
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: install them as root:  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -qq
"${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
