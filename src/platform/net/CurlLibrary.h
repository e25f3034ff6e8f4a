#pragma once

namespace zubrik {

// libcurl is loaded when first used, not when the program starts: with the
// libraries it brings (TLS, Kerberos, LDAP, SSH, IDN) it takes longer to
// load than a bare window takes to show. CurlLibrary.cpp defines the libcurl
// functions net/ calls under their own names, each loading the library once
// and forwarding to it, so the rest of net/ reads as plain libcurl code. A
// libcurl function newly used in net/ must be added there (the link fails
// until it is).

// Loads libcurl now, once per process, from any thread; false when it cannot
// be loaded, in which case every handle fails to be made.
bool loadCurl();

} // namespace zubrik
