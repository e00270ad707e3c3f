# SPDX-License-Identifier: GPL-3.0-or-later
# Spectrum of the block library beside the same power spectrum through FFTW.
# FFTW is linked into this benchmark only, never into the program.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::FFTW3)
  pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
endif()
add_executable(bench_fft ${CMAKE_CURRENT_LIST_DIR}/bench_fft.cpp)
target_link_libraries(bench_fft PRIVATE cvn_block cvn_options benchmark::benchmark
                      PkgConfig::FFTW3)
