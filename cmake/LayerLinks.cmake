# vantle_write_layer_links(out_file): writes the direct links of every target
# named vantle_* as "name: a;b;c" lines to <out_file> and checks them against
# the layer table (tools/check_layers.py --links-only). A link the table
# forbids, or a cycle among our libraries, stops the configuration.
#
# Call it once, at the end of the top-level CMakeLists.txt. The check itself is
# deferred to the end of the top-level directory, so links that other
# directories add through deferred calls are seen too.

find_package(Python3 COMPONENTS Interpreter REQUIRED)

# Every build-system target defined in <dir> and the directories under it.
function(_vantle_targets_under dir out_var)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _vantle_targets_under("${_sub}" _below)
    list(APPEND _targets ${_below})
  endforeach()
  set(${out_var} ${_targets} PARENT_SCOPE)
endfunction()

# The library a link item names, without generator expressions around it:
# $<LINK_ONLY:x>, $<BUILD_INTERFACE:x> and $<$<CONFIG:Debug>:x> all give x.
function(_vantle_link_name item out_var)
  set(_name "${item}")
  while(TRUE)
    set(_before "${_name}")
    string(REGEX REPLACE "^\\$<\\$<[^>]*>:(.*)>$" "\\1" _name "${_name}")
    string(REGEX REPLACE "^\\$<[A-Za-z_]+:(.*)>$" "\\1" _name "${_name}")
    if(_name STREQUAL _before)
      break()
    endif()
  endwhile()
  if(_name MATCHES "^\\$<")
    # A condition with expressions of its own: the name is the last field.
    string(REGEX REPLACE "^.*:([^:>]+)>+$" "\\1" _name "${_name}")
  endif()
  set(${out_var} "${_name}" PARENT_SCOPE)
endfunction()

function(_vantle_check_layer_links out_file)
  _vantle_targets_under("${CMAKE_SOURCE_DIR}" _targets)
  list(SORT _targets)
  set(_text "")
  foreach(_target IN LISTS _targets)
    if(NOT _target MATCHES "^vantle_")
      continue()
    endif()
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_items ${_target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(_items ${_target} LINK_LIBRARIES)
    endif()
    set(_links "")
    if(_items)
      foreach(_item IN LISTS _items)
        # "::@(directory-id)" items only mark links made from another
        # directory; they name no library.
        if(_item MATCHES "^::@")
          continue()
        endif()
        _vantle_link_name("${_item}" _name)
        list(APPEND _links "${_name}")
      endforeach()
    endif()
    list(REMOVE_DUPLICATES _links)
    string(APPEND _text "${_target}: ${_links}\n")
  endforeach()
  file(WRITE "${out_file}" "${_text}")

  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/check_layers.py"
            --root "${CMAKE_SOURCE_DIR}" --links "${out_file}" --links-only
    RESULT_VARIABLE _result
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _output)
  if(_result EQUAL 1)
    message(FATAL_ERROR "A target links what its layer may not use "
                        "(tools/layers.txt, docs/ARCHITECTURE.md):\n${_output}")
  elseif(NOT _result EQUAL 0)
    message(FATAL_ERROR "The layer check of the links could not run (${_result}):\n${_output}")
  endif()
endfunction()

function(vantle_write_layer_links out_file)
  get_filename_component(_out "${out_file}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
  # A deferred call reads its arguments when it runs, so the file name is
  # written into the call now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vantle_check_layer_links [[${_out}]])")
endfunction()
