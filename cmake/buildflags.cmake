# Debian's hardening flags for the programs of the package (the product preset turns this
# on): what `dpkg-buildflags` gives for CPPFLAGS, CXXFLAGS and LDFLAGS, with every hardening
# feature (DEB_BUILD_MAINT_OPTIONS=hardening=+all unless the environment says otherwise):
# -D_FORTIFY_SOURCE=2, -fstack-protector-strong, -Wformat -Werror=format-security, relro and
# bind-now; PIE is the compiler's default on Debian. The flags are read when the build tree is
# configured, from the source directory (their -ffile-prefix-map takes it out of the programs).
option(QUILLET_DPKG_BUILDFLAGS "Compile and link with the flags of dpkg-buildflags" OFF)
if(QUILLET_DPKG_BUILDFLAGS)
  find_program(QUILLET_DPKG_BUILDFLAGS_TOOL dpkg-buildflags REQUIRED)
  if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  else()
    set(options "hardening=+all")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${options}"
              ${QUILLET_DPKG_BUILDFLAGS_TOOL} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${rc})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
    message(STATUS "dpkg-buildflags ${kind}: ${flags}")
  endforeach()
endif()
