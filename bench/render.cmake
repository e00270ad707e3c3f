# SPDX-License-Identifier: GPL-3.0-or-later
# Rendering with the reference synthesis engine: a realistic project rendered
# whole, a large one measured on a part and extrapolated.
add_executable(bench_render ${CMAKE_CURRENT_LIST_DIR}/bench_render.cpp)
target_link_libraries(bench_render PRIVATE cvn_synth cvn_options benchmark::benchmark)
