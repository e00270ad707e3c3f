# SPDX-License-Identifier: GPL-3.0-or-later
# The fast synthesis engine beside the reference one, in rounds taken in
# turns, cold and warm, and the peak memory of the window's path.
add_executable(bench_fast_render ${CMAKE_CURRENT_LIST_DIR}/bench_fast_render.cpp)
target_link_libraries(bench_fast_render PRIVATE cvn_synth cvn_signals cvn_options)
