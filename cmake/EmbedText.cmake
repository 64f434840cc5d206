# cmake -DINPUT=<file> -DOUTPUT=<file.hpp> -DNAME=<constant> -P EmbedText.cmake
# Writes a C++ header whose constant plenfold::scripts::NAME (a std::string_view) holds the
# file's bytes.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT}. Do not edit.\n#pragma once\n#include <string_view>\n\n"
  "namespace plenfold::scripts {\n"
  "inline constexpr char ${NAME}Bytes[] = {${bytes}};\n"
  "inline constexpr std::string_view ${NAME}{${NAME}Bytes, sizeof ${NAME}Bytes};\n"
  "}  // namespace plenfold::scripts\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
