# Run at the end of an install (install(CODE) includes it with VRN_LIBDIR set
# to the installed library's directory): makes sure a program started later
# finds libvrnuser.so.1.
#
# Installed into a directory the loader searches (/usr/local/lib, say), as
# root: ldconfig brings its cache up to date, or the new library would not be
# found until someone ran it. Anywhere else, one line says how to make the
# library found. A staged install (DESTDIR, for a package) is left to the
# package's own scripts.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
find_program(VRN_LDCONFIG ldconfig PATHS /sbin /usr/sbin NO_CACHE)
get_filename_component(libdir "${VRN_LIBDIR}" REALPATH)

# The directories the loader searches: those of its configuration and its
# built-in ones, as ldconfig lists them without changing anything.
set(searched FALSE)
if(VRN_LDCONFIG)
  execute_process(COMMAND ${VRN_LDCONFIG} -v -N -X OUTPUT_VARIABLE listing ERROR_QUIET
                  RESULT_VARIABLE rc)
  string(REPLACE "\n" ";" listing "${listing}")
  foreach(line IN LISTS listing)
    if(line MATCHES "^(/[^:]*):")
      get_filename_component(dir "${CMAKE_MATCH_1}" REALPATH)
      if(dir STREQUAL libdir)
        set(searched TRUE)
      endif()
    endif()
  endforeach()
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(searched AND uid STREQUAL "0")
  execute_process(COMMAND ${VRN_LDCONFIG} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "vrnuser: ldconfig failed (${rc}): run it as root so that programs find ${libdir}")
  endif()
elseif(searched)
  message("vrnuser: run ldconfig as root, so that programs find the new library in ${libdir}")
else()
  message("vrnuser: ${libdir} is not on the loader's path: run programs with "
          "LD_LIBRARY_PATH=${libdir} (or, as root, name the directory in a file in "
          "/etc/ld.so.conf.d and run ldconfig)")
endif()
