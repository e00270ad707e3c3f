# SPDX-License-Identifier: GPL-3.0-or-later
# The fast synthesis engine: its kernels built for several instruction
# sets (the engine picks one at run time) and the threads it renders with.
# Contraction stays off for every kernel (cvn_options): the accumulator must
# give the reference's phases bit for bit; the vector sines use fused
# multiply-adds explicitly.
find_package(Threads REQUIRED)
target_sources(cvn_synth PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FastKernel_generic.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_sources(cvn_synth PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FastKernel_avx2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FastKernel_avx512.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/FastKernel_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-O3")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/FastKernel_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512dq;-mprefer-vector-width=512;-O3")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/FastKernel_generic.cpp
  PROPERTIES COMPILE_OPTIONS "-O3")
target_link_libraries(cvn_synth PRIVATE Threads::Threads)
