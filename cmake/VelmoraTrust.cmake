# The maker's pinned root keys and the signed built-in release. Without roots the build is
# unpinned and never looks at a release signature.
set(VELMORA_TRUST_ROOTS "" CACHE STRING
  "The maker's Ed25519 root public keys (base64, one or two, separated by ';'); empty: unpinned")
set(VELMORA_BUILTIN_RELEASE "" CACHE FILEPATH
  "A JSON file holding the signed built-in release ({\"releaseSignature\": {...}}); required with roots")

# The project's own sources, wherever this file is included from.
get_filename_component(velmora_trust_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/VelmoraTrustData.cmake")

# velmora_configure_trust(<output file>): checks the two settings and writes the C++ data the
# catalog compiles in. A setting that does not hold stops the configuration.
function(velmora_configure_trust output)
  set(roots "${VELMORA_TRUST_ROOTS}")
  list(FILTER roots EXCLUDE REGEX "^[ \t]*$")
  set(release_file "")
  if(roots STREQUAL "")
    if(NOT VELMORA_BUILTIN_RELEASE STREQUAL "")
      message(FATAL_ERROR "VELMORA_BUILTIN_RELEASE is set but VELMORA_TRUST_ROOTS is empty: an unpinned "
        "build has no use for a built-in release. Pin the roots, or leave both empty.")
    endif()
    message(STATUS "Release signatures: unpinned build")
  else()
    list(LENGTH roots root_count)
    if(root_count GREATER 2)
      message(FATAL_ERROR "VELMORA_TRUST_ROOTS holds ${root_count} keys; pin one or two.")
    endif()
    foreach(root IN LISTS roots)
      if(NOT root MATCHES "^[A-Za-z0-9+/]+=*$")
        message(FATAL_ERROR "VELMORA_TRUST_ROOTS: \"${root}\" is not a key: an Ed25519 public key is 44 "
          "characters of strict base64 (32 bytes), keys separated by ';'.")
      endif()
    endforeach()
    if(VELMORA_BUILTIN_RELEASE STREQUAL "")
      message(FATAL_ERROR "VELMORA_TRUST_ROOTS is set but VELMORA_BUILTIN_RELEASE is not: a pinned build "
        "needs a signed built-in release (velmora-release-sign sign ... --out FILE).")
    endif()
    get_filename_component(release_file "${VELMORA_BUILTIN_RELEASE}" ABSOLUTE)
    if(NOT EXISTS "${release_file}")
      message(FATAL_ERROR "VELMORA_BUILTIN_RELEASE: ${release_file} does not exist.")
    endif()
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${release_file}")

    # The verifier itself, compiled and run here, so that the check is the one the installer makes.
    set(src "${velmora_trust_source_root}/src")
    try_run(check_run check_compiled
      SOURCES "${velmora_trust_source_root}/cmake/trust-check/TrustCheck.cpp"
        "${src}/platform/AsciiText.cpp" "${src}/platform/Base64.cpp" "${src}/platform/Ed25519.cpp"
        "${src}/catalog/ReleaseStatement.cpp" "${src}/catalog/ReleaseSignature.cpp"
        "${src}/catalog/ReleaseTrust.cpp" "${src}/catalog/SignatureRefusal.cpp"
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${src}"
      LINK_LIBRARIES OpenSSL::Crypto nlohmann_json::nlohmann_json
      CXX_STANDARD 20
      NO_CACHE
      COMPILE_OUTPUT_VARIABLE check_compile_output
      RUN_OUTPUT_VARIABLE check_output
      ARGS "${release_file}" ${roots})
    if(NOT check_compiled)
      message(FATAL_ERROR "The release-signature check did not compile:\n${check_compile_output}")
    endif()
    string(STRIP "${check_output}" check_output)
    if(NOT check_run EQUAL 0)
      message(FATAL_ERROR "${check_output}")
    endif()
    message(STATUS "Release signatures: pinned to ${root_count} root(s); built-in release ${check_output}")

  endif()
  velmora_write_trust_data("${output}" "${roots}" "${release_file}")
endfunction()
