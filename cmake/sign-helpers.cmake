# cmake -DHELPER=<VESKHELP.EXE> -DOUT=<dir> -DKEYDIR=<dir> -DOPENSSL=<openssl>
#       -DOSSLSIGNCODE=<osslsigncode> -P sign-helpers.cmake
#
# Copies of the helper for the signer tests, in OUT:
#   SIGNED.EXE    signed with a self-signed certificate made here
#   UNSIGNED.EXE  the helper as built
#   TAMPERED.EXE  SIGNED.EXE with one byte of its DOS stub changed after signing
#   BADSIG.EXE    SIGNED.EXE with one byte of the signature value changed
#   DIGESTS.TXT   "<sha256> <name>" per file, computed here, for the tests to
#                 compare their own digests with
# The key and the certificate are made once in KEYDIR, inside the build tree;
# nothing secret is ever committed.
cmake_minimum_required(VERSION 3.21)

# The signer's name as the tests expect it (imagefacts_test.cpp): non-ASCII
# on purpose, so the name is read as UTF-16 throughout.
set(SUBJECT "/CN=VESK Test Publisher Łódź/O=VESK Tests")

file(MAKE_DIRECTORY "${OUT}" "${KEYDIR}")
set(key "${KEYDIR}/testsign.key")
set(cert "${KEYDIR}/testsign.crt")

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sign-helpers: ${ARGV} failed (${rc}): ${out}${err}")
  endif()
endfunction()

if(NOT EXISTS "${key}" OR NOT EXISTS "${cert}")
  run("${OPENSSL}" req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -utf8
      -subj "${SUBJECT}" -addext "extendedKeyUsage=codeSigning"
      -keyout "${key}" -out "${cert}")
endif()

file(COPY_FILE "${HELPER}" "${OUT}/UNSIGNED.EXE")
file(REMOVE "${OUT}/SIGNED.EXE")
run("${OSSLSIGNCODE}" sign -certs "${cert}" -key "${key}" -h sha256 -n "VESK helper"
    -in "${HELPER}" -out "${OUT}/SIGNED.EXE")

# Overwrites the byte at OFFSET of FILE with one that differs from it
# (dd copies it from a one-byte file).
function(change_byte file offset)
  file(READ "${file}" old OFFSET ${offset} LIMIT 1 HEX)
  if(old STREQUAL "58")
    file(WRITE "${OUT}/byte.tmp" "Y")
  else()
    file(WRITE "${OUT}/byte.tmp" "X")
  endif()
  run(dd "of=${file}" bs=1 "seek=${offset}" count=1 conv=notrunc status=none "if=${OUT}/byte.tmp")
  file(REMOVE "${OUT}/byte.tmp")
endfunction()

# Inside the DOS stub's text ("This program cannot be run in DOS mode"),
# which the signature's digest covers.
file(COPY_FILE "${OUT}/SIGNED.EXE" "${OUT}/TAMPERED.EXE")
change_byte("${OUT}/TAMPERED.EXE" 78)

# The signature is the last thing in the file; without a timestamp its last
# 256 bytes (before a padding of at most 7) are the RSA signature value.
file(COPY_FILE "${OUT}/SIGNED.EXE" "${OUT}/BADSIG.EXE")
file(SIZE "${OUT}/BADSIG.EXE" size)
math(EXPR at "${size} - 40")
change_byte("${OUT}/BADSIG.EXE" ${at})

set(digests "")
foreach(name SIGNED.EXE UNSIGNED.EXE TAMPERED.EXE BADSIG.EXE)
  file(SHA256 "${OUT}/${name}" sum)
  string(APPEND digests "${sum} ${name}\n")
endforeach()
file(WRITE "${OUT}/DIGESTS.TXT" "${digests}")
