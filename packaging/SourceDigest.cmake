# cmake -DSOURCE_DIR=<project> -DOUTPUT=<header> -P SourceDigest.cmake
#
# Writes a header defining ZUBRIK_SOURCE_DIGEST, the SHA-256 of every file
# the program and its package are built from (src/, packaging/, assets/ and
# the top-level build files: their paths and contents). The header is
# rewritten only when the digest changes, so nothing rebuilds for a run that
# found the same sources.
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES false
  ${SOURCE_DIR}/src/* ${SOURCE_DIR}/packaging/* ${SOURCE_DIR}/assets/*)
list(APPEND files CMakeLists.txt CMakePresets.json)
list(SORT files)
set(listing "")
foreach(file IN LISTS files)
  file(SHA256 ${SOURCE_DIR}/${file} digest)
  string(APPEND listing "${digest}  ${file}\n")
endforeach()
string(SHA256 digest "${listing}")
file(WRITE ${OUTPUT}.new "#define ZUBRIK_SOURCE_DIGEST \"${digest}\"\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
