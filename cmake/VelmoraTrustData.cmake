# velmora_write_trust_data(<output> <roots> <release file>): the C++ data the catalog compiles
# in, from checked settings: the root keys (a list; empty for an unpinned build) and the file
# of the signed built-in release (empty for an unpinned build), embedded byte for byte.
set(velmora_trust_data_template "${CMAKE_CURRENT_LIST_DIR}/trust-check/CompiledTrustData.inc.in")

function(velmora_write_trust_data output roots release_file)
  set(ROOT_LITERALS "")
  foreach(root IN LISTS roots)
    string(APPEND ROOT_LITERALS "\"${root}\",")
  endforeach()
  list(LENGTH roots ROOT_COUNT)
  set(RELEASE_BYTES "0")
  if(NOT release_file STREQUAL "")
    file(READ "${release_file}" release_hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," RELEASE_BYTES "${release_hex}")
  endif()
  configure_file("${velmora_trust_data_template}" "${output}" @ONLY)
endfunction()
