# SPDX-License-Identifier: GPL-3.0-or-later
# Flags shared by every target of the project, carried by one interface
# library so that no directory-wide setting is needed.
#
# The numeric code must give the same bits in every build type: no fast-math,
# and no fused multiply-add contraction of the written order of operations.
add_library(cvn_options INTERFACE)
target_compile_options(cvn_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  -ffp-contract=off -fno-fast-math)

# Release builds, as a distribution builds its packages: Debian's hardening
# (checked libc calls, stack protector, read-only relocations bound at
# start-up, position-independent executables) and no trace of the folders
# built in, so that two checkouts give the same bytes. None of it touches
# the arithmetic.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(cvn_release_compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
target_compile_options(cvn_options INTERFACE "$<$<CONFIG:Release>:${cvn_release_compile}>")
target_link_options(cvn_options INTERFACE "$<$<CONFIG:Release>:LINKER:-z,relro,-z,now>")

if(CVN_FUZZ)
  # Coverage for libFuzzer in every library, with the sanitizers it runs under.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CVN_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  # clang refuses the 256-bit lane arguments of the block library's kernels
  # in their base-instruction-set clones, so the fuzz build assumes AVX2
  # throughout (the lanes give the same bits either way).
  target_compile_options(cvn_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -g -mavx2)
  target_link_options(cvn_options INTERFACE -fsanitize=address,undefined)
endif()

if(CVN_SANITIZE)
  target_compile_options(cvn_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  target_link_options(cvn_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()
