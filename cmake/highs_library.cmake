# Which libhighs halvexpy links and ships in .libs (sets HIGHS_LIBRARY).
#
# The headers always come from highsbox (HIGHS_INCLUDE).  The library is
# highsbox's own unless a build of the very same HiGHS release is at hand
# that solves faster: the highspy wheel ships one (libhighs.so.1, made with a
# newer compiler; the same models solve about 5% faster on it, with the same
# iterations and nodes).  It is taken when the installed highspy's version
# equals the headers' version, and never otherwise, since the two would not
# agree on the library's interface.  HALVEXPY_HIGHS_LIBRARY names another
# build of the headers' release to link instead; "highsbox" keeps highsbox's.
set(HALVEXPY_HIGHS_LIBRARY "" CACHE STRING
    "libhighs to link: a path to a build of the same HiGHS release as highsbox's headers, \"highsbox\", or empty to choose")

file(STRINGS "${HIGHS_INCLUDE}/HConfig.h" _hvx_highs_version_lines
     REGEX "^#define HIGHS_VERSION_(MAJOR|MINOR|PATCH) ")
set(HIGHS_HEADER_VERSION "")
foreach(_part MAJOR MINOR PATCH)
  foreach(_line IN LISTS _hvx_highs_version_lines)
    if(_line MATCHES "^#define HIGHS_VERSION_${_part} ([0-9]+)")
      if(HIGHS_HEADER_VERSION STREQUAL "")
        set(HIGHS_HEADER_VERSION "${CMAKE_MATCH_1}")
      else()
        string(APPEND HIGHS_HEADER_VERSION ".${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
endforeach()

set(HIGHS_LIBRARY "${HIGHS_DIST}/lib/libhighs.so")
if(HALVEXPY_HIGHS_LIBRARY STREQUAL "highsbox")
  # highsbox's own, as set above.
elseif(NOT HALVEXPY_HIGHS_LIBRARY STREQUAL "")
  if(NOT EXISTS "${HALVEXPY_HIGHS_LIBRARY}")
    message(FATAL_ERROR "HALVEXPY_HIGHS_LIBRARY: no such file: ${HALVEXPY_HIGHS_LIBRARY}")
  endif()
  set(HIGHS_LIBRARY "${HALVEXPY_HIGHS_LIBRARY}")
else()
  # highspy's version and its library's path, without importing it.
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c
      "import importlib.metadata as m, importlib.util as u, os; s = u.find_spec('highspy'); print(m.version('highspy') + ';' + os.path.join(os.path.dirname(s.origin), 'libhighs.so.1'))"
    OUTPUT_VARIABLE _hvx_highspy OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _hvx_highspy_rc ERROR_QUIET)
  if(_hvx_highspy_rc EQUAL 0)
    list(GET _hvx_highspy 0 _hvx_highspy_version)
    list(GET _hvx_highspy 1 _hvx_highspy_library)
    if(_hvx_highspy_version STREQUAL HIGHS_HEADER_VERSION AND EXISTS "${_hvx_highspy_library}")
      set(HIGHS_LIBRARY "${_hvx_highspy_library}")
    endif()
  endif()
endif()
get_filename_component(HIGHS_LIBRARY_DIR "${HIGHS_LIBRARY}" DIRECTORY)
message(STATUS "HiGHS ${HIGHS_HEADER_VERSION}: headers ${HIGHS_INCLUDE}, library ${HIGHS_LIBRARY}")
