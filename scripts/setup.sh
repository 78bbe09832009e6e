#!/usr/bin/env bash
# Installs the Debian packages that are missing: "run" for building and running the
# browser, "test" for that plus what the tests and benchmarks use.
set -euo pipefail

build_packages=(
    g++ cmake ninja-build pkg-config
    lld # links the test executables in a fifth of the default linker's time
    libgtkmm-4.0-dev libwebkitgtk-6.0-dev libcurl4-openssl-dev nlohmann-json3-dev
    libavformat-dev libavcodec-dev libavutil-dev libssl-dev libglib2.0-dev libicu-dev
    libarchive-dev # unpacking update archives
    libsqlite3-dev # other browsers' history databases (the import)
    libgtest-dev libgmock-dev libbenchmark-dev
    libsqlite3-dev # the bench's in-memory database for the library rows
    libxtst-dev # the GUI tests' real clicks, built with the tests
    libfuse3-dev # the tests' file system whose flock stands on record locks, as over NFS
    publicsuffix shared-mime-info fonts-dejavu-core
    fonts-noto-color-emoji # the private-window card on the home page starts with an emoji
    librsvg2-common        # gdk-pixbuf's SVG loader: sites whose favicon is an SVG
    adwaita-icon-theme     # the icon names the toolbar and the rows use
    # WebKit only recommends these: without them a page's H.264/AAC (MP4, HLS) video stays black
    gstreamer1.0-libav gstreamer1.0-plugins-bad gstreamer1.0-gl
)
test_packages=(xvfb xauth dbus dbus-daemon nginx-light ffmpeg aria2 curl at-spi2-core
    webext-ublock-origin-firefox # its assets hold real filter lists for the ad-block tests
    openssl # the update tests make a certificate for nginx over https
    time python3                 # the bench scripts measure with /usr/bin/time, pick ports with python3
    chromium sqlite3             # a real browser profile for the import tests; the import bench's peer
    mount e2fsprogs              # a loop-device disk that loses writes, for the download fault tests
    fusefat dosfstools           # a FAT folder, which takes no hard links, for the store tests
    gdb)                         # a crashed GUI test's backtraces in CI

wanted=("${build_packages[@]}")
[ "${1:-run}" = test ] && wanted+=("${test_packages[@]}")

missing=()
for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
