# Usage: cmake -DOPENSSL=<openssl> -DOUT=<dir> -P MakeCerts.cmake
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/server.ext "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl failed: ${err}")
  endif()
endfunction()
run(${OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Test CA"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
    -keyout ${OUT}/ca.key -out ${OUT}/ca.pem)
run(${OPENSSL} req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout ${OUT}/server.key -out ${OUT}/server.csr)
run(${OPENSSL} x509 -req -in ${OUT}/server.csr -CA ${OUT}/ca.pem -CAkey ${OUT}/ca.key -CAcreateserial
    -days 3650 -extfile ${OUT}/server.ext -out ${OUT}/server.pem)
