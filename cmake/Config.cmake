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
set(PLENFOLD_UPDATER_PUBKEY "" CACHE STRING "Updater public key (base64 of the minisign public key file)")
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
