// The digest of the sources this program was built from, made at each build
// (packaging/SourceDigest.cmake). The program never reads it: it is there to
// be found in the file, so that the package test can tell a package of the
// sources at hand from one left from older ones.
#include "SourceDigest.h"

[[gnu::used]] const char kSourceDigest[] = "zubrik-source-digest:" ZUBRIK_SOURCE_DIGEST;
