# Build settings of the end-to-end launcher (vessa-launcher-e2e), made only when the tests are built:
#  - the channel base address and host of this build, because the embedded page carries the same address
#    for its Download button;
#  - game and launcher manifest keys made for this build folder with openssl, once, kept in
#    ${VESSA_E2E_KEYS_DIR} (inside the build folder, which git ignores; private keys never leave it);
#  - ${VESSA_E2E_KEYS_DIR}/ca.pem as the extra CA bundle: the tests write it when they run, with the CA of the
#    certificate they serve the channel with.
# Sets VESSA_E2E_KEYS_DIR and adds the object library vessa_build_settings_e2e.

find_program(VESSA_OPENSSL openssl REQUIRED)
set(VESSA_E2E_KEYS_DIR ${CMAKE_BINARY_DIR}/e2e-keys)
file(MAKE_DIRECTORY ${VESSA_E2E_KEYS_DIR})
file(CHMOD ${VESSA_E2E_KEYS_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Makes ${VESSA_E2E_KEYS_DIR}/NAME_private_key.pem (PKCS#8 PEM, as vessa-channel reads it) when it is missing,
# and sets OUT_VAR to its public key: the raw 32 bytes in standard Base64.
function(vessa_e2e_key name out_var)
  set(pem ${VESSA_E2E_KEYS_DIR}/${name}_private_key.pem)
  if(NOT EXISTS ${pem})
    execute_process(COMMAND ${VESSA_OPENSSL} genpkey -algorithm ed25519 -out ${pem}.tmp
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl could not make the end-to-end key ${name}: ${err}")
    endif()
    file(CHMOD ${pem}.tmp PERMISSIONS OWNER_READ OWNER_WRITE)
    file(RENAME ${pem}.tmp ${pem})
  endif()
  # Configure again when the key is replaced or removed, so the launcher never carries a stale public key.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pem})
  # The raw key is the last 32 bytes of the DER SubjectPublicKeyInfo.
  execute_process(COMMAND ${VESSA_OPENSSL} pkey -in ${pem} -pubout -outform DER
                  COMMAND tail -c 32
                  COMMAND ${VESSA_OPENSSL} base64 -A
                  OUTPUT_VARIABLE pub OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULTS_VARIABLE rcs ERROR_VARIABLE err)
  string(LENGTH "${pub}" len)
  if(NOT rcs STREQUAL "0;0;0" OR NOT len EQUAL 44)
    message(FATAL_ERROR "openssl could not read the end-to-end key ${pem}: ${err}")
  endif()
  set(${out_var} "${pub}" PARENT_SCOPE)
endfunction()

vessa_e2e_key(game VESSA_E2E_GAME_PUBLIC_KEY)
vessa_e2e_key(launcher VESSA_E2E_LAUNCHER_PUBLIC_KEY)

# The same template as the normal settings; its variables are shadowed in this function's scope only.
function(vessa_configure_e2e_settings)
  set(VESSA_GAME_MANIFEST_PUBLIC_KEY "${VESSA_E2E_GAME_PUBLIC_KEY}")
  set(VESSA_LAUNCHER_MANIFEST_PUBLIC_KEY "${VESSA_E2E_LAUNCHER_PUBLIC_KEY}")
  set(VESSA_CA_BUNDLE "${VESSA_E2E_KEYS_DIR}/ca.pem")
  configure_file(${PROJECT_SOURCE_DIR}/src/build_config.h.in ${CMAKE_BINARY_DIR}/generated/e2e/build_config.h @ONLY)
endfunction()
vessa_configure_e2e_settings()
vessa_add_build_settings(vessa_build_settings_e2e ${CMAKE_BINARY_DIR}/generated/e2e)
