# cmake -DOUT=<file.cpp> -DSYMBOL=<name> -DINPUTS=<a;b;c> -P EmbedText.cmake
# Writes a C++ source defining `const char* const SYMBOL` as the concatenation of the inputs.
set(text "")
foreach(f ${INPUTS})
  file(READ ${f} part)
  string(APPEND text "${part}\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from resource text files; do not edit.\nextern const char* const ${SYMBOL};\nconst char* const ${SYMBOL} = R\"DORIELRES(${text})DORIELRES\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
