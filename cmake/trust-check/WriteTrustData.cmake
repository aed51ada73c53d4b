# cmake -DROOTS_FILE=<file> -DRELEASE_FILE=<file> -DOUTPUT=<file> -P WriteTrustData.cmake
# The trust data for a build whose keys are made at build time (the tests' pinned installer):
# ROOTS_FILE holds the root keys separated by ';'.
include("${CMAKE_CURRENT_LIST_DIR}/../VelmoraTrustData.cmake")
file(READ "${ROOTS_FILE}" roots)
string(STRIP "${roots}" roots)
velmora_write_trust_data("${OUTPUT}" "${roots}" "${RELEASE_FILE}")
