# orlinta_python_with(MODULE VAR): VAR is the Python interpreter that imports MODULE (the one CMake
# found, else the system's), or empty when neither does.
include_guard(GLOBAL)
function(orlinta_python_with module var)
  set(found "")
  foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
    if(candidate AND NOT found)
      execute_process(COMMAND ${candidate} -c "import ${module}" RESULT_VARIABLE missing
                      OUTPUT_QUIET ERROR_QUIET)
      if(missing EQUAL 0)
        set(found ${candidate})
      endif()
    endif()
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()
