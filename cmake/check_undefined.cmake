# Fails the build when the module leaves one of its own functions undefined.
# The module is not linked against libpython, so the linker accepts undefined
# symbols; a unit named in the unit table but not built would otherwise load
# as far as the import and fail there.
execute_process(COMMAND "${NM}" -u -C "${MODULE}" OUTPUT_VARIABLE undefined
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]*halvexpy::[^\n]*" own "${undefined}")
if(own)
  string(REPLACE ";" "\n" own "${own}")
  message(FATAL_ERROR "the module leaves its own functions undefined:\n${own}")
endif()
