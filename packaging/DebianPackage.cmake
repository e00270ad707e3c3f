# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cpack -G DEB on the staged files (CPACK_PRE_BUILD_SCRIPTS), before
# they are packed. Set by packaging/CMakeLists.txt: CPACK_CVN_PROGRAMS and
# CPACK_CVN_LIBRARIES (the ELF files, relative to the prefix),
# CPACK_CVN_SOURCE_DIR and CPACK_CVN_CHANGELOG.
#
# - Strips the ELF files as Debian's packages are stripped: symbols, and the
#   .comment and .note sections (the programs' libraries' too with
#   --strip-unneeded).
# - Computes Depends with dpkg-shlibdeps from what they link. (CPack's own
#   step would also write postinst and postrm scripts calling ldconfig for
#   the module under /usr/lib/corvane, which is private: nothing links it.)
# - Dates every file of the package by SOURCE_DATE_EPOCH: when it is not
#   set, the time of the source's last commit, or of the changelog's last
#   entry outside a git checkout, so that the same sources give the same
#   package bytes wherever they were built.
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

find_program(cvn_strip NAMES strip REQUIRED)
set(elf_files)
foreach(program IN LISTS CPACK_CVN_PROGRAMS)
  execute_process(COMMAND ${cvn_strip} --remove-section=.comment --remove-section=.note
                          "${staged}/${program}" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND elf_files "${staged}/${program}")
endforeach()
foreach(library IN LISTS CPACK_CVN_LIBRARIES)
  execute_process(COMMAND ${cvn_strip} --remove-section=.comment --remove-section=.note
                          --strip-unneeded "${staged}/${library}" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND elf_files "${staged}/${library}")
endforeach()

# dpkg-shlibdeps wants a debian/control where it runs, above the files; it
# is removed before the files are packed. (Its warning that the files are
# not in a debian/PACKAGE folder is shown only when it fails.)
find_program(cvn_shlibdeps NAMES dpkg-shlibdeps REQUIRED)
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/debian/control" "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${cvn_shlibdeps} -O ${elf_files}
                WORKING_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}"
                RESULT_VARIABLE failed
                OUTPUT_VARIABLE substvars
                ERROR_VARIABLE warnings)
file(REMOVE_RECURSE "${CPACK_TEMPORARY_DIRECTORY}/debian")
if(failed OR NOT substvars MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps gave no dependencies: ${substvars}${warnings}")
endif()
# Besides the libraries linked, Qt's Wayland platform plugin, which a
# Wayland session loads and no program links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, qt6-wayland")

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(cvn_git NAMES git)
  set(epoch "")
  if(cvn_git AND EXISTS "${CPACK_CVN_SOURCE_DIR}/.git")
    execute_process(COMMAND ${cvn_git} -C "${CPACK_CVN_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_CVN_CHANGELOG}" -STimestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
