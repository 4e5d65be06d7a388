# One edge the layers do not have: in the view of a layer (VIEW, its include directories joined by
# '|'), ALLOWED, a header the layer may use, compiles, and FORBIDDEN, a header of the tree that lies
# across the layer's edges, fails to compile because it is not found. Run as
#   cmake -DCOMPILER=c++ -DROOT=tree -DWORK=scratch -DVIEW=dir|dir -DALLOWED=h -DFORBIDDEN=h
#         -P refusal.cmake
foreach(name COMPILER ROOT WORK VIEW ALLOWED FORBIDDEN)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "refusal.cmake needs -D${name}=...")
  endif()
endforeach()
# A header that is not there would fail for the wrong reason.
if(NOT EXISTS ${ROOT}/${FORBIDDEN})
  message(FATAL_ERROR "${FORBIDDEN} is not a header of the tree")
endif()

string(REPLACE "|" ";" view "${VIEW}")
set(flags -std=c++20 -fsyntax-only -DORLINTA_TESTING)
foreach(dir ${view})
  list(APPEND flags -I${dir})
endforeach()

# probe(NAME HEADER RESULT OUTPUT): compiles a unit that includes HEADER and nothing else. The unit
# lies in the scratch folder, which holds no layer of its own, so that only the view finds headers.
function(probe name header result_var output_var)
  set(source ${WORK}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${source} RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK})
probe(allowed ${ALLOWED} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the view does not compile ${ALLOWED}, which it may include:\n${output}")
endif()
probe(forbidden ${FORBIDDEN} result output)
if(result EQUAL 0)
  message(FATAL_ERROR "the view compiles ${FORBIDDEN}, which lies across its edges")
endif()
# gcc: "h: No such file or directory"; clang: "'h' file not found". Only the include itself.
string(FIND "${output}" "${FORBIDDEN}: No such file or directory" gcc_refusal)
string(FIND "${output}" "'${FORBIDDEN}' file not found" clang_refusal)
if(gcc_refusal EQUAL -1 AND clang_refusal EQUAL -1)
  message(FATAL_ERROR "${FORBIDDEN} failed to compile, but not for want of the header:\n${output}")
endif()
message(STATUS "refused: ${output}")
