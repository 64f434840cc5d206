# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<function> -P EmbedFile.cmake
# Writes a C++ source whose function NAME() answers the file's bytes.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT}. Do not edit.\n#include <string>\n\n"
  "namespace {\nconst unsigned char kBytes[] = {${bytes}};\n}  // namespace\n\n"
  "std::string ${NAME}() { return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes); }\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
