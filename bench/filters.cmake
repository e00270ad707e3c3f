# SPDX-License-Identifier: GPL-3.0-or-later
# The Process dialog's rippling sequence: design, response, filtering.
add_executable(bench_filters ${CMAKE_CURRENT_SOURCE_DIR}/bench_filters.cpp)
target_link_libraries(bench_filters PRIVATE benchmark::benchmark cvn_block cvn_options)
