# SPDX-License-Identifier: GPL-3.0-or-later
# Saving a project slot: the swap through a flushed temporary folder beside
# the plain overwrite of the slot's files.
add_executable(bench_slot_save ${CMAKE_CURRENT_SOURCE_DIR}/bench_slot_save.cpp)
target_link_libraries(bench_slot_save PRIVATE benchmark::benchmark cvn_project cvn_options)
