# The compiled configuration: identity, host names, keys and the version. Every value is a
# cache variable so a build for another deployment changes them without touching code.
set(PLENFOLD_PRODUCT_NAME "Plenfold" CACHE STRING "Product name")
set(PLENFOLD_VERSION "${PROJECT_VERSION}" CACHE STRING "Shell version (major.minor.patch)")
set(PLENFOLD_SERVICE_HOST "plenfold.example" CACHE STRING "Host name of the service's web origin; also the identifier")
set(PLENFOLD_APPS_DOMAIN "apps.plenfold.example" CACHE STRING "Registrable domain of the apps' subdomains")
set(PLENFOLD_API_ORIGIN "https://api.plenfold.example" CACHE STRING "Service API origin")
set(PLENFOLD_BOOTSTRAP_ORIGIN "https://boot.plenfold.example" CACHE STRING "Bootstrap origin")
set(PLENFOLD_DOWNLOAD_HOST "dl.plenfold.example" CACHE STRING "Download host of the release feed and launcher updates")
set(PLENFOLD_DEV_WEB_ORIGIN "http://localhost:3000" CACHE STRING "Development web origin")
set(PLENFOLD_DEV_API_ORIGIN "http://localhost:8787" CACHE STRING "Development API origin")
set(PLENFOLD_STORE "direct" CACHE STRING "Store channel: appstore, play or direct")
set(PLENFOLD_PLATFORM "linux" CACHE STRING "Platform: ios, android, macos, windows or linux")
# Release signing keys: the Base64 form (152 characters) of a minisign public key file. The
# shell only verifies; the secret keys are held by whoever publishes releases.
set(PLENFOLD_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTYwN0E2NzJGQTUzM0YxRApSV1FkUDFQNmNxWUg1djM2dEo0bGVkKzNzTEVkOENLN2ZWYUM0YUIwbTJyVk42Z0FZRmZHZGNOSQo="
  CACHE STRING "Updater public key (base64 of the minisign public key file)")
# Launcher bundle updates: trusted keys (a ";" list of the same Base64 form), the name of that
# key set (a new name discards the stored state), where the published files are, and the
# sequence number of the launcher bundle compiled in. No keys: the mechanism is off.
set(PLENFOLD_LAUNCHER_UPDATE_KEYS "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTYwN0E2NzJGQTUzM0YxRApSV1FkUDFQNmNxWUg1djM2dEo0bGVkKzNzTEVkOENLN2ZWYUM0YUIwbTJyVk42Z0FZRmZHZGNOSQo="
  CACHE STRING "Trusted launcher-bundle keys (;-separated Base64 minisign public key files)")
set(PLENFOLD_LAUNCHER_UPDATE_KEYSET "release-1" CACHE STRING "Name of the trusted launcher-bundle key set")
set(PLENFOLD_LAUNCHER_UPDATE_BASE "https://${PLENFOLD_DOWNLOAD_HOST}/launcher/"
  CACHE STRING "Base address of the published launcher bundles (https, ending in /)")
set(PLENFOLD_LAUNCHER_SEQUENCE "1" CACHE STRING "Sequence number of the compiled launcher bundle")
set(PLENFOLD_PLAY_SUBSCRIPTIONS_URL
  "https://play.google.com/store/account/subscriptions?package=example.plenfold.app"
  CACHE STRING "The store's subscription-management address for the service's product")

# Development routing: a development build may reach the service's hosts through a local
# server and trust one extra certificate for them (PLENFOLD_DEV_PROXY, PLENFOLD_DEV_CA at run
# time). A release build never has the switch.
option(PLENFOLD_DEV_ROUTING "Development builds: honour PLENFOLD_DEV_PROXY and PLENFOLD_DEV_CA" OFF)
string(TOUPPER "${CMAKE_BUILD_TYPE}" plenfold_build_type)
if(PLENFOLD_DEV_ROUTING AND plenfold_build_type MATCHES "^(RELEASE|MINSIZEREL)$")
  message(FATAL_ERROR "PLENFOLD_DEV_ROUTING is refused in a release build (CMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE})")
endif()
if(PLENFOLD_DEV_ROUTING)
  set(PLENFOLD_DEV_ROUTING_CXX true)
else()
  set(PLENFOLD_DEV_ROUTING_CXX false)
endif()

# The demo key: a development build signs its demo updates with a key of its own, made once
# per build directory with the minisign command, and trusts that key instead of the release
# keys. The secret key stays in the build directory; a release build never has the switch.
option(PLENFOLD_DEMO_UPDATE_KEY "Development builds: trust a demo signing key made for this build directory"
  ${PLENFOLD_DEV_ROUTING})
if(PLENFOLD_DEMO_UPDATE_KEY AND plenfold_build_type MATCHES "^(RELEASE|MINSIZEREL)$")
  message(FATAL_ERROR "PLENFOLD_DEMO_UPDATE_KEY is refused in a release build (CMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE})")
endif()
set(PLENFOLD_DEMO_KEY_DIR "")
set(PLENFOLD_COMPILED_UPDATER_PUBKEY "${PLENFOLD_UPDATER_PUBKEY}")
set(PLENFOLD_COMPILED_LAUNCHER_KEYS "${PLENFOLD_LAUNCHER_UPDATE_KEYS}")
set(PLENFOLD_COMPILED_LAUNCHER_KEYSET "${PLENFOLD_LAUNCHER_UPDATE_KEYSET}")
if(PLENFOLD_DEMO_UPDATE_KEY)
  find_program(PLENFOLD_MINISIGN_PROGRAM minisign)
  find_program(PLENFOLD_BASE64_PROGRAM base64)
  set(demo_key_dir ${CMAKE_BINARY_DIR}/demo-update-key)
  if(PLENFOLD_MINISIGN_PROGRAM AND PLENFOLD_BASE64_PROGRAM)
    if(NOT EXISTS ${demo_key_dir}/demo.key)
      file(MAKE_DIRECTORY ${demo_key_dir})
      file(CHMOD ${demo_key_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
      execute_process(COMMAND ${PLENFOLD_MINISIGN_PROGRAM} -G -f -W -p ${demo_key_dir}/demo.pub -s ${demo_key_dir}/demo.key
        RESULT_VARIABLE demo_key_rc OUTPUT_QUIET ERROR_QUIET)
    endif()
    execute_process(COMMAND ${PLENFOLD_BASE64_PROGRAM} -w0 ${demo_key_dir}/demo.pub
      OUTPUT_VARIABLE demo_pub RESULT_VARIABLE demo_b64_rc ERROR_QUIET)
  endif()
  if(demo_pub AND demo_b64_rc EQUAL 0)
    string(SHA256 demo_pub_id "${demo_pub}")
    string(SUBSTRING "${demo_pub_id}" 0 16 demo_pub_id)
    set(PLENFOLD_DEMO_KEY_DIR ${demo_key_dir})
    set(PLENFOLD_COMPILED_UPDATER_PUBKEY "${demo_pub}")
    set(PLENFOLD_COMPILED_LAUNCHER_KEYS "${demo_pub}")
    set(PLENFOLD_COMPILED_LAUNCHER_KEYSET "demo-${demo_pub_id}")
  else()
    # Fail closed: without the demo key nothing is trusted, and updates are off.
    message(WARNING "No demo update key (minisign not found): updates are off in this build")
    set(PLENFOLD_COMPILED_UPDATER_PUBKEY "")
    set(PLENFOLD_COMPILED_LAUNCHER_KEYS "")
  endif()
endif()
