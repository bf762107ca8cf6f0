# What `cmake --install` puts on the machine, and the Debian package CPack makes of it:
#
#   bin/                   quillet, quilletfos, quilcfg, quilarc
#   share/man/man1/        quillet.1 quilletfos.1 quilcfg.1 quilarc.1 (gzip-compressed)
#   share/man/man5/        quillet.5: the settings file, the lists, the templates, the log
#   share/doc/quillet/     copyright (the licence), README.md
#
# `cmake --install build/product` installs under /usr/local (add --strip to drop the debug
# information); the package installs under /usr, its programs stripped.
include(GNUInstallDirs)

install(TARGETS quillet quilletfos quilcfg quilarc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages are kept as roff in man/ and installed compressed, as Debian keeps them;
# gzip -n leaves the name and time out, so the same page gives the same bytes.
find_program(QUILLET_GZIP gzip REQUIRED)
set(man_out)
foreach(page quillet.1 quilletfos.1 quilcfg.1 quilarc.1 quillet.5)
  set(src ${CMAKE_SOURCE_DIR}/man/${page})
  set(gz ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${QUILLET_GZIP} -9nc ${src} > ${gz}
    DEPENDS ${src}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND man_out ${gz})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man ALL DEPENDS ${man_out})

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: `cpack --preset product` (or `cpack -G DEB` in a build tree).
set(QUILLET_PACKAGE_MAINTAINER "The Quillet developers" CACHE STRING
    "The Maintainer field of the Debian package (a name and an address in angle brackets)")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillet developers")
set(CPACK_PACKAGE_CONTACT ${QUILLET_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION [=[Quillet runs after every upload to a System/X board, called from the board's
Extdiz.Bat with the node number. It reads System/X's node files to learn who
uploaded what, then works on the upload in place: it strips unwanted members
(other boards' advertisements) from a ZIP or LZH archive by name, optionally
weighs every member's share of printable text and deletes or logs the
mostly-text ones (deep mode), and adds the board's own advertisement, its
macros filled in with the upload's facts.

It carries its own ZIP and LZH engines and starts no other program. quillet
reaches the caller over a serial port, quilletfos over a line the board hands
over; quilcfg writes a node's settings, quilarc lists, tests, extracts,
deletes and adds members of ZIP and LZH archives.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLET_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The C++ run-time is linked in statically; what is left (the C library) is worked out by
# dpkg-shlibdeps from the programs themselves, or given by hand where it is missing.
find_program(QUILLET_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUILLET_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
include(CPack)
