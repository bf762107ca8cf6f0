# What `cmake --install` puts on the machine, and the Debian package CPack makes of it:
#
#   bin/                   quillet, quilletfos, quilcfg, quilarc
#   share/man/man1/        quillet.1 quilletfos.1 quilcfg.1 quilarc.1 (gzip-compressed)
#   share/man/man5/        quillet.5: the settings file, the lists, the templates, the log
#   share/doc/quillet/     copyright (the licence, machine-readable), changelog.Debian.gz,
#                          README.md, SYSOP.md (the sysop's guide), examples/ (packaging/examples)
#   share/lintian/overrides/quillet
#
# `cmake --install build/product` installs under /usr/local (add --strip to drop the debug
# information and the .comment and .note sections); the package installs under /usr, its
# programs stripped so.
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

# A stripped program keeps no .comment (the compiler's version strings) and no .note section,
# as Debian's own packages: after the strip of the install (--strip, and CPack's), objcopy
# takes them out.
foreach(prog quillet quilletfos quilcfg quilarc)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${prog}\"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR
                \"objcopy could not take the .comment and .note sections out of ${prog}\")
      endif()
    endif()")
endforeach()

# The Maintainer field, the changelog's signature and the copyright file's contact.
set(QUILLET_PACKAGE_MAINTAINER "Quillet developers <quillet@example.org>" CACHE STRING
    "The Maintainer field of the Debian package (a name and an address in angle brackets)")
# A build tree configured before the field had an address holds the old default: it gets the
# new one (a value the sysop set is never changed).
if(QUILLET_PACKAGE_MAINTAINER STREQUAL "The Quillet developers")
  set(QUILLET_PACKAGE_MAINTAINER "Quillet developers <quillet@example.org>" CACHE STRING
      "The Maintainer field of the Debian package (a name and an address in angle brackets)" FORCE)
endif()
if(NOT QUILLET_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(FATAL_ERROR
          "QUILLET_PACKAGE_MAINTAINER is \"Name <address>\": ${QUILLET_PACKAGE_MAINTAINER}")
endif()

# The copyright file in Debian's machine-readable form, its licence text the MIT text of
# LICENSE (from "Permission" to the end of the warranty disclaimer), each line indented by one
# blank and an empty line written " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" from)
string(FIND "${licence}" "OTHER DEALINGS IN THE\nSOFTWARE." to)
if(from LESS 0 OR to LESS 0)
  message(FATAL_ERROR "LICENSE: the MIT text is not where the copyright file looks for it")
endif()
math(EXPR length "${to} + 31 - ${from}")
string(SUBSTRING "${licence}" ${from} ${length} licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(QUILLET_LICENSE_TEXT " ${licence}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian changelog, compressed as Debian keeps it; its newest entry is this version.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog top LIMIT_COUNT 1)
if(NOT top MATCHES "^quillet \\(${PROJECT_VERSION}-1\\) ")
  message(FATAL_ERROR "packaging/changelog: its first entry is not ${PROJECT_VERSION}-1: ${top}")
endif()
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${QUILLET_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(changelog ALL DEPENDS ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/SYSOP.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  PATTERN quillet-cleanup PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillet)

# The Debian package: `cpack --preset product` (or `cpack -G DEB` in a build tree).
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
