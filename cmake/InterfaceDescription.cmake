# The interface description beside each PLC library: <library>.interface.json, the values of
# include/orlinta/interface.h (base types, type classes, sizes and counts, registration results)
# for hosts that cannot include the header, such as the Python package. It is made at build time
# by the target's own C preprocessor, which runs on the build machine in a cross build too: it
# expands the header's X-macro lists into records (cmake/interface_description.in), and
# cmake/describe_interface.cmake checks them and writes the JSON once per build tree.

get_filename_component(ORL_DESCRIPTION_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

if(NOT TARGET orl_interface_description)
  set(description ${CMAKE_BINARY_DIR}/orlinta-interface/interface.json)
  set(expanded ${CMAKE_BINARY_DIR}/orlinta-interface/records.txt)
  add_custom_command(OUTPUT ${description}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/orlinta-interface
    COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -P -I${ORL_DESCRIPTION_ROOT}/include
            ${ORL_DESCRIPTION_ROOT}/cmake/interface_description.in -o ${expanded}
    COMMAND ${CMAKE_COMMAND} -DEXPANDED=${expanded} -DOUTPUT=${description}
            -P ${ORL_DESCRIPTION_ROOT}/cmake/describe_interface.cmake
    DEPENDS ${ORL_DESCRIPTION_ROOT}/include/orlinta/interface.h
            ${ORL_DESCRIPTION_ROOT}/cmake/interface_description.in
            ${ORL_DESCRIPTION_ROOT}/cmake/describe_interface.cmake
    BYPRODUCTS ${expanded}
    COMMENT "Describing the interface of include/orlinta/interface.h"
    VERBATIM)
  add_custom_target(orl_interface_description DEPENDS ${description})
endif()

# orlinta_describe_interface(TARGET): copies the description beside the library TARGET as
# TARGET.interface.json whenever the library is linked; a changed description relinks it.
function(orlinta_describe_interface TARGET)
  set(description ${CMAKE_BINARY_DIR}/orlinta-interface/interface.json)
  add_dependencies(${TARGET} orl_interface_description)
  set_property(TARGET ${TARGET} APPEND PROPERTY LINK_DEPENDS ${description})
  add_custom_command(TARGET ${TARGET} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${description}
            $<TARGET_FILE_DIR:${TARGET}>/${TARGET}.interface.json
    VERBATIM)
endfunction()
