# Writes the notices file of the speech libraries we ship (cmake -P). Variables:
#   OUTPUT        the file to write
#   PACKAGE_DIR   the installed npm package that carries both libraries
#   LICENSES_DIR  the system's folder of common licence texts, by SPDX identifier
#   ORT_LICENSE   ONNX Runtime's licence file, when the build was given one
#
# A licence text is taken from a licence file shipped in the package; when the package ships
# none, from the system's copy of the licence its package.json names. Nothing is written by hand.

file(READ "${PACKAGE_DIR}/package.json" manifest)
string(JSON version GET "${manifest}" version)
string(JSON license GET "${manifest}" license)
string(JSON homepage ERROR_VARIABLE no_homepage GET "${manifest}" homepage)

file(GLOB shipped LIST_DIRECTORIES false
  "${PACKAGE_DIR}/LICENSE*" "${PACKAGE_DIR}/LICENCE*" "${PACKAGE_DIR}/license*"
  "${PACKAGE_DIR}/COPYING*" "${PACKAGE_DIR}/NOTICE*")
if(shipped)
  list(SORT shipped)
  set(sherpa_texts ${shipped})
elseif(EXISTS "${LICENSES_DIR}/${license}")
  set(sherpa_texts "${LICENSES_DIR}/${license}")
else()
  message(FATAL_ERROR "No licence text for sherpa-onnx (${license}): the package ships none and "
                      "${LICENSES_DIR}/${license} does not exist.")
endif()

set(rule "================================================================================")
set(out "Tolvane uses the following open-source components. Their licences follow.\n\n")

string(APPEND out "${rule}\nsherpa-onnx ${version} (libsherpa-onnx-c-api.so)\nLicense: ${license}\n")
if(NOT no_homepage)
  string(APPEND out "Home page: ${homepage}\n")
endif()
string(APPEND out "${rule}\n\n")
foreach(text IN LISTS sherpa_texts)
  file(READ "${text}" content)
  string(APPEND out "${content}\n")
endforeach()

string(APPEND out "${rule}\nONNX Runtime (libonnxruntime.so, shipped with sherpa-onnx ${version})\n${rule}\n\n")
if(ORT_LICENSE)
  file(READ "${ORT_LICENSE}" content)
  string(APPEND out "${content}\n")
else()
  string(APPEND out "The licence text of this component was not supplied to this build.\n")
endif()

file(WRITE "${OUTPUT}.tmp" "${out}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
