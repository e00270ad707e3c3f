#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the Debian packages Corvane builds and tests with are installed.
# As root, installs what is missing; as another user, prints the one
# apt-get line needed and fails. Sourced by run.sh and test.sh.
#
#   build:   build-essential cmake pkg-config git
#   program: qt6-base-dev qt6-multimedia-dev fonts-dejavu-core, qt6-wayland
#            (native windows in a Wayland session), libasound2-dev (the ALSA
#            sequencer: MIDI keyboards playing the keys)
#   tests:   googletest libgtest-dev (GoogleTest), qt6 Test (in qt6-base-dev),
#            pulseaudio pulseaudio-utils (a private sound server and parec for
#            the end-to-end playback test), xvfb xauth imagemagick (screenshots
#            under a real X server), python3 and sox (an independent read-back
#            of the WAV files the program writes), sndfile-programs
#            (sndfile-info, a third reader of the 24-bit and float files),
#            weston (a headless Wayland compositor and its screenshots for
#            the Wayland end-to-end test), xdotool (drives the program under
#            Xvfb in the crash recovery end-to-end test)
#   install: librsvg2-bin (the icon's PNG sizes are rendered from its SVG at
#            build time), dpkg-dev (cpack -G DEB computes the package's
#            dependencies with dpkg-shlibdeps); the install tests validate
#            with desktop-file-utils and appstream and read the manual pages
#            with man-db; lintian checks the Debian package
#   tracing: libaubio-dev (the pitch method), libsndfile1-dev (FLAC, Ogg,
#            MP3, AIFF recordings), libsamplerate0-dev (rates other than
#            44100); the trace tests make tones with sox (libsox-fmt-mp3 for
#            MP3), a voice with espeak-ng and compare with praat's pitch
#   bench:   libbenchmark-dev (Google Benchmark), libfftw3-dev (the reference
#            FFT the benchmarks compare against; never linked into the program)
cvn_packages=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-multimedia-dev fonts-dejavu-core libasound2-dev
  googletest libgtest-dev libbenchmark-dev libfftw3-dev
  qt6-wayland weston
  pulseaudio pulseaudio-utils xvfb xauth imagemagick xdotool python3 sox sndfile-programs
  librsvg2-bin dpkg-dev desktop-file-utils appstream man-db lintian
  libaubio-dev libsndfile1-dev libsamplerate0-dev libsox-fmt-mp3 espeak-ng praat
)

cvn_ensure_packages() {
  local missing=()
  local p
  for p in "${cvn_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq "${missing[@]}" >&2 || {
      echo "apt-get failed" >&2
      return 1
    }
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}
