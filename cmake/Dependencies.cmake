# Every outside dependency is found here once; layers link only the named targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)

pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.3)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(WEBRTC_AUDIO_PROCESSING REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(CLUCENE REQUIRED IMPORTED_TARGET libclucene-core)
# The public suffix list (libpsl over Debian's publicsuffix data) keeps cookies off registry domains.
pkg_check_modules(LIBPSL REQUIRED IMPORTED_TARGET libpsl)
# OpenSSL's libcrypto is a yardstick for the benchmarks and never linked into the product.
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)

find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)
find_library(GSM_LIBRARY gsm REQUIRED)
add_library(gsm::gsm UNKNOWN IMPORTED)
set_target_properties(gsm::gsm PROPERTIES IMPORTED_LOCATION ${GSM_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${GSM_INCLUDE_DIR})

if(NOT ZEL_FUZZ)
    find_package(GTest REQUIRED)
    # OpenSSL's libssl: the peer of the TLS record interoperation test and the yardstick of the TLS record
    # and client handshake benchmarks, linked into those executables only.
    pkg_check_modules(LIBSSL REQUIRED IMPORTED_TARGET libssl)
    if(ZEL_BENCHMARKS)
        find_package(benchmark REQUIRED)
        # SQLCipher is a yardstick for the enciphered database's benchmark, which loads it at run time.
        pkg_check_modules(SQLCIPHER REQUIRED sqlcipher)
        find_library(SQLCIPHER_LIBRARY NAMES ${SQLCIPHER_LIBRARIES} HINTS ${SQLCIPHER_LIBRARY_DIRS} REQUIRED)
        # libuv and libevent are yardsticks for the message-loop benchmark and never linked into the product.
        pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
        pkg_check_modules(LIBEVENT REQUIRED IMPORTED_TARGET libevent_core)
        # RapidJSON (header-only) is a yardstick for the JSON benchmark and never part of the product.
        find_package(RapidJSON REQUIRED)
        # {fmt} is a yardstick for the number-text benchmark and never linked into the product.
        find_package(fmt REQUIRED)
        # Generic SIP, SDP, STUN and event-loop libraries, speed yardsticks of the SIP message, SDP, STUN and
        # socket-group benchmarks only.
        pkg_check_modules(SOFIA_SIP REQUIRED IMPORTED_TARGET sofia-sip-ua)
        pkg_check_modules(OSIP2 REQUIRED IMPORTED_TARGET libosip2)
        pkg_check_modules(LIBRE REQUIRED IMPORTED_TARGET libre)
        # ldns, the speed yardstick of the DNS message benchmark only.
        pkg_check_modules(LDNS REQUIRED IMPORTED_TARGET ldns)
        # http-parser is a speed yardstick of the HTTP response head benchmark only.
        find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
        find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
    endif()
    find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Qml Quick Svg Multimedia WebEngineCore WebEngineQuick WebChannel LinguistTools)
endif()
