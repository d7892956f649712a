#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  liblua5.4-dev lua5.4
  libssl-dev libcurl4-openssl-dev
  rapidjson-dev libzip-dev zlib1g-dev libfmt-dev
  libcpp-httplib-dev libasio-dev
  libprotobuf-dev protobuf-compiler
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev
  libbox2d-dev  # 2D physics
  libfreetype-dev libharfbuzz-dev fonts-dejavu-core fonts-wqy-microhei  # text
  libsndfile1-dev libkissfft-dev  # audio decoding and spectrum
  clang libclang-rt-dev  # the fuzz targets (libFuzzer)
  libmimalloc-dev  # the player's allocator
  curl  # the download benchmark compares against the command-line tool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
