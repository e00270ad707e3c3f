# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cmake --install (and by cpack): installs corvane.desktop with Exec
# naming the installed program by its full path, so the menu entry starts it
# whether or not the prefix's bin folder is on the session's PATH. Set by the
# caller: CVN_ENTRY_SOURCE (the entry with Exec=corvane), CVN_ENTRY_STAGE (a
# folder of the build for the edited copy), CVN_BINDIR and CVN_DATADIR
# (relative to the prefix).
set(program "${CMAKE_INSTALL_PREFIX}/${CVN_BINDIR}/corvane")
# Exec quoting: inside double quotes ", `, $ and \ are escaped with a
# backslash, which the entry's string escapes double; % is doubled.
string(REPLACE "\\" "\\\\\\\\" quoted "${program}")
foreach(reserved "\"" "`" "$")
  string(REPLACE "${reserved}" "\\\\${reserved}" quoted "${quoted}")
endforeach()
string(REPLACE "%" "%%" quoted "${quoted}")
file(READ "${CVN_ENTRY_SOURCE}" entry)
string(REPLACE "\nExec=corvane\n" "\nExec=\"${quoted}\"\n" entry "${entry}")
# A folder of its own for each destination: installs may run side by side.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staged "${CVN_ENTRY_STAGE}/${destination}/corvane.desktop")
file(WRITE "${staged}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${CVN_DATADIR}/applications" TYPE FILE
     FILES "${staged}")
